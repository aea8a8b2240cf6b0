// 2D toolkit: node helpers shared by the path sources.
#pragma once

#include "toolkit2d/tk2dpath.h"

// Normal at a join of two segments with normals a (incoming) and b (outgoing).
RkV2d tk2dMiter(RkV2d a, RkV2d b);
// Appends a copy of node to an editable sub-path.
Tk2dPathNode* tk2dSubPathAppend(Tk2dPath* sub, const Tk2dPathNode* node);
// Appends a node after the last one with its normal and distance; with join the
// previous node's normal becomes the miter. An empty sub-path gets a move.
Tk2dPathNode* tk2dSubPathAppendSegment(Tk2dPath* sub, RkInt32 type, RkReal x, RkReal y, bool join);
// Closes an editable sub-path.
void tk2dSubPathClose(Tk2dPath* sub);
// Frees the strip a fill kept for the sub-path.
void tk2dFillStripFree(Tk2dPath* sub);
// The strip the sub-path's last fill drew, when it was made of the sub-path
// as it is, `brush` as it is and the layer depth z: its vertex count, and its
// vertices in *vertices; else 0.
RkInt32 tk2dFillStripKept(Tk2dPath* sub, const Tk2dBrush* brush, RkReal z, const RkIm3DVertex** vertices);
// The strip a fill of the flat, closed sub-path draws with the brush at
// layer depth z, made without drawing into `vertices` (room for `room`);
// how many, 0 when it is not one strip that fits.
RkInt32 tk2dFillStripMake(Tk2dPath* sub, const Tk2dBrush* brush, RkReal z, RkIm3DVertex* vertices, RkInt32 room);
