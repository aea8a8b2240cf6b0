/* The CPU's performance-counter block. */
#ifndef VANTOR_HOST_PSP_SCE_PROFILER_H
#define VANTOR_HOST_PSP_SCE_PROFILER_H

#include "sce_types.h"

/* Lays the counter block out as nineteen consecutive 32-bit words, 76 bytes without padding, so
   the order of the fields fixes their offsets: cpuck lies at 8 and vfpu_inst at 72. */
typedef struct SceProfilerRegs {
    SceUInt32 enable;
    SceUInt32 systemck;
    SceUInt32 cpuck;
    SceUInt32 internal;
    SceUInt32 memory;
    SceUInt32 copz;
    SceUInt32 vfpu;
    SceUInt32 sleep;
    SceUInt32 bus_access;
    SceUInt32 uncached_load;
    SceUInt32 uncached_store;
    SceUInt32 cached_load;
    SceUInt32 cached_store;
    SceUInt32 i_miss;
    SceUInt32 d_miss;
    SceUInt32 d_writeback;
    SceUInt32 cop0_inst;
    SceUInt32 fpu_inst;
    SceUInt32 vfpu_inst;
} SceProfilerRegs;

#endif
