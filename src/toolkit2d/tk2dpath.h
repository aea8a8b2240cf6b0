// 2D toolkit: paths of moves, lines and cubic curves; flattening, fill, stroke.
#pragma once

#include "rk/rk.h"

struct Tk2dBrush;

enum Tk2dPathNodeType {
    tk2dPATHNODEMOVE = 0,
    tk2dPATHNODELINE = 1,
    tk2dPATHNODECURVE = 2,
};

// One node; the same layout in memory and in streams (24 bytes).
struct Tk2dPathNode {
    RkInt32 type;
    RkReal x;
    RkReal y;
    RkReal nx;        // normal: miter at joins, unit on straight runs
    RkReal ny;
    RkReal distance;  // length of the polyline from the sub-path's first node
};
static_assert(sizeof(Tk2dPathNode) == 24, "path node layout");

// One sub-path; a path is the chain starting at its first sub-path.
struct Tk2dPath {
    union {
        rk::_rkSList* list;       // editable form (count == -1)
        Tk2dPathNode* array;  // compact form
    } nodes;
    RkInt32 count;    // -1 when editable, else the number of nodes in `array`
    RkInt32 closed;
    RkInt32 flat;     // 1 when the sub-path holds no curve nodes
    RkReal inset;
    Tk2dPath* next;
    Tk2dPath* tail;   // in the first sub-path: the one building extends
    struct Tk2dFillStrip* strip;  // the strip its last fill drew (tk2d_fill.cpp), or null
};

// x, y, w, h
struct Tk2dBBox {
    RkReal x;
    RkReal y;
    RkReal w;
    RkReal h;
};

enum {
    tk2dPATHCHUNK = 0x1A1,
    tk2dPATHFLAGCLOSED = 1,
    tk2dPATHFLAGFLAT = 2,
    tk2dPATHFLAGNEXT = 4,
};

// ---------------------------------------------------------------- creation
Tk2dPath* Tk2dPathCreate();
Tk2dPath* Tk2dPathLock(Tk2dPath* path);
Tk2dPath* Tk2dPathUnlock(Tk2dPath* path);
RkBool Tk2dPathDestroy(Tk2dPath* path);
Tk2dPath* Tk2dPathEmpty(Tk2dPath* path);
Tk2dPath* Tk2dPathCopy(Tk2dPath* dst, Tk2dPath* src);
Tk2dPath* Tk2dPathCreateMorphResultPath(Tk2dPath* path);
RkBool Tk2dPathSetFreeListCreateParams(RkInt32 entriesPerBlock, RkInt32 blocksInAdvance);

// ---------------------------------------------------------------- building (editable form)
Tk2dPath* Tk2dPathMoveto(Tk2dPath* path, RkReal x, RkReal y);
Tk2dPath* Tk2dPathLineto(Tk2dPath* path, RkReal x, RkReal y);
Tk2dPath* Tk2dPathRLineto(Tk2dPath* path, RkReal dx, RkReal dy);
Tk2dPath* Tk2dPathCurveto(Tk2dPath* path, RkReal x1, RkReal y1, RkReal x2, RkReal y2, RkReal x3, RkReal y3);
Tk2dPath* Tk2dPathRCurveto(Tk2dPath* path, RkReal x1, RkReal y1, RkReal x2, RkReal y2, RkReal x3, RkReal y3);
Tk2dPath* Tk2dPathClose(Tk2dPath* path);
Tk2dPath* Tk2dPathRect(Tk2dPath* path, RkReal x, RkReal y, RkReal w, RkReal h);
Tk2dPath* Tk2dPathRoundRect(Tk2dPath* path, RkReal x, RkReal y, RkReal w, RkReal h, RkReal radius);
Tk2dPath* Tk2dPathOval(Tk2dPath* path, RkReal x, RkReal y, RkReal w, RkReal h);

// ---------------------------------------------------------------- queries and changes
Tk2dPath* Tk2dPathGetBBox(Tk2dPath* path, Tk2dBBox* bbox);
Tk2dPath* Tk2dPathInset(Tk2dPath* path, RkReal inset);
Tk2dPath* Tk2dPathFlatten(Tk2dPath* path);
Tk2dPath* Tk2dPathMorph(Tk2dPath* result, Tk2dPath* source, Tk2dPath* destination, RkReal alpha);
RkBool RkV2dIsInPath(const RkV2d* point, Tk2dPath* path);


