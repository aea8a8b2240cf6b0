// 2D toolkit: record pools, animations and their time lines.
#include <cstring>

#include "toolkit2d/tk2danim.h"
#include "toolkit2d/tk2dreel.h"

using namespace tk2d;

namespace {

// Keeps the record pools of the 2D animation module and plays time lines of key-frame lists. An
// animation holds an array of timed entries and a cursor, prev and next, that sits between two of
// them; moving in time or by index goes through single steps that hand each entry passed to
// Tk2dKeyFrameListAdvance. Tk2dAnimTimeUpdate then applies the upcoming list, blended if asked.
// Running past either end clamps the time and calls one module-wide callback, which may loop.
// Tk2dAnimOpen must come before any record is allocated.
constexpr RkUInt32 kHint = tk2dPLUGINID;

// pools is indexed by Tk2dAnimPool. The sizes and the callback can be set while the module is
// closed, and closing does not reset them.
struct AnimModule {
    RkFreeList* pools[tk2dPOOLCOUNT];
    RkBool open;
    RkInt32 blockSize;
    RkInt32 preallocBlocks;
    Tk2dAnimOnEndReachedCallBack onEndReached;
};

AnimModule gAnim = {{}, FALSE, 20, 1, nullptr};

// A new pool needs a case here, since Tk2dAnimOpen asks for the size of each value below
// tk2dPOOLCOUNT and would otherwise get 0.
RkInt32 recordSize(Tk2dAnimPool pool) {
    switch (pool) {
        case tk2dPOOLANIM: return sizeof(Tk2dAnim);
        case tk2dPOOLBUTTON: return sizeof(Tk2dButton);
        case tk2dPOOLREEL: return sizeof(Tk2dReel);
        case tk2dPOOLSTRINGLABEL: return sizeof(Tk2dStringLabel);
        case tk2dPOOLMESSAGE: return sizeof(Tk2dMessage);
        case tk2dPOOLMESSAGEQUEUE: return sizeof(Tk2dMessageQueue);
        case tk2dPOOLOBJECTUPDATE: return sizeof(Tk2dAnimObjectUpdate);
        case tk2dPOOLKEYFRAMELIST: return sizeof(Tk2dKeyFrameList);
        case tk2dPOOLPROPS: return sizeof(Tk2dAnimProps);
        case tk2dPOOLCELLIST: return sizeof(Tk2dCelList);
        case tk2dPOOLCEL: return sizeof(Tk2dCel);
        default: return 0;
    }
}

// A negative position gives null, so the cursor value -1 can be passed in directly. The pointer
// should not be kept while entries are added, as the array may move.
Tk2dAnimEntry* entryAt(Tk2dAnim* anim, RkInt32 i) {
    if (!anim->entries || i < 0) return nullptr;
    return static_cast<Tk2dAnimEntry*>(rk::_rkSListGetEntry(anim->entries, i));
}

RkInt32 entryCount(const Tk2dAnim* anim) { return anim->entries ? rk::_rkSListGetNumEntries(anim->entries) : 0; }

// With null props the list is not advanced, although the caller's cursor still moves.
void advanceEntry(Tk2dAnim* anim, Tk2dAnimProps* props, RkInt32 i) {
    Tk2dAnimEntry* e = entryAt(anim, i);
    if (e && e->list && props) Tk2dKeyFrameListAdvance(e->list, props);
}

// Steps once forward (+1) or backward (-1); false when there was nowhere to go.
bool stepOnce(Tk2dAnim* anim, Tk2dAnimProps* props, RkInt32 direction) {
    // With three entries and the cursor at prev -1, next 0, three forward steps give (0,1), (1,2)
    // and (2,-1), and a fourth returns false. One step back from there gives (1,2).
    RkInt32 n = entryCount(anim);
    if (direction > 0) {
        if (anim->next < 0 || anim->next >= n) return false;
        RkInt32 i = anim->next;
        anim->currentTime = entryAt(anim, i)->time;
        advanceEntry(anim, props, i);
        anim->prev = i;
        anim->next = i + 1 < n ? i + 1 : -1;
        return true;
    }
    if (anim->prev < 0 || anim->prev >= n) return false;
    RkInt32 i = anim->prev;
    // A backward step lands on the time of the entry it crosses, which then becomes next.
    anim->currentTime = entryAt(anim, i)->time;
    advanceEntry(anim, props, i);
    anim->next = i;
    anim->prev = i - 1;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- module

RkBool Tk2dAnimOpen() {
    if (gAnim.open) return TRUE;
    for (RkInt32 p = 0; p < tk2dPOOLCOUNT; p++) {
        gAnim.pools[p] = RkFreeListCreateAndPreallocateSpace(recordSize(static_cast<Tk2dAnimPool>(p)),
                                                             gAnim.blockSize, 4, gAnim.preallocBlocks, nullptr,
                                                             kHint);
        // Opening is all or nothing: the pools made so far are destroyed, so a later call starts
        // afresh.
        if (!gAnim.pools[p]) {
            for (RkInt32 q = 0; q < p; q++) {
                RkFreeListDestroy(gAnim.pools[q]);
                gAnim.pools[q] = nullptr;
            }
            return FALSE;
        }
    }
    gAnim.open = TRUE;
    return TRUE;
}

RkBool Tk2dAnimClose() {
    if (!gAnim.open) return TRUE;
    for (RkInt32 p = 0; p < tk2dPOOLCOUNT; p++) {
        RkFreeListDestroy(gAnim.pools[p]);
        gAnim.pools[p] = nullptr;
    }
    gAnim.open = FALSE;
    return TRUE;
}

RkBool Tk2dAnimIsOpen() { return gAnim.open; }

// Rejects a block size below 1 or a negative preallocation. Accepted values are used at the next
// Tk2dAnimOpen; pools already open keep theirs.
RkBool Tk2dAnimSetFreeListCreateParams(RkInt32 blockSize, RkInt32 preallocBlocks) {
    if (blockSize <= 0 || preallocBlocks < 0) return FALSE;
    gAnim.blockSize = blockSize;
    gAnim.preallocBlocks = preallocBlocks;
    return TRUE;
}

void* tk2d::_tk2dAnimPoolAlloc(Tk2dAnimPool pool) {
    if (!gAnim.open || pool < 0 || pool >= tk2dPOOLCOUNT) return nullptr;
    return RkFreeListAlloc(gAnim.pools[pool], kHint);
}

// Does nothing once the module is closed, because the record went away with its pool.
void tk2d::_tk2dAnimPoolFree(Tk2dAnimPool pool, void* record) {
    if (!record || !gAnim.open || pool < 0 || pool >= tk2dPOOLCOUNT) return;
    RkFreeListFree(gAnim.pools[pool], record);
}

RkInt32 tk2d::_tk2dAnimPoolGetNumUsed(Tk2dAnimPool pool) {
    if (!gAnim.open || pool < 0 || pool >= tk2dPOOLCOUNT) return 0;
    return RkFreeListGetNumUsed(gAnim.pools[pool]);
}

// ---------------------------------------------------------------- life

Tk2dAnim* tk2d::_tk2dAnimInit(Tk2dAnim* anim) {
    if (!anim) return nullptr;
    anim->entries = rk::_rkSListCreate(sizeof(Tk2dAnimEntry), kHint);
    if (!anim->entries) return nullptr;
    anim->deltaTimeScale = 1.0f;
    anim->currentTime = 0.0f;
    anim->flags = tk2dANIMFLAGLOCKED;
    anim->prev = -1;
    anim->next = -1;
    anim->last = -1;
    return anim;
}

Tk2dAnim* Tk2dAnimCreate() {
    auto* anim = static_cast<Tk2dAnim*>(_tk2dAnimPoolAlloc(tk2dPOOLANIM));
    if (!anim) return nullptr;
    if (!_tk2dAnimInit(anim)) {
        _tk2dAnimPoolFree(tk2dPOOLANIM, anim);
        return nullptr;
    }
    return anim;
}

// Releases the contents but not the record itself. The lists go before the array, since the array
// holds the pointers to them. Clearing entries lets a second call find nothing to free.
RkBool tk2d::_tk2dAnimDestruct(Tk2dAnim* anim) {
    if (!anim) return FALSE;
    RkInt32 n = entryCount(anim);
    for (RkInt32 i = 0; i < n; i++) Tk2dKeyFrameListDestroy(entryAt(anim, i)->list);
    if (anim->entries) rk::_rkSListDestroy(anim->entries);
    anim->entries = nullptr;
    anim->prev = anim->next = anim->last = -1;
    return TRUE;
}

RkBool Tk2dAnimDestroy(Tk2dAnim* anim, Tk2dAnimProps* /*props*/) {
    if (!anim) return FALSE;
    _tk2dAnimDestruct(anim);
    _tk2dAnimPoolFree(tk2dPOOLANIM, anim);
    return TRUE;
}

Tk2dAnim* Tk2dAnimSetDeltaTimeScale(Tk2dAnim* anim, RkReal scale) {
    if (!anim) return nullptr;
    anim->deltaTimeScale = scale;
    return anim;
}

// On success the animation owns the list; on a null return the caller still does. Entries are
// appended, not sorted, so add them in rising time order: the stepping code relies on it.
Tk2dAnim* Tk2dAnimAddKeyFrameList(Tk2dAnim* anim, Tk2dKeyFrameList* list, RkReal time) {
    if (!anim || !list || !anim->entries) return nullptr;
    auto* e = static_cast<Tk2dAnimEntry*>(rk::_rkSListGetNewEntry(anim->entries, kHint));
    if (!e) return nullptr;
    e->time = time;
    e->list = list;
    RkInt32 index = entryCount(anim) - 1;
    // After init next is -1, from which no forward step is possible. Pointing it at the first
    // entry lets a newly filled time line play without a reset.
    anim->next = 0;
    Tk2dAnimEntry* last = entryAt(anim, anim->last);
    // Tracks the entry with the greatest time, the earlier one on a tie. Tk2dAnimReset takes the
    // final position instead; the two agree when times strictly rise.
    if (!last || last->time < time) anim->last = index;
    return anim;
}

Tk2dAnim* Tk2dAnimLock(Tk2dAnim* anim, Tk2dAnimProps* props) {
    if (!anim) return nullptr;
    RkInt32 n = entryCount(anim);
    for (RkInt32 i = 0; i < n; i++) {
        Tk2dKeyFrameList* list = entryAt(anim, i)->list;
        // A failure stops the loop with earlier lists already locked and the animation's flag
        // unchanged. Lists marked as locked are skipped.
        if (list && !list->locked && !Tk2dKeyFrameListLock(list, props)) return nullptr;
    }
    anim->flags |= tk2dANIMFLAGLOCKED;
    return anim;
}

Tk2dAnim* Tk2dAnimUnlock(Tk2dAnim* anim, Tk2dAnimProps* props) {
    if (!anim) return nullptr;
    RkInt32 n = entryCount(anim);
    for (RkInt32 i = 0; i < n; i++) {
        Tk2dKeyFrameList* list = entryAt(anim, i)->list;
        if (list && list->locked && !Tk2dKeyFrameListUnlock(list, props)) return nullptr;
    }
    // Cleared only after the whole loop has succeeded; a failure part way leaves the flag set.
    anim->flags &= ~tk2dANIMFLAGLOCKED;
    return anim;
}

// ---------------------------------------------------------------- moving in time

Tk2dAnim* Tk2dAnimReset(Tk2dAnim* anim, Tk2dAnimProps* props) {
    if (!anim) return nullptr;
    anim->currentTime = 0.0f;
    RkInt32 n = entryCount(anim);
    if (n > 0) {
        anim->prev = -1;
        anim->next = 0;
        anim->last = n - 1;
        // The first list is advanced, but the cursor stays in front of it, so the next forward
        // step passes entry 0 again.
        advanceEntry(anim, props, 0);
    } else {
        anim->prev = anim->next = anim->last = -1;
    }
    return anim;
}

// Steps beyond either end are dropped: with three entries after a reset, a request for 5 stops at
// prev 2, next -1.
Tk2dAnim* Tk2dAnimAddDeltaFrameIndex(Tk2dAnim* anim, Tk2dAnimProps* props, RkInt32 steps) {
    if (!anim) return nullptr;
    while (steps > 0 && stepOnce(anim, props, 1)) steps--;
    while (steps < 0 && stepOnce(anim, props, -1)) steps++;
    return anim;
}

Tk2dAnim* Tk2dAnimGotoKeyFrameListByTime(Tk2dAnim* anim, Tk2dAnimProps* props, RkReal time) {
    if (!anim) return nullptr;
    // An unchanged time does nothing at all, so a key at exactly time 0 is not passed by going to
    // 0 straight after a reset.
    if (time == anim->currentTime) return anim;
    RkInt32 direction = time > anim->currentTime ? 1 : -1;
    RkReal scale = anim->deltaTimeScale;
    bool clamped = false;
    RkReal overshoot = 0.0f;
    Tk2dAnimEntry* last = entryAt(anim, anim->last);
    if (time < 0.0f) {
        // Dividing by the scale turns the excess back into the caller's delta units. With scale 2
        // and a last key at 10, going to 11 gives an overshoot of 0.5. A zero scale gives 0
        // instead of a division by zero.
        overshoot = scale != 0.0f ? time / scale : 0.0f;
        time = 0.0f;
        clamped = true;
    } else if (last && time > last->time) {
        overshoot = scale != 0.0f ? (time - last->time) / scale : 0.0f;
        time = last->time;
        clamped = true;
    }
    for (;;) {
        Tk2dAnimEntry* next = entryAt(anim, anim->next);
        Tk2dAnimEntry* prev = entryAt(anim, anim->prev);
        // A key exactly at the target time counts as passed. With rising times the loop ends with
        // prev at or before the target and next after it: for keys 0, 1, 2 and time 1.5, prev is 1
        // and next is 2.
        bool behind = next && next->time <= time;
        bool ahead = prev && prev->time > time;
        if (!behind && !ahead) break;
        // Key times out of order can ask for a step that goes nowhere.
        if (!stepOnce(anim, props, direction)) break;
    }
    // Each step left currentTime on a key's time, so the real target is written after the loop.
    anim->currentTime = time;
    // Must stay last: the callback may move the animation itself, and anything written afterwards
    // would undo that. Landing exactly on the last key does not trigger it.
    if (clamped && gAnim.onEndReached) gAnim.onEndReached(anim, props, overshoot);
    return anim;
}

// The delta is scaled here, once; the overshoot passed to the callback has that scale removed
// again.
Tk2dAnim* Tk2dAnimAddDeltaTime(Tk2dAnim* anim, Tk2dAnimProps* props, RkReal delta) {
    if (!anim) return nullptr;
    return Tk2dAnimGotoKeyFrameListByTime(anim, props, anim->currentTime + delta * anim->deltaTimeScale);
}

Tk2dAnim* Tk2dAnimGotoKeyFrameListByIndex(Tk2dAnim* anim, Tk2dAnimProps* props, RkInt32 index) {
    if (!anim) return nullptr;
    // Going back rewinds and replays from the start instead of stepping backward. From prev 4 to
    // index 2, the reset and one step give prev 0, then two more steps give prev 2.
    if (anim->prev >= 0 && index < anim->prev) {
        Tk2dAnimReset(anim, props);
        Tk2dAnimAddDeltaFrameIndex(anim, props, 1);
    }
    RkInt32 steps = anim->prev >= 0 ? index - anim->prev : index;
    return Tk2dAnimAddDeltaFrameIndex(anim, props, steps);
}

// Applies the list at next, or the last one when the cursor is past the end. Returns null for an
// empty time line or when applying fails.
Tk2dAnim* Tk2dAnimTimeUpdate(Tk2dAnim* anim, Tk2dAnimProps* props) {
    if (!anim || entryCount(anim) == 0) return nullptr;
    Tk2dAnimEntry* prev = entryAt(anim, anim->prev);
    Tk2dAnimEntry* next = entryAt(anim, anim->next);
    RkReal alpha = 0.0f;
    if ((anim->flags & tk2dANIMFLAGINTERPOLATE) && prev && next) {
        RkReal span = next->time - prev->time;
        // The fraction of the way from prev to next: keys at 1 and 3 with the time at 1.5 give
        // 0.25. Two keys at the same time keep alpha at 0 and avoid a division by zero.
        if (span > 0.0f) alpha = (anim->currentTime - prev->time) / span;
    }
    Tk2dAnimEntry* target = next ? next : entryAt(anim, anim->last);
    if (!target) return nullptr;
    if (!next) alpha = 0.0f;
    return Tk2dKeyFrameListApply(target->list, props, alpha) ? anim : nullptr;
}

Tk2dAnim* Tk2dAnimForAllKeyFrameLists(Tk2dAnim* anim, Tk2dAnimKeyFrameListCallBack callback, Tk2dAnimProps* props,
                                      void* data) {
    if (!anim || !callback) return nullptr;
    // The count is taken once, so entries added by the callback are not visited. Its return value
    // is ignored.
    RkInt32 n = entryCount(anim);
    for (RkInt32 i = 0; i < n; i++) {
        Tk2dAnimEntry* e = entryAt(anim, i);
        callback(anim, props, e->list, e->time, data);
    }
    return anim;
}

// ---------------------------------------------------------------- queries

RkInt32 Tk2dAnimGetNumberOfKeyFrames(const Tk2dAnim* anim) { return anim ? entryCount(anim) : 0; }

Tk2dAnimEntry* tk2d::_tk2dAnimGetEntry(Tk2dAnim* anim, RkInt32 index) { return anim ? entryAt(anim, index) : nullptr; }

Tk2dKeyFrameList* Tk2dAnimGetKeyFrameListByIndex(Tk2dAnim* anim, RkInt32 index) {
    Tk2dAnimEntry* e = _tk2dAnimGetEntry(anim, index);
    return e ? e->list : nullptr;
}

RkReal Tk2dAnimGetCurrentTime(const Tk2dAnim* anim) { return anim ? anim->currentTime : 0.0f; }

RkReal Tk2dAnimGetFinalKeyFrameListTime(Tk2dAnim* anim) {
    Tk2dAnimEntry* e = _tk2dAnimGetEntry(anim, anim ? anim->last : -1);
    return e ? e->time : 0.0f;
}

RkInt32 Tk2dAnimGetPrevFrameIndex(const Tk2dAnim* anim) { return anim && anim->prev >= 0 ? anim->prev : -1; }

RkReal Tk2dAnimGetPrevFrameTime(Tk2dAnim* anim) {
    Tk2dAnimEntry* e = _tk2dAnimGetEntry(anim, anim ? anim->prev : -1);
    return e ? e->time : 0.0f;
}

// With no next entry the result is the entry count, one past the end, whereas
// Tk2dAnimGetPrevFrameIndex reports -1 for no previous entry.
RkInt32 Tk2dAnimGetNextFrameIndex(const Tk2dAnim* anim) {
    if (!anim) return 0;
    return anim->next >= 0 ? anim->next : entryCount(anim);
}

RkReal Tk2dAnimGetNextFrameTime(Tk2dAnim* anim) {
    if (!anim) return 0.0f;
    Tk2dAnimEntry* e = entryAt(anim, anim->next);
    // Past the end there is no next entry, so the final key's time stands in for it.
    return e ? e->time : Tk2dAnimGetFinalKeyFrameListTime(anim);
}

RkBool Tk2dAnimIsInterpolated(const Tk2dAnim* anim) {
    return anim && (anim->flags & tk2dANIMFLAGINTERPOLATE) ? TRUE : FALSE;
}

Tk2dAnim* Tk2dAnimSetInterpolate(Tk2dAnim* anim, RkBool interpolate) {
    if (!anim) return nullptr;
    if (interpolate) {
        anim->flags |= tk2dANIMFLAGINTERPOLATE;
    } else {
        anim->flags &= ~tk2dANIMFLAGINTERPOLATE;
    }
    return anim;
}

// ---------------------------------------------------------------- end of the time line

Tk2dAnimOnEndReachedCallBack Tk2dAnimSetOnEndReachedCallBack(Tk2dAnimOnEndReachedCallBack callback) {
    Tk2dAnimOnEndReachedCallBack previous = gAnim.onEndReached;
    gAnim.onEndReached = callback;
    return previous;
}

Tk2dAnimOnEndReachedCallBack Tk2dAnimGetOnEndReachedCallBack() { return gAnim.onEndReached; }

// Restarts the animation and plays the excess from time 0; an overshoot of zero or less leaves it
// where it was clamped.
Tk2dAnim* Tk2dAnimOnEndReachedCallBackLoop(Tk2dAnim* anim, Tk2dAnimProps* props, RkReal overshoot) {
    if (!anim) return nullptr;
    if (overshoot > 0.0f) {
        Tk2dAnimReset(anim, props);
        // If the excess is longer than the time line, the end is reached again and this callback,
        // when installed, runs nested once per lap. With a final time of 2 and scale 1, going to 5
        // leaves 3, then 1, and stops at 1. A final time of 0 would never use up the excess, hence
        // the test.
        if (Tk2dAnimGetFinalKeyFrameListTime(anim) > 0.0f) Tk2dAnimAddDeltaTime(anim, props, overshoot);
    }
    return anim;
}

// Nothing to do, since the time was already clamped before the call.
Tk2dAnim* Tk2dAnimOnEndReachedCallBackStop(Tk2dAnim* anim, Tk2dAnimProps* /*props*/, RkReal /*overshoot*/) {
    return anim;
}

// ---------------------------------------------------------------- copy

Tk2dAnim* tk2d::_tk2dAnimCopyTo(Tk2dAnim* dst, Tk2dAnim* src, Tk2dAnimProps* props) {
    if (!dst || !src) return nullptr;
    RkMemory written = {nullptr, 0};
    RkStream* out = RkStreamOpen(rkSTREAMMEMORY, rkSTREAMWRITE, &written);
    if (!out) return nullptr;
    bool ok = Tk2dAnimStreamWrite(src, out, props) != nullptr;
    RkMemory block = {nullptr, 0};
    // Closed even after a failed write, because this call hands over the memory block that has to
    // be freed below.
    RkStreamClose(out, &block);
    if (ok) {
        RkStream* in = RkStreamOpen(rkSTREAMMEMORY, rkSTREAMREAD, &block);
        RkChunkHeaderInfo info;
        // _tk2dAnimStreamReadTo expects the payload, so the chunk header is consumed first.
        ok = in && RkStreamReadChunkHeaderInfo(in, &info) && _tk2dAnimStreamReadTo(dst, in);
        if (in) RkStreamClose(in, nullptr);
    }
    // The reading stream works on this block, so it is freed only after that stream is closed.
    RkFree(block.start);
    return ok ? dst : nullptr;
}

Tk2dAnim* Tk2dAnimCopy(Tk2dAnim* anim, Tk2dAnimProps* props) {
    if (!anim) return nullptr;
    Tk2dAnim* copy = Tk2dAnimCreate();
    if (!copy) return nullptr;
    // A failed copy may have filled part of the new animation, so it is destroyed together with
    // its contents.
    if (!_tk2dAnimCopyTo(copy, anim, props)) {
        Tk2dAnimDestroy(copy, props);
        return nullptr;
    }
    return copy;
}
