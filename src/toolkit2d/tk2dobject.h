// 2D toolkit: scene objects (scenes, shapes, pick regions, object strings).
#pragma once

#include "rk/rk.h"
#include "toolkit2d/tk2d.h"
#include "toolkit2d/tk2dfont.h"

struct Tk2dObject;
struct Tk2dShapeRep;

enum Tk2dObjectKind {
    tk2dOBJECTSCENE = 1,
    tk2dOBJECTSHAPE = 2,
    tk2dOBJECTPICKREGION = 3,
    tk2dOBJECTSTRING = 4,
};

enum : RkInt32 {
    tk2dOBJECTFLAGLOCK = 1,
    tk2dOBJECTFLAGMTMCHANGED = 2,
    tk2dOBJECTFLAGVISIBLE = 4,
    tk2dOBJECTFLAGCOLORCHANGED = 8,
    tk2dOBJECTFLAGNOFONT = 0x1000000,
    tk2dOBJECTDEFAULTDEPTH = 666,
    tk2dOBJECTBASERECORDSIZE = 44,
};

enum : RkUInt32 {
    tk2dSHAPECHUNK = 0x1A4,
    tk2dSCENECHUNK = 0x1A5,
    tk2dPICKREGIONCHUNK = 0x1A6,
    tk2dOBJECTSTRINGCHUNK = 0x1A7,
};

// Limits on counts read from streams.
enum : RkInt32 {
    tk2dSTREAMMAXCHILDREN = 0x10000,
    tk2dSTREAMMAXREPS = 0x10000,
    tk2dSTREAMMAXREPNODES = 0x10000,
    tk2dSTREAMMAXTEXT = 0x100000,
    tk2dSTREAMMAXNAME = 0x1000,
};

// Entry of a scene's depth list.
struct Tk2dSceneDepthEntry {
    Tk2dObject* child;
    RkInt32 key;
};

struct Tk2dSceneData {
    rk::_rkSList* children;     // editable: Tk2dObject* entries; drawing form: Tk2dObject records
    RkInt32 childCount;
    rk::_rkSList* depthList;    // Tk2dSceneDepthEntry, drawing form only
    RkInt32 depthDirty;
};

struct Tk2dShapeData {
    Tk2dShapeRep* rep;      // one reference
    RkRGBA* colorCache;     // one colour per material of the rep's geometry
    RkAtomic* atomic;       // streamed shapes only
};

struct Tk2dPickRegionData {
    Tk2dPath* path;
    RkMatrix inverseLTM;
};

struct Tk2dObjectStringData {
    RkChar* text;
    Tk2dBrush* brush;
    RkInt32 capacity;
    RkReal height;
    Tk2dFontDictNode* font;
};

struct Tk2dObject {
    RkInt32 kind;
    RkInt32 depth;
    RkInt32 flags;
    RkInt32 pad;
    RkMatrix mtm;
    RkMatrix ltm;
    RkRGBAReal colorMult;
    RkRGBAReal colorOffset;  // 0..255 per channel
    union {
        Tk2dSceneData scene;
        Tk2dShapeData shape;
        Tk2dPickRegionData pick;
        Tk2dObjectStringData string;
    } data;
};

struct Tk2dShapeNode {
    RkInt32 flags;          // 1 fill, else stroke
    Tk2dPath* path;         // owned by the rep
    Tk2dBrush* brush;       // one reference
};

struct Tk2dShapeRep {
    rk::_rkSList* nodes;        // Tk2dShapeNode
    RkInt32 refCount;
    RkGeometry* geometry;
};

// Shape reps of a scene stream, written once and shared by index.
struct Tk2dSceneResourcePool {
    Tk2dShapeRep** reps;
    RkInt32 count;
};

namespace tk2d {
extern const RkRGBAReal _tk2dColorMultUnity;
extern const RkRGBAReal _tk2dColorOffsZero;
}  // namespace tk2d

namespace tk2d {
// ---------------------------------------------------------------- objects
RkBool _tk2dObjectOpen();
void _tk2dObjectClose();
}  // namespace tk2d
RkBool Tk2dObjectSetFreeListCreateParams(RkInt32 blockSize, RkInt32 preallocBlocks);

namespace tk2d {
Tk2dObject* _tk2dObjectCreate();
Tk2dObject* _tk2dObjectInit(Tk2dObject* object, RkInt32 kind);
RkBool _tk2dObjectDestroy(Tk2dObject* object);
RkBool _tk2dObjectDestruct(Tk2dObject* object);
Tk2dObject* _tk2dObjectRealloc(Tk2dObject* destination, const Tk2dObject* source);
RkBool _tk2dObjectDestroyAfterRealloc(Tk2dObject* object);
}  // namespace tk2d

