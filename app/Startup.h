#pragma once

#include "psp/VantorParams.h"
#include "sce_types.h"

extern VantorParams params;
extern int original_main_argc;
extern char** original_main_argv;

// The module's entry: starts the log, reads the switches, runs the engine
// thread and ends the program with its status (never returns).
[[noreturn]] void vantorModuleMain(int argc, char** argv);

// Creates the engine thread "vantor", waits for it and returns its exit
// status, or -1 when it cannot be created.
int startVantor(bool memLogThread);

// The engine thread: start-up, the scripts, shutdown. Returns the status.
int mainThread(SceSize args, void* argp);

// The name of a kernel error of the thread calls, or null.
const char* kernelErrorName(int code);

// The scripts' extra arguments chosen by the development switches
// (null-terminated list, empty when none).
const char* const* developmentScriptArguments(unsigned int switches);
