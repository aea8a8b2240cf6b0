/* Disc drive. */
#ifndef VANTOR_HOST_PSP_SCE_UMD_H
#define VANTOR_HOST_PSP_SCE_UMD_H

#include "sce_types.h"
#include "sce_errors.h"

SCE_EXTERN_C_BEGIN

/* drive state bits */
#define SCE_UMD_MEDIA_OUT    0x01
#define SCE_UMD_MEDIA_IN     0x02
#define SCE_UMD_MEDIA_CHANGED 0x04
#define SCE_UMD_INITING      0x08
#define SCE_UMD_INITED       0x10
#define SCE_UMD_READY        0x20

#define SCE_UMD_MODE_POWERON  0x01
#define SCE_UMD_MODE_POWERCUR 0x02

/* non-zero when a disc is in the drive */
int sceUmdCheckMedium(void);
int sceUmdActivate(int mode, const char* drive);
int sceUmdDeactivate(int mode, const char* drive);
/* Blocks until (state & stat) != 0; WAIT_CANCEL after sceUmdCancelWaitDriveStat. */
int sceUmdWaitDriveStat(int stat);
int sceUmdWaitDriveStatWithTimer(int stat, SceUInt timeout);
int sceUmdWaitDriveStatCB(int stat, SceUInt timeout);
int sceUmdGetDriveStat(void);
int sceUmdCancelWaitDriveStat(void);
/* The callback gets the drive state word at every change. */
int sceUmdRegisterUMDCallBack(SceUID cbid);
int sceUmdUnRegisterUMDCallBack(SceUID cbid);

SCE_EXTERN_C_END

#endif