RkInt32 Tk2dObjectGetObjectType(const Tk2dObject* object);
RkBool Tk2dObjectIsScene(const Tk2dObject* object);
RkBool Tk2dObjectIsShape(const Tk2dObject* object);
RkBool Tk2dObjectIsPickRegion(const Tk2dObject* object);
RkBool Tk2dObjectIsObjectString(const Tk2dObject* object);
Tk2dObject* Tk2dObjectSetVisible(Tk2dObject* object, RkInt32 visible);
RkInt32 Tk2dObjectIsVisible(const Tk2dObject* object);
RkInt32 Tk2dObjectGetDepth(const Tk2dObject* object);
Tk2dObject* Tk2dObjectSetDepth(Tk2dObject* object, RkInt32 depth);
RkMatrix* Tk2dObjectGetMTM(Tk2dObject* object);
Tk2dObject* Tk2dObjectSetMTM(Tk2dObject* object, const RkMatrix* matrix);
Tk2dObject* Tk2dObjectApplyCTM(Tk2dObject* object);
RkMatrix* Tk2dObjectGetLTM(Tk2dObject* object);
Tk2dObject* Tk2dObjectMTMChanged(Tk2dObject* object);
Tk2dObject* Tk2dObjectMTMSetIdentity(Tk2dObject* object);
Tk2dObject* Tk2dObjectMTMTranslate(Tk2dObject* object, RkReal x, RkReal y);
// The MTM set to the identity then translated by (x, y): the bits of those two calls.
Tk2dObject* Tk2dObjectMTMSetTranslation(Tk2dObject* object, RkReal x, RkReal y);
// The matrices Tk2dObjectMTMSetTranslation and Tk2dObjectMTMSetIdentity
// give an object, made in `matrix`.
void Tk2dMatrixSetTranslation(RkMatrix* matrix, RkReal x, RkReal y);
void Tk2dMatrixSetIdentity(RkMatrix* matrix);
Tk2dObject* Tk2dObjectMTMScale(Tk2dObject* object, RkReal x, RkReal y);
Tk2dObject* Tk2dObjectMTMRotate(Tk2dObject* object, RkReal degrees);
RkRGBAReal* Tk2dObjectGetColorMultiplier(Tk2dObject* object);
Tk2dObject* Tk2dObjectSetColorMultiplier(Tk2dObject* object, const RkRGBAReal* multiplier);
Tk2dObject* Tk2dObjectSetColorOffset(Tk2dObject* object, const RkRGBAReal* offset);
const RkRGBAReal* Tk2dObjectGetColorOffset(const Tk2dObject* object);

namespace tk2d {
Tk2dObject* _tk2dObjectRender(Tk2dObject* object, const RkRGBAReal* multiplier, const RkRGBAReal* offset);
Tk2dObject* _tk2dObjectStreamReadTo(Tk2dObject* object, RkStream* stream, Tk2dSceneResourcePool* pool);
Tk2dObject* _tk2dObjectStreamWrite(Tk2dObject* object, RkStream* stream, Tk2dSceneResourcePool* pool);
RkUInt32 _tk2dObjectStreamGetSize(Tk2dObject* object, Tk2dSceneResourcePool* pool);
}  // namespace tk2d
Tk2dObject* Tk2dObjectCopy(Tk2dObject* destination, Tk2dObject* source);

namespace tk2d {
Tk2dObject* _tk2dObjectBaseStreamReadTo(Tk2dObject* object, RkStream* stream);
Tk2dObject* _tk2dObjectBaseStreamWrite(Tk2dObject* object, RkStream* stream);
RkUInt32 _tk2dObjectBaseStreamGetSize(const Tk2dObject* object);
}  // namespace tk2d

namespace tk2d {
// Brings the LTM up to date and pushes it on the transform stack. False when the
// stack is full: nothing was pushed and the caller must not pop.
RkBool _tk2dObjectPushLTM(Tk2dObject* object, RkBool* recomputed);
}  // namespace tk2d

