// Records behind the material, geometry and atomic handles.
#pragma once

#include <vector>

#include "rk/rkcore.h"
#include "rk/rkgeometry.h"

// Records joined by raw pointers: an atomic points to a geometry and a frame, a geometry to its
// materials, a material to a texture; destroying a record releases none of them.
struct RkMaterial {
    RkRGBA color{255, 255, 255, 255};
    RkTexture* texture = nullptr;
    RkInt32 refCount = 1;
};

struct RkMorphTarget {
    std::vector<RkV3d> vertices;
    RkSphere sphere{};
};

struct RkGeometry {
    RkUInt32 flags = 0;
    RkInt32 refCount = 1;
    std::vector<RkTriangle> triangles;
    std::vector<RkRGBA> prelit;
    std::vector<RkTexCoords> texCoords;
    RkMorphTarget morph;
    std::vector<RkMaterial*> materials;  // first-use order, one reference each
};

struct RkAtomic {
    RkGeometry* geometry = nullptr;
    RkFrame* frame = nullptr;
    // Starts at the default callback, so unlike geometry and frame it is not null in a new atomic.
    RkAtomicCallBackRender render = RkAtomicDefaultRenderCallBack;
};
