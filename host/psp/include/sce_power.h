/* Power: callbacks for suspend, stand-by and resume, and the power lock. */
#ifndef VANTOR_HOST_PSP_SCE_POWER_H
#define VANTOR_HOST_PSP_SCE_POWER_H

#include "sce_types.h"
#include "sce_errors.h"

SCE_EXTERN_C_BEGIN

/* power callback argument bits (several may come in one call) */
#define SCE_POWER_CALLBACKARG_SUSPENDING  0x00010000
#define SCE_POWER_CALLBACKARG_RESUMING    0x00020000
#define SCE_POWER_CALLBACKARG_RESUME_COMP 0x00040000
#define SCE_POWER_CALLBACKARG_STANDINGBY  0x00080000

/* slot -1: any free slot (16 slots); returns the slot used. */
int scePowerRegisterCallback(int slot, SceUID cbid);
int scePowerUnregisterCallback(int slot);
/* While the lock count is above 0, a suspend or stand-by is held back. */
int sceKernelPowerLock(int type);
int sceKernelPowerUnlock(int type);
/* Tells the system the user is active. */
int sceKernelPowerTick(int type);

SCE_EXTERN_C_END

#endif
