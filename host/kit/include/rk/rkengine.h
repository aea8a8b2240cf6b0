// Rendering kit: engine life cycle and plug-ins.
//
// Init -> Open -> Start -> Stop -> Close -> Term; the whole cycle may run
// again after Term.
#pragma once

#include "rk/rkcore.h"

struct RkMemoryFunctions;  // the kit's own allocator is always used; pass null

struct RkEngineOpenParams {
    void* displayID;
};

RkBool RkEngineInit(const RkMemoryFunctions* memoryFunctions, RkUInt32 initFlags,
                    RkUInt32 resourceArenaSize);
RkBool RkEngineOpen(const RkEngineOpenParams* params);
// Makes a default texture dictionary current, sets the default render
// states and enables display output.
RkBool RkEngineStart();
RkBool RkEngineStop();
RkBool RkEngineClose();
RkBool RkEngineTerm();
RkBool RkEngineIsStarted();

// Built in; attaching always succeeds.
RkBool RkWorldPluginAttach();
RkBool RkPTankPluginAttach();
