// Rendering kit: frames. No hierarchy: the world matrix is the modelling matrix.
#include "rk/rkframe.h"

#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Shared by all frames. RkNextChange increments before returning, so the first number handed out
// is 1 and a later change gets a larger one.
uint64_t g_changes = 0;
bool g_changesTrusted = true;

// Called after each change of the frame's modelling matrix.
RkFrame* changed(RkFrame* frame) {
    frame->changes = RkNextChange();
    return frame;
}

}  // namespace

uint64_t RkNextChange() { return ++g_changes; }

uint64_t RkChangesNow() { return g_changes; }

// Uses up a number even when the flag keeps its value, so a count saved from RkChangesNow before
// the call no longer matches.
void RkSetChangesTrusted(RkBool on) {
    g_changesTrusted = on != FALSE;
    RkNextChange();
}

RkBool RkChangesTrusted() { return g_changesTrusted ? TRUE : FALSE; }

RkFrame* RkFrameCreate() {
    // malloc leaves the record undefined: both matrices and the stamp must be written before the
    // frame is handed out.
    RkFrame* frame = static_cast<RkFrame*>(std::malloc(sizeof(RkFrame)));
    if (!frame) return nullptr;
    RkMatrixSetIdentity(&frame->modelling);
    RkMatrixSetIdentity(&frame->ltm);
    return changed(frame);
}

RkBool RkFrameDestroy(RkFrame* frame) {
    if (!frame) return FALSE;
    std::free(frame);
    return TRUE;
}

RkFrame* RkFrameSetIdentity(RkFrame* frame) {
    if (!frame) return nullptr;
    RkMatrixSetIdentity(&frame->modelling);
    return changed(frame);
}

RkFrame* RkFrameRotate(RkFrame* frame, const RkV3d* axis, RkReal angle, RkOpCombineType combine) {
    if (!frame) return nullptr;
    const bool done = RkMatrixRotate(&frame->modelling, axis, angle, combine);
    // Stamped whether or not the rotation succeeded. A null result can therefore come from a live
    // frame, which the caller still has to destroy.
    changed(frame);
    return done ? frame : nullptr;
}

RkFrame* RkFrameTranslate(RkFrame* frame, const RkV3d* v, RkOpCombineType combine) {
    if (!frame) return nullptr;
    const bool done = RkMatrixTranslate(&frame->modelling, v, combine);
    changed(frame);
    return done ? frame : nullptr;
}

RkFrame* RkFrameScale(RkFrame* frame, const RkV3d* v, RkOpCombineType combine) {
    if (!frame) return nullptr;
    const bool done = RkMatrixScale(&frame->modelling, v, combine);
    changed(frame);
    return done ? frame : nullptr;
}

RkFrame* RkFrameTransform(RkFrame* frame, const RkMatrix* m, RkOpCombineType combine) {
    if (!frame) return nullptr;
    const bool done = RkMatrixTransform(&frame->modelling, m, combine);
    changed(frame);
    return done ? frame : nullptr;
}

// Handing out a writable pointer counts as a change. The stamp is taken here, at the call, so
// fetch the matrix again for a later edit rather than writing through a kept pointer.
RkMatrix* RkFrameGetMatrix(RkFrame* frame) { return frame ? &changed(frame)->modelling : nullptr; }

RkFrame* RkFrameUpdateObjects(RkFrame* frame) {
    if (!frame) return nullptr;
    // Written only when it differs, 16 bytes at a time: the world matrix is
    // read on every camera update and cull test, in 16-byte pieces, and a
    // matrix just written in smaller ones makes those reads wait.
#if defined(__SSE2__)
    auto* to = reinterpret_cast<__m128i*>(&frame->ltm);
    const auto* from = reinterpret_cast<const __m128i*>(&frame->modelling);
    // Four 16-byte loads must cover the matrix exactly, with no tail.
    static_assert(sizeof(RkMatrix) == 64);
    __m128i rows[4], differ = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        rows[i] = _mm_loadu_si128(from + i);
        // XOR leaves set bits where the rows differ, and OR keeps them across all four rows.
        differ = _mm_or_si128(differ, _mm_xor_si128(rows[i], _mm_loadu_si128(to + i)));
    }
    // Each zero byte of differ gives one mask bit, so 0xFFFF means all 64 bytes match. A
    // difference in byte 5 alone gives 0xFFDF, and all rows are stored.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) != 0xFFFF)
        for (int i = 0; i < 4; ++i) _mm_storeu_si128(to + i, rows[i]);
#else
    if (std::memcmp(&frame->ltm, &frame->modelling, sizeof(RkMatrix)) != 0)
        std::memcpy(&frame->ltm, &frame->modelling, sizeof(RkMatrix));
#endif
    return frame;
}

// Copies the modelling matrix across first. A kept pointer shows later changes after the next
// update.
RkMatrix* RkFrameGetLTM(RkFrame* frame) {
    if (!frame) return nullptr;
    RkFrameUpdateObjects(frame);
    return &frame->ltm;
}
