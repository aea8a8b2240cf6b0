// Rendering kit: materials, geometry and atomics.
#pragma once

#include "rk/rkcore.h"
#include "rk/rkframe.h"
#include "rk/rkmath.h"

struct RkTexture;
struct RkMaterial;
struct RkGeometry;
struct RkMorphTarget;
struct RkAtomic;

// ---------------------------------------------------------------- materials
// White, no texture, reference count 1.
RkMaterial* RkMaterialCreate();
// Drops one reference; the last one releases the texture and frees it.
RkBool RkMaterialDestroy(RkMaterial* material);
RkMaterial* RkMaterialAddRef(RkMaterial* material);
RkInt32 RkMaterialGetRefCount(const RkMaterial* material);
// Takes a reference to the texture (null removes it), releasing the old one.
RkMaterial* RkMaterialSetTexture(RkMaterial* material, RkTexture* texture);
RkTexture* RkMaterialGetTexture(const RkMaterial* material);
RkMaterial* RkMaterialSetColor(RkMaterial* material, const RkRGBA* color);
const RkRGBA* RkMaterialGetColor(const RkMaterial* material);

// ---------------------------------------------------------------- geometry
enum RkGeometryFlag {
    rkGEOMETRYTRISTRIP = 0x01,                 // accepted; triangles are drawn as a list
    rkGEOMETRYPOSITIONS = 0x02,
    rkGEOMETRYTEXTURED = 0x04,
    rkGEOMETRYPRELIT = 0x08,
    rkGEOMETRYNORMALS = 0x10,
    rkGEOMETRYLIGHT = 0x20,                    // accepted; there are no lights
    rkGEOMETRYMODULATEMATERIALCOLOR = 0x40,
};

struct RkTexCoords {
    RkReal u, v;
};

struct RkTriangle {
    RkUInt16 vertIndex[3];
    RkInt16 matIndex;  // index in the geometry's material list, -1 none
};

struct RkSphere {
    RkV3d center;
    RkReal radius;
};

// Room for numVertices vertices and numTriangles triangles, all zero
// (prelit colours opaque white); one morph target; reference count 1.
RkGeometry* RkGeometryCreate(RkInt32 numVertices, RkInt32 numTriangles, RkUInt32 flags);
// Drops one reference; the last one releases the materials and frees it.
RkBool RkGeometryDestroy(RkGeometry* geometry);
RkGeometry* RkGeometryAddRef(RkGeometry* geometry);
RkGeometry* RkGeometryUnlock(RkGeometry* geometry);
RkUInt32 RkGeometryGetFlags(const RkGeometry* geometry);
RkInt32 RkGeometryGetNumVertices(const RkGeometry* geometry);
RkInt32 RkGeometryGetNumTriangles(const RkGeometry* geometry);
RkTriangle* RkGeometryGetTriangles(RkGeometry* geometry);
RkRGBA* RkGeometryGetPreLightColors(RkGeometry* geometry);
// Texture coordinate set 1 (the only one).
RkTexCoords* RkGeometryGetVertexTexCoords(RkGeometry* geometry, RkInt32 set);
RkMorphTarget* RkGeometryGetMorphTarget(RkGeometry* geometry, RkInt32 index);
RkV3d* RkMorphTargetGetVertices(RkMorphTarget* target);
// Computes the sphere around the target's vertices into *sphere.
RkSphere* RkMorphTargetCalcBoundingSphere(const RkMorphTarget* target, RkSphere* sphere);
RkMorphTarget* RkMorphTargetSetBoundingSphere(RkMorphTarget* target, const RkSphere* sphere);
const RkSphere* RkMorphTargetGetBoundingSphere(const RkMorphTarget* target);

RkTriangle* RkGeometryTriangleSetVertexIndices(const RkGeometry* geometry, RkTriangle* triangle,
                                               RkUInt16 v1, RkUInt16 v2, RkUInt16 v3);
// The triangle takes a reference to the material (null: none), releasing
// its old one; the geometry lists its materials in first-use order and
// holds one reference per listed material as well.
RkTriangle* RkGeometryTriangleSetMaterial(RkGeometry* geometry, RkTriangle* triangle,
                                          RkMaterial* material);
RkInt32 RkGeometryGetNumMaterials(const RkGeometry* geometry);
RkMaterial* RkGeometryGetMaterial(const RkGeometry* geometry, RkInt32 index);

// Strip building does not happen; the method is a placeholder.
typedef RkBool (*RkTriStripMeshCallBack)(void* mesh, void* data);
RkTriStripMeshCallBack RkMeshGetTriStripMethod(void** data);

// ---------------------------------------------------------------- atomics
typedef RkAtomic* (*RkAtomicCallBackRender)(RkAtomic* atomic);

// No geometry, no frame, the default render callback.
RkAtomic* RkAtomicCreate();
// Releases the atomic's geometry reference; the frame is the caller's.
RkBool RkAtomicDestroy(RkAtomic* atomic);
// Takes a reference to the geometry (null detaches), releasing the old one.
RkAtomic* RkAtomicSetGeometry(RkAtomic* atomic, RkGeometry* geometry, RkUInt32 flags);
RkGeometry* RkAtomicGetGeometry(const RkAtomic* atomic);
// The frame is not owned; null detaches.
RkAtomic* RkAtomicSetFrame(RkAtomic* atomic, RkFrame* frame);
RkFrame* RkAtomicGetFrame(const RkAtomic* atomic);
// Same geometry (one more reference), frame and render callback.
RkAtomic* RkAtomicClone(RkAtomic* atomic);
RkAtomic* RkAtomicSetRenderCallBack(RkAtomic* atomic, RkAtomicCallBackRender callback);
RkAtomicCallBackRender RkAtomicGetRenderCallBack(const RkAtomic* atomic);
// Draws through the render callback. The default one draws the triangles
// with the frame's world matrix under the current camera: colour = prelit
// colour x material colour, texture and its filter/address word from the
// material, current depth, blend and cull states. Null when no camera
// update is in progress.
RkAtomic* RkAtomicRender(RkAtomic* atomic);
RkAtomic* RkAtomicDefaultRenderCallBack(RkAtomic* atomic);
