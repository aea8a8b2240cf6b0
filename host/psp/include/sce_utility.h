/* System utility: loadable system modules. */
#ifndef VANTOR_HOST_PSP_SCE_UTILITY_H
#define VANTOR_HOST_PSP_SCE_UTILITY_H

#include "sce_types.h"
#include "sce_errors.h"

SCE_EXTERN_C_BEGIN

#define SCE_UTILITY_MODULE_NET_COMMON 0x0100
#define SCE_UTILITY_MODULE_NET_ADHOC  0x0101
#define SCE_UTILITY_MODULE_AV_AVCODEC 0x0300
#define SCE_UTILITY_MODULE_AV_SASCORE 0x0301
#define SCE_UTILITY_MODULE_AV_ATRAC3PLUS 0x0302
#define SCE_UTILITY_MODULE_AV_MPEGBASE 0x0303

/* MODULE_LOADED when already loaded; each loaded module costs free memory. */
int sceUtilityLoadModule(int module);
/* MODULE_NOT_LOADED when not loaded. */
int sceUtilityUnloadModule(int module);

#define SCE_UTILITY_SYSTEMPARAM_STRING_NICKNAME 1
/* The console's nickname (UTF-8, NUL-terminated within len bytes). */
int sceUtilityGetSystemParamString(int id, char* str, int len);

SCE_EXTERN_C_END

#endif