// ---------------------------------------------------------------- scenes
Tk2dObject* Tk2dSceneCreate();
namespace tk2d {
Tk2dObject* _tk2dSceneInit(Tk2dObject* scene, RkInt32 n);
}  // namespace tk2d
RkBool Tk2dSceneDestroy(Tk2dObject* scene);
namespace tk2d {
RkBool _tk2dSceneDestruct(Tk2dObject* scene);
}  // namespace tk2d
Tk2dObject* Tk2dSceneAddChild(Tk2dObject* scene, Tk2dObject* object);
namespace tk2d {
Tk2dObject* _tk2dSceneGetNewChild(Tk2dObject* scene, RkInt32 kind);
}  // namespace tk2d
Tk2dObject* Tk2dSceneGetNewChildScene(Tk2dObject* scene);
Tk2dObject* Tk2dSceneGetNewChildShape(Tk2dObject* scene);
Tk2dObject* Tk2dSceneGetNewChildPickRegion(Tk2dObject* scene);
Tk2dObject* Tk2dSceneGetNewChildObjectString(Tk2dObject* scene, const RkChar* text, const RkChar* fontName);
RkInt32 Tk2dSceneGetChildCount(const Tk2dObject* scene);
Tk2dObject* Tk2dSceneGetChildByIndex(Tk2dObject* scene, RkInt32 index);
typedef Tk2dObject* (*Tk2dSceneCallBack)(Tk2dObject* child, Tk2dObject* scene, void* data);
Tk2dObject* Tk2dSceneForAllChildren(Tk2dObject* scene, Tk2dSceneCallBack callback, void* data);
Tk2dObject* Tk2dSceneSetDepthDirty(Tk2dObject* scene);
Tk2dObject* Tk2dSceneLock(Tk2dObject* scene);
Tk2dObject* Tk2dSceneUnlock(Tk2dObject* scene);
Tk2dObject* Tk2dSceneRender(Tk2dObject* scene);
namespace tk2d {
Tk2dObject* _tk2dSceneRenderChild(Tk2dObject* scene, const RkRGBAReal* multiplier, const RkRGBAReal* offset);
}  // namespace tk2d
Tk2dObject* Tk2dSceneUpdateLTM(Tk2dObject* scene);
Tk2dObject* Tk2dSceneStreamRead(RkStream* stream);
Tk2dObject* Tk2dSceneStreamWrite(Tk2dObject* scene, RkStream* stream);
// Payload length (the chunk header excluded).
RkUInt32 Tk2dSceneStreamGetSize(Tk2dObject* scene);
namespace tk2d {
Tk2dObject* _tk2dSceneStreamReadTo(Tk2dObject* scene, RkStream* stream, Tk2dSceneResourcePool* pool);
Tk2dObject* _tk2dSceneStreamWrite(Tk2dObject* scene, RkStream* stream, Tk2dSceneResourcePool* pool);
RkUInt32 _tk2dSceneStreamGetSize(Tk2dObject* scene, Tk2dSceneResourcePool* pool);
Tk2dObject* _tk2dSceneCopy(Tk2dObject* destination, Tk2dObject* source);
}  // namespace tk2d

namespace tk2d {
Tk2dSceneResourcePool* _tk2dSceneResourcePoolInit(Tk2dSceneResourcePool* pool, Tk2dObject* scene);
RkBool _tk2dSceneResourcePoolDestruct(Tk2dSceneResourcePool* pool);
// Index of the rep in the pool, -1 when absent.
RkInt32 _tk2dSceneResourcePoolFindShapeRep(const Tk2dSceneResourcePool* pool, const Tk2dShapeRep* rep);
}  // namespace tk2d

// ---------------------------------------------------------------- shapes
Tk2dObject* Tk2dShapeCreate();
namespace tk2d {
RkBool _tk2dShapeInit(Tk2dObject* shape, RkInt32 nodeCount, Tk2dShapeRep* rep);
}  // namespace tk2d
Tk2dObject* Tk2dShapeAddNode(Tk2dObject* shape, RkInt32 flags, Tk2dPath* path, Tk2dBrush* brush);
RkInt32 Tk2dShapeGetNodeCount(const Tk2dObject* shape);
Tk2dObject* Tk2dShapeRender(Tk2dObject* shape);
// Asks the processor for the shape's node list, ahead of a render.
void Tk2dShapePrefetch(const Tk2dObject* shape);
namespace tk2d {
Tk2dObject* _tk2dShapeRenderChild(Tk2dObject* shape, const RkRGBAReal* multiplier, const RkRGBAReal* offset);
}  // namespace tk2d

enum { tk2dSHAPESTRIPVERTICES = 8 };

