// 2D toolkit: path chunks (one 0x1A1 chunk per sub-path, the next one nested
// at the end of the payload).
#include <cstdint>
#include <cstring>

#include "toolkit2d/tk2dglobals.h"
#include "toolkit2d/tk2dpath.h"

using namespace tk2d;

namespace {

// Three integers (version, node count, flags) and one real (inset), 4 bytes each.
constexpr RkUInt32 kHeaderSize = 16;
constexpr RkInt32 kNodeInts = sizeof(Tk2dPathNode) / sizeof(RkInt32);
// Nodes are read in runs, so that a corrupt count fails on the short read
// instead of asking for a huge block up front.
constexpr RkInt32 kRun = 256;

// Reads the nodes into a new array and hands it to sub only when all have arrived. On failure the
// array is freed and sub is unchanged.
bool readNodes(RkStream* stream, Tk2dPath* sub, RkInt32 count) {
    Tk2dPathNode* array = nullptr;
    RkInt32 capacity = 0;
    RkInt32 done = 0;
    RkInt32 words[kRun * kNodeInts];
    while (done < count) {
        RkInt32 run = count - done < kRun ? count - done : kRun;
        if (done + run > capacity) {
            // Capacity doubles but stops at count: for 600 nodes it goes 256, 512, 600. The wider
            // type keeps the doubling from overflowing.
            int64_t grown = capacity == 0 ? run : int64_t(capacity) * 2;
            if (grown > count) grown = count;
            if (grown < done + run) grown = done + run;
            auto* bigger = static_cast<Tk2dPathNode*>(
                RkRealloc(array, sizeof(Tk2dPathNode) * static_cast<size_t>(grown), tk2dPLUGINID));
            if (!bigger) {
                // A failed reallocation leaves the old block allocated, so it must be freed here.
                RkFree(array);
                return false;
            }
            array = bigger;
            capacity = static_cast<RkInt32>(grown);
        }
        if (!RkStreamReadInt32(stream, words, static_cast<RkUInt32>(run * sizeof(Tk2dPathNode)))) {
            RkFree(array);
            return false;
        }
        // The reals pass through the integer reader as plain 32-bit words; copying the bytes
        // restores their values.
        std::memcpy(array + done, words, run * sizeof(Tk2dPathNode));
        done += run;
    }
    // The old pointer is overwritten, so sub's earlier nodes must already be released. A count of
    // 0 stores a null array.
    sub->nodes.array = array;
    sub->count = count;
    return true;
}

}  // namespace

// Expects the stream just past the header of the first path chunk. The result is in array form, so
// lock it before building on it.
Tk2dPath* tk2d::_tk2dPathStreamReadTo(Tk2dPath* path, RkStream* stream) {
    if (!path || !stream) return nullptr;
    tk2dPathDestruct(path);
    Tk2dPath* sub = path;
    for (;;) {
        RkInt32 head[3];
        RkReal inset;
        if (!RkStreamReadInt32(stream, head, sizeof head) || !RkStreamReadReal(stream, &inset, sizeof inset)) {
            break;
        }
        RkInt32 version = head[0];
        RkInt32 count = head[1];
        RkUInt32 flags = static_cast<RkUInt32>(head[2]);
        if (version != 1 || count < 0) break;
        // Any later failure leads to the cleanup below the loop, so fields may be filled in as
        // they arrive.
        sub->closed = (flags & tk2dPATHFLAGCLOSED) ? 1 : 0;
        sub->flat = (flags & tk2dPATHFLAGFLAT) ? 1 : 0;
        sub->inset = inset;
        if (!readNodes(stream, sub, count)) break;
        if (!(flags & tk2dPATHFLAGNEXT)) return path;
        // The next sub-path's chunk starts right after these nodes, so the search carries on from
        // the current position.
        if (!RkStreamFindChunk(stream, tk2dPATHCHUNK, nullptr, nullptr)) break;
        Tk2dPath* next = Tk2dPathCreate();
        if (!next) break;
        // A new path comes with an empty list. This drops it, so that readNodes can store an array
        // without losing the list.
        tk2dPathDestruct(next);
        next->tail = path;
        // Linked before it is filled, so that the cleanup on failure frees it with the rest of the
        // chain.
        sub->next = next;
        sub = next;
    }
    // Nothing half-read is kept.
    tk2dPathDestruct(path);
    return nullptr;
}

// Allocates a path and fills it from the stream; a failed read frees the record as well.
Tk2dPath* Tk2dPathStreamRead(RkStream* stream) {
    Tk2dPath* path = Tk2dPathCreate();
    if (!path) return nullptr;
    if (!_tk2dPathStreamReadTo(path, stream)) {
        Tk2dPathDestroy(path);
        return nullptr;
    }
    return path;
}

// Counts this sub-path and all after it, each with its own chunk header. Two sub-paths of 4 and 2
// nodes take two chunk headers, two 16-byte heads and 6 nodes.
RkInt32 Tk2dPathStreamGetSize(Tk2dPath* path) {
    RkInt32 size = 0;
    for (Tk2dPath* sub = path; sub; sub = sub->next) {
        size += static_cast<RkInt32>(rkCHUNKHEADERSIZE + kHeaderSize) +
                static_cast<RkInt32>(sizeof(Tk2dPathNode)) * _tk2dSubPathGetNumNodes(sub);
    }
    return size;
}

// Accepts both storage forms. A failed write returns null and leaves what was already written in
// the stream.
Tk2dPath* Tk2dPathStreamWrite(Tk2dPath* path, RkStream* stream) {
    if (!path || !stream) return nullptr;
    for (Tk2dPath* sub = path; sub; sub = sub->next) {
        // Later chunks are nested in this one, so its payload covers them too; only its own header
        // is taken off.
        RkInt32 payload = Tk2dPathStreamGetSize(sub) - static_cast<RkInt32>(rkCHUNKHEADERSIZE);
        if (!rk::_rkStreamWriteVersionedChunkHeader(stream, tk2dPATHCHUNK, payload, tk2dSTREAMVERSION,
                                                tk2dSTREAMBUILD)) {
            return nullptr;
        }
        RkInt32 count = _tk2dSubPathGetNumNodes(sub);
        // The reader looks for another chunk only if the next flag is set, so the flag must agree
        // with the chain.
        RkUInt32 flags = (sub->closed == 1 ? tk2dPATHFLAGCLOSED : 0) | (sub->flat == 1 ? tk2dPATHFLAGFLAT : 0) |
                         (sub->next ? tk2dPATHFLAGNEXT : 0);
        RkInt32 head[3] = {1, count, static_cast<RkInt32>(flags)};
        if (!RkStreamWriteInt32(stream, head, sizeof head) ||
            !RkStreamWriteReal(stream, &sub->inset, sizeof sub->inset)) {
            return nullptr;
        }
        const Tk2dPathNode* nodes = _tk2dSubPathGetNodes(sub);
        RkInt32 words[kRun * kNodeInts];
        for (RkInt32 done = 0; done < count;) {
            RkInt32 run = count - done < kRun ? count - done : kRun;
            // Nodes are staged through a buffer of integers, mirroring readNodes, so both sides
            // treat the data as the same 32-bit words.
            std::memcpy(words, nodes + done, run * sizeof(Tk2dPathNode));
            if (!RkStreamWriteInt32(stream, words, static_cast<RkUInt32>(run * sizeof(Tk2dPathNode)))) {
                return nullptr;
            }
            done += run;
        }
    }
    return path;
}
