// Rendering kit: frames (a modelling matrix; no hierarchy).
#pragma once

#include "rk/rkmath.h"

struct RkFrame {
    RkMatrix modelling;  // written by the functions below (or through RkFrameGetMatrix)
    RkMatrix ltm;        // world matrix, recomputed on read
    uint64_t changes;    // RkFrameChanges
};

RkFrame* RkFrameCreate();
RkBool RkFrameDestroy(RkFrame* frame);
RkFrame* RkFrameSetIdentity(RkFrame* frame);
RkFrame* RkFrameRotate(RkFrame* frame, const RkV3d* axis, RkReal angleDegrees, RkOpCombineType combine);
RkFrame* RkFrameTranslate(RkFrame* frame, const RkV3d* v, RkOpCombineType combine);
RkFrame* RkFrameScale(RkFrame* frame, const RkV3d* v, RkOpCombineType combine);
RkFrame* RkFrameTransform(RkFrame* frame, const RkMatrix* m, RkOpCombineType combine);
// The modelling matrix (live: its caller writes it before returning to
// the script; handing it out counts as a change).
RkMatrix* RkFrameGetMatrix(RkFrame* frame);
// Brings the world matrix up to date.
RkFrame* RkFrameUpdateObjects(RkFrame* frame);
// The world matrix, recomputed from the modelling matrix.
RkMatrix* RkFrameGetLTM(RkFrame* frame);

// A number of the frame's modelling matrix, unique among all frames made:
// it changes with every change of the matrix (0: no frame).
inline uint64_t RkFrameChanges(const RkFrame* frame) { return frame ? frame->changes : 0; }

// Change numbers (frames', cameras', the 2D toolkit's transform) taken as
// the word that what they number is unchanged (the default), or the state
// compared bit by bit each time.
void RkSetChangesTrusted(RkBool on);
RkBool RkChangesTrusted();
// A number no change has had yet.
uint64_t RkNextChange();
// The last change number given (RkNextChange).
uint64_t RkChangesNow();
