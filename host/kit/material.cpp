/*
 * Shares materials by reference count: each holds its own reference to its texture, dropped with
 * the last holder.
 */
#include "geometry_internal.h"
#include "rk/rktexture.h"

RkMaterial* RkMaterialCreate() { return new RkMaterial(); }

RkBool RkMaterialDestroy(RkMaterial* m) {
    if (!m) return FALSE;
    // TRUE also while other holders remain.
    if (--m->refCount > 0) return TRUE;
    if (m->texture) RkTextureDestroy(m->texture);
    delete m;
    return TRUE;
}

RkMaterial* RkMaterialAddRef(RkMaterial* m) {
    if (m) ++m->refCount;
    return m;
}

RkInt32 RkMaterialGetRefCount(const RkMaterial* m) { return m ? m->refCount : 0; }

RkMaterial* RkMaterialSetTexture(RkMaterial* m, RkTexture* texture) {
    if (!m) return nullptr;
    // Added before the old one is dropped, so setting the same texture again takes its count 1, 2,
    // 1, never 0, which would free it.
    if (texture) RkTextureAddRef(texture);
    if (m->texture) RkTextureDestroy(m->texture);
    m->texture = texture;
    return m;
}

RkTexture* RkMaterialGetTexture(const RkMaterial* m) { return m ? m->texture : nullptr; }

RkMaterial* RkMaterialSetColor(RkMaterial* m, const RkRGBA* color) {
    if (!m || !color) return nullptr;
    m->color = *color;
    return m;
}

const RkRGBA* RkMaterialGetColor(const RkMaterial* m) { return m ? &m->color : nullptr; }
