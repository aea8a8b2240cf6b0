#pragma once

#include <string>

// Kept free of Python.h so that files using the console's file records can
// include it.
struct _object;
typedef struct _object PyObject;

namespace vantor {

typedef PyObject* (*BuiltinModuleInit)(void);

// Adds a built-in module to the interpreter's table. Must be called before
// initPython; returns 0, or -1 (logged) once the interpreter runs.
int addBuiltinModule(const char* name, BuiltinModuleInit init);

// Starts the interpreter on the engine thread: the built-in modules, the
// interpreter settings, the data folder first on sys.path and the standard
// streams written through the log. Returns 0, or -1 after a logged error.
int initPython(const std::string& dataFolder);

// The data folder given to initPython (the scripts' host folder).
const std::string& scriptFolder();

// Sets sys.stdout and sys.stderr to writers into the log.
int installLogStreams();

// On a script thread (one the interpreter started), first thing, with the
// interpreter's lock held: the game clock counts it, with what it needs to
// see the thread blocked in the interpreter, until the thread ends.
void scriptThreadRuns();

// Ends the interpreter (when it runs). When `quiet` (nothing of the
// engine's own needs its objects' ends) its teardown is left out if
// nothing in it could be seen either (no thread, exit function, finaliser,
// open file...), as the process ends right after.
void finalizePython(bool quiet = false);

// Test hook: the interpreter is always torn down.
void setFullTeardown(bool always);

// When the pending error is SystemExit: clears it, stores its exit status in
// status (None 0, an int its value, anything else printed and 1) and returns
// true. Otherwise leaves the error and returns false.
bool takeSystemExit(int& status);

// Runs the scripts: init, then startup.main(); returns the exit status.
int vantor_main(int argc, char** argv);

}  // namespace vantor
