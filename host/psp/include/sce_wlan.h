/* Wireless switch. */
#ifndef VANTOR_HOST_PSP_SCE_WLAN_H
#define VANTOR_HOST_PSP_SCE_WLAN_H

#include "sce_types.h"

SCE_EXTERN_C_BEGIN

/* 1 when the wireless switch is on, 0 when off. */
int sceWlanGetSwitchState(void);

SCE_EXTERN_C_END

#endif
