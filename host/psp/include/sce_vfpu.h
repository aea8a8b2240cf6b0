/* The vector unit's matrix library. */
#ifndef VANTOR_HOST_PSP_SCE_VFPU_H
#define VANTOR_HOST_PSP_SCE_VFPU_H

#include "sce_types.h"

SCE_EXTERN_C_BEGIN

/* pm0 = Rz(rz) * pm1: a rotation by rz radians about the z axis applied
   after pm1 (pm0 may be pm1). Returns pm0. */
ScePspFMatrix4* sceVfpuMatrix4RotZ(ScePspFMatrix4* pm0, const ScePspFMatrix4* pm1, float rz);

SCE_EXTERN_C_END

#endif
