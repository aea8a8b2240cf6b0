// Rendering kit: immediate-mode draws that repeat, drawn from what they
// computed last time.
//
// A replay belongs to one drawable that is drawn the same way frame after
// frame. Between RkIm3DReplayBegin and RkIm3DReplayEnd, the n-th
// RkIm3DRenderIndexedPrimitive is compared with the n-th of the replay's
// last scope: when everything the rasteriser computes its pixels from is the
// same (the transformed vertices, the indices, the render states, the
// texture raster, the camera's near plane and target size), the source
// colours and depths it computed then are kept and blended again, depth
// test and write included, against what the target holds now. The pixels
// are those of drawing again in every case.
#pragma once

#include <cstdint>

#include "rk/rkcore.h"

struct RkIm3DReplay;

// Null when memory runs out.
RkIm3DReplay* RkIm3DReplayCreate();
// Ends its scope when open. FALSE for null.
RkBool RkIm3DReplayDestroy(RkIm3DReplay* replay);
// Opens the replay's scope on the calling thread (ending any other there).
// Null (nothing opened) for null, and while replays are off.
RkIm3DReplay* RkIm3DReplayBegin(RkIm3DReplay* replay);
// Closes the scope; what the scope's draws did not reach is forgotten. Null
// when the replay's scope is not open on this thread.
RkIm3DReplay* RkIm3DReplayEnd(RkIm3DReplay* replay);
// How many scopes of the replay have opened (0 for null): a drawable that
// finds the number it took in its last scope, plus one, knows the replay
// holds what that scope gave it.
uint64_t RkIm3DReplayScopes(const RkIm3DReplay* replay);

// For tests: FALSE turns replays off (no scope opens, every draw is drawn
// plainly, the replays keep what they hold), the reference they are checked
// against; TRUE, as at start, on again.
void RkIm3DReplaySetEnabled(RkBool enabled);
