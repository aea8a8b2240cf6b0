// The vector unit's matrix library.
#include "sce_vfpu.h"

#include <cmath>

#include "psp/psp_internal.h"

ScePspFMatrix4* sceVfpuMatrix4RotZ(ScePspFMatrix4* pm0, const ScePspFMatrix4* pm1, float rz) {
    psp::host::enter("sceVfpuMatrix4RotZ");
    const float c = std::cos(rz), s = std::sin(rz);
    const ScePspFMatrix4 m = *pm1;
    // Each column v becomes (c v.x - s v.y, s v.x + c v.y, v.z, v.w).
    const ScePspFVector4* in[4] = {&m.x, &m.y, &m.z, &m.w};
    ScePspFVector4* out[4] = {&pm0->x, &pm0->y, &pm0->z, &pm0->w};
    for (int i = 0; i < 4; ++i) {
        *out[i] = *in[i];
        out[i]->x = c * in[i]->x - s * in[i]->y;
        out[i]->y = s * in[i]->x + c * in[i]->y;
    }
    return pm0;
}