// ---------------------------------------------------------------- drawing
Tk2dPath* Tk2dPathFill(Tk2dPath* path, Tk2dBrush* brush);
// Asks the processor for the cache lines of `bytes` bytes from p, which it
// may be about to read; nothing is read or changed.
inline void tk2dPrefetch(const void* p, size_t bytes) {
    if (!p) return;
    const char* c = static_cast<const char*>(p);
    for (size_t i = 0; i < bytes; i += 64) __builtin_prefetch(c + i);
    __builtin_prefetch(c + bytes - 1);
}

// Asks the processor for the memory a fill of the path's first sub-path
// reads (its nodes and kept strip), ahead of the fill.
void Tk2dPathPrefetch(const Tk2dPath* path);
Tk2dPath* Tk2dPathStroke(Tk2dPath* path, Tk2dBrush* brush);
// Whether Tk2dPathStroke would leave every pixel of the current camera's
// target as it is (RkIm3DBoxOutside of the band's box): then it has done
// all else the stroke does (texture states) and TRUE; FALSE, with nothing
// drawn, when it may draw.
RkBool Tk2dPathStrokeOutside(Tk2dPath* path, Tk2dBrush* brush);

namespace tk2d {
// Geometry builders for shapes: `ring` is the last of a ring of flattened
// sub-paths linked through `next`. The geometry must have room for them.
// With a name, the fill sends one debug message (RkDebugSendMessage) under
// that name for each sub-path that does not fill as its outline says.
Tk2dPath* _tk2dPathFillCreateGeometry(Tk2dPath* ring, Tk2dBrush* brush, RkGeometry* geometry,
                                      RkInt32* vertexBase, RkInt32* triangleBase, const RkChar* name = nullptr);
Tk2dPath* _tk2dPathStrokeCreateGeometry(Tk2dPath* ring, Tk2dBrush* brush, RkGeometry* geometry,
                                        RkInt32* vertexBase, RkInt32* triangleBase);
}  // namespace tk2d

namespace tk2d {
// Triangulates one flattened closed sub-path (counter-clockwise, y up) into
// indices relative to its first node, three per triangle.
Tk2dPath* _tk2dPathTriangulate(Tk2dPath* subpath, RkInt32* triangleCount, RkUInt32* indices);
}  // namespace tk2d

namespace tk2d {
// ---------------------------------------------------------------- internal
Tk2dPath* _tk2dScratchPath();
Tk2dPath* _tk2dSubPathFlatten(Tk2dPath* dst, Tk2dPath* src);
RkReal* _tk2dFlatSubPathExtendBBox(Tk2dPath* subpath, RkReal* box);
Tk2dPath* _tk2dPathOptimize(Tk2dPath* path);
}  // namespace tk2d
Tk2dPath* tk2dPathDestruct(Tk2dPath* path);
namespace tk2d {
// Node access on either form: the number and the nodes of one sub-path.
RkInt32 _tk2dSubPathGetNumNodes(Tk2dPath* subpath);
Tk2dPathNode* _tk2dSubPathGetNodes(Tk2dPath* subpath);
}  // namespace tk2d

// ---------------------------------------------------------------- streams
// The caller has found the first 0x1A1 chunk.
Tk2dPath* Tk2dPathStreamRead(RkStream* stream);
namespace tk2d {
Tk2dPath* _tk2dPathStreamReadTo(Tk2dPath* path, RkStream* stream);
}  // namespace tk2d
Tk2dPath* Tk2dPathStreamWrite(Tk2dPath* path, RkStream* stream);
// Bytes the chain from this sub-path takes in a stream, chunk headers included.
RkInt32 Tk2dPathStreamGetSize(Tk2dPath* path);

namespace tk2d {
// ---------------------------------------------------------------- module
RkBool _tk2dPathOpen();
RkBool _tk2dPathClose();
RkBool _tk2dTriangulateOpen();
RkBool _tk2dTriangulateClose();
}  // namespace tk2d
RkBool Tk2dTriVertSetFreeListCreateParams(RkInt32 entriesPerBlock, RkInt32 blocksInAdvance);
RkBool Tk2dTriPolySetFreeListCreateParams(RkInt32 entriesPerBlock, RkInt32 blocksInAdvance);
