// Rendering kit: global render states.
#pragma once

#include "rk/rkcore.h"

enum RkRenderState {
    rkRENDERSTATENARENDERSTATE = 0,
    rkRENDERSTATETEXTURERASTER = 1,     // RkRaster* or null
    rkRENDERSTATETEXTUREADDRESS = 2,    // RkTextureAddressMode for u and v (0: treated as wrap)
    rkRENDERSTATETEXTUREADDRESSU = 3,
    rkRENDERSTATETEXTUREADDRESSV = 4,
    rkRENDERSTATEZTESTENABLE = 6,       // RkBool
    rkRENDERSTATEZWRITEENABLE = 8,      // RkBool
    rkRENDERSTATETEXTUREFILTER = 9,     // RkTextureFilterMode
    rkRENDERSTATESRCBLEND = 10,         // RkBlendFunction
    rkRENDERSTATEDESTBLEND = 11,        // RkBlendFunction
    rkRENDERSTATECULLMODE = 20,         // RkCullMode
};

enum RkBlendFunction {
    rkBLENDNABLEND = 0,
    rkBLENDZERO = 1,
    rkBLENDONE = 2,
    rkBLENDSRCCOLOR = 3,
    rkBLENDINVSRCCOLOR = 4,
    rkBLENDSRCALPHA = 5,
    rkBLENDINVSRCALPHA = 6,
    rkBLENDDESTALPHA = 7,
    rkBLENDINVDESTALPHA = 8,
    rkBLENDDESTCOLOR = 9,
    rkBLENDINVDESTCOLOR = 10,
    rkBLENDSRCALPHASAT = 11,
};

// Front faces wind counter-clockwise as seen on the screen.
enum RkCullMode {
    rkCULLMODENACULLMODE = 0,
    rkCULLMODECULLNONE = 1,
    rkCULLMODECULLBACK = 2,
    rkCULLMODECULLFRONT = 3,
};

// The value is passed in the pointer itself (a raster pointer, or an
// integer cast to void*). False for an unknown state or a bad value.
RkBool RkRenderStateSet(RkRenderState state, void* value);
// Writes the value to *value: an RkRaster* for the texture raster, an
// RkInt32 otherwise.
RkBool RkRenderStateGet(RkRenderState state, void* value);
// For tests: TRUE draws through the rasteriser's plain per-pixel loops
// alone, the reference its other paths are checked against; FALSE (the
// default) through the fastest that give their pixels.
void RkRenderStateSetPlainLoops(RkBool on);