// What a program-built shape of one filled node drew last: the strip of its
// one flat sub-path (its vertices before the drawing matrix), the layer depth
// and shape colours they were made at, and the brush's texture. The shape's
// owner keeps it, and resets it whenever it changes the shape's node, path or
// brush; nothing else may change them while it is kept.
struct Tk2dShapeStrip {
    RkInt32 count;  // vertices kept; 0: nothing kept
    RkUInt32 layerDepth;  // bits of the layer depth
    RkRGBAReal colorMult;
    RkRGBAReal colorOffset;
    RkTexture* texture;
    RkV3d low, high;  // the box of the vertices kept
    RkIm3DVertex vertices[tk2dSHAPESTRIPVERTICES];
};
void Tk2dShapeStripReset(Tk2dShapeStrip* strip);
// Tk2dShapeRender, drawn from the kept strip when it was made at the current
// layer depth and shape colours, without reading the shape's node, path or
// brush; else drawn the plain way, and the strip kept when the shape is
// one it can be kept for.
Tk2dObject* Tk2dShapeRenderKept(Tk2dObject* shape, Tk2dShapeStrip* strip);
// On (the default): a kept strip whose drawing matrix differs from the one
// made last in its position only is drawn through it without the stack's
// push and pop; off: through them, the way the other is checked against.
void Tk2dShapeSetPlaceKept(RkBool on);
// On (the default): such a strip's position, where the transforms keep x
// and y apart, is taken from what the same x and the same y gave before;
// off: worked out every time, the way the other is checked against.
void Tk2dShapeSetPlaceByAxis(RkBool on);
// The strip Tk2dShapeRenderKept would keep after a plain draw of the shape
// now (at the current layer depth), made without drawing; false (count 0)
// when it keeps none.
RkBool Tk2dShapeStripMake(Tk2dObject* shape, Tk2dShapeStrip* strip);
// Draws a strip made at the current layer depth and unit colours as
// Tk2dShapeRenderKept draws it for its shape when that shape's MTM is `mtm`
// and marked changed; false, nothing drawn, for a strip made otherwise.
RkBool Tk2dShapeStripRenderAt(const Tk2dShapeStrip* strip, const RkMatrix* mtm);
RkBool Tk2dShapeDestroy(Tk2dObject* shape);
namespace tk2d {
RkBool _tk2dShapeDestruct(Tk2dObject* shape);
}  // namespace tk2d
Tk2dObject* Tk2dShapeUnlock(Tk2dObject* shape);
Tk2dObject* Tk2dShapeLock(Tk2dObject* shape);
namespace tk2d {
Tk2dShapeRep* _tk2dShapeRepCreate(RkInt32 nodeCount);
Tk2dShapeRep* _tk2dShapeRepAddRef(Tk2dShapeRep* rep);
RkBool _tk2dShapeRepDestroy(Tk2dShapeRep* rep);
}  // namespace tk2d
RkInt32 ShapeRepGetNodeCount(const Tk2dShapeRep* rep);
// With a name, its filled outlines that do not fill as they say are named in
// debug messages (see _tk2dPathFillCreateGeometry).
RkGeometry* ShapeRepCreateGeometry(Tk2dShapeRep* rep, const RkChar* name = nullptr);
namespace tk2d {
// `name` names the rep in the messages of its geometry.
Tk2dShapeRep* _tk2dShapeRepStreamRead(RkStream* stream, const RkChar* name = "shape");
Tk2dShapeRep* _tk2dShapeRepStreamWrite(Tk2dShapeRep* rep, RkStream* stream);
RkUInt32 _tk2dShapeRepStreamGetSize(const Tk2dShapeRep* rep);
}  // namespace tk2d
Tk2dObject* Tk2dShapeStreamRead(RkStream* stream);
Tk2dObject* Tk2dShapeStreamWrite(Tk2dObject* shape, RkStream* stream);
RkUInt32 Tk2dShapeStreamGetSize(Tk2dObject* shape);
namespace tk2d {
Tk2dObject* _tk2dShapeStreamReadTo(Tk2dObject* shape, RkStream* stream, Tk2dSceneResourcePool* pool);
Tk2dObject* _tk2dShapeStreamWrite(Tk2dObject* shape, RkStream* stream, Tk2dSceneResourcePool* pool);
RkUInt32 _tk2dShapeStreamGetSize(Tk2dObject* shape, Tk2dSceneResourcePool* pool);
Tk2dObject* _tk2dShapeCopy(Tk2dObject* destination, Tk2dObject* source);
}  // namespace tk2d

// ---------------------------------------------------------------- pick regions
Tk2dObject* Tk2dPickRegionCreate();
namespace tk2d {
Tk2dObject* _tk2dPickRegionInit(Tk2dObject* region);
}  // namespace tk2d
Tk2dPath* Tk2dPickRegionGetPath(Tk2dObject* region);
RkBool Tk2dPickRegionDestroy(Tk2dObject* region);
namespace tk2d {
RkBool _tk2dPickRegionDestruct(Tk2dObject* region);
}  // namespace tk2d
RkBool Tk2dPickRegionIsPointIn(Tk2dObject* region, const RkV2d* point);
namespace tk2d {
Tk2dObject* _tk2dPickRegionRender(Tk2dObject* region, const RkRGBAReal* multiplier, const RkRGBAReal* offset);
// Brings the LTM and its inverse up to date without drawing (used by the scene update).
Tk2dObject* _tk2dPickRegionUpdate(Tk2dObject* region, RkBool always);
}  // namespace tk2d
Tk2dObject* Tk2dPickRegionStreamRead(RkStream* stream);
Tk2dObject* Tk2dPickRegionStreamWrite(Tk2dObject* region, RkStream* stream);
RkUInt32 Tk2dPickRegionStreamGetSize(Tk2dObject* region);
namespace tk2d {
Tk2dObject* _tk2dPickRegionStreamReadTo(Tk2dObject* region, RkStream* stream);
Tk2dObject* _tk2dPickRegionStreamWrite(Tk2dObject* region, RkStream* stream);
RkUInt32 _tk2dPickRegionStreamGetSize(Tk2dObject* region);
}  // namespace tk2d

// ---------------------------------------------------------------- object strings
Tk2dObject* Tk2dObjectStringCreate(const RkChar* text, const RkChar* font);
namespace tk2d {
Tk2dObject* _tk2dObjectStringInit(Tk2dObject* object, const RkChar* text, const RkChar* font);
}  // namespace tk2d
RkBool Tk2dObjectStringDestroy(Tk2dObject* object);
namespace tk2d {
RkBool _tk2dObjectStringDestruct(Tk2dObject* object);
}  // namespace tk2d
Tk2dBrush* Tk2dObjectStringGetBrush(Tk2dObject* object);
RkChar* Tk2dObjectStringGetText(Tk2dObject* object);
const RkChar* Tk2dObjectStringGetFont(Tk2dObject* object);
RkReal Tk2dObjectStringGetHeight(const Tk2dObject* object);
Tk2dObject* Tk2dObjectStringSetHeight(Tk2dObject* object, RkReal height);
Tk2dObject* Tk2dObjectStringSetFont(Tk2dObject* object, const RkChar* font);
Tk2dObject* Tk2dObjectStringSetText(Tk2dObject* object, const RkChar* text);
Tk2dObject* Tk2dObjectStringSetBrush(Tk2dObject* object, Tk2dBrush* brush);
Tk2dObject* Tk2dObjectStringRender(Tk2dObject* object, const RkRGBAReal* multiplier, const RkRGBAReal* offset);
Tk2dObject* Tk2dObjectStringStreamRead(RkStream* stream);
namespace tk2d {
Tk2dObject* _tk2dObjectStringStreamReadTo(Tk2dObject* object, RkStream* stream);
}  // namespace tk2d
Tk2dObject* Tk2dObjectStringStreamWrite(Tk2dObject* object, RkStream* stream);
namespace tk2d {
Tk2dObject* _tk2dObjectStringStreamWrite(Tk2dObject* object, RkStream* stream);
}  // namespace tk2d
RkUInt32 Tk2dObjectStringStreamGetSize(Tk2dObject* object);
namespace tk2d {
RkUInt32 _tk2dObjectStringStreamGetSize(Tk2dObject* object);
}  // namespace tk2d

// ---------------------------------------------------------------- shared helpers
// Saves and restores a brush's colours (four records and the flat colour)
// around a recoloured draw.
struct Tk2dBrushColours {
    RkRGBAReal record[4];
    RkRGBA flat;
};
namespace tk2d {
void _tk2dBrushSaveColours(const Tk2dBrush* brush, Tk2dBrushColours* saved);
void _tk2dBrushRestoreColours(Tk2dBrush* brush, const Tk2dBrushColours* saved);
// Transforms the saved colours into the brush by mult and offset (0..255).
void _tk2dBrushApplyColours(Tk2dBrush* brush, const Tk2dBrushColours* saved, const RkRGBAReal* mult,
                            const RkRGBAReal* offset);
}  // namespace tk2d
