// Rendering kit: errors, debug messages, memory, free lists and growable lists.
#include "rk/rkcore.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// ---------------------------------------------------------------- errors

namespace {
// A new RkErrorSet replaces what is here, so just the latest code survives.
RkError g_lastError = {0, 0};
RkDebugHandler g_debugHandler = nullptr;
}  // namespace

RkError* RkErrorSet(RkError* code) {
    if (code) g_lastError = *code;
    return code;
}

// Reading leaves the slot as it is: the same error comes back until RkErrorSet replaces it or
// RkErrorClear zeroes it.
RkError* RkErrorGet(RkError* code) {
    if (code) *code = g_lastError;
    return code;
}

void RkErrorClear() { g_lastError = {0, 0}; }

// The old handler is returned so that a caller can put it back later; null switches messages off.
RkDebugHandler RkDebugSetHandler(RkDebugHandler handler) {
    RkDebugHandler old = g_debugHandler;
    g_debugHandler = handler;
    return old;
}

void RkDebugSendMessage(RkDebugType type, const RkChar* source, const RkChar* message) {
    if (!g_debugHandler) return;
    // snprintf cuts the joined text to 511 characters and a terminator. The buffer is gone after
    // the call, so a handler that keeps the text must copy it.
    char text[512];
    std::snprintf(text, sizeof text, "%s: %s", source ? source : "", message ? message : "");
    g_debugHandler(type, text);
}

// ---------------------------------------------------------------- memory

void* RkMalloc(size_t size, RkUInt32) { return std::malloc(size ? size : 1); }

void* RkCalloc(size_t count, size_t size, RkUInt32) {
    if (count == 0 || size == 0) return std::calloc(1, 1);
    return std::calloc(count, size);
}

// A realloc to size 0 may free the block and return null, which would look like a failure; 1 byte
// avoids that.
void* RkRealloc(void* block, size_t size, RkUInt32) { return std::realloc(block, size ? size : 1); }

void RkFree(void* block) { std::free(block); }

// ---------------------------------------------------------------- free lists

struct RkFreeList {
    size_t entrySize;     // rounded up to the alignment
    size_t alignment;
    RkInt32 entriesPerBlock;
    // Owns the memory; the pointers in `free` point into these blocks.
    std::vector<void*> blocks;
    std::vector<void*> free;  // records ready for use
    RkInt32 used;
};

namespace {
// Both vectors get their room before any record is pushed, so a failure leaves the list with the
// records it had.
bool addBlock(RkFreeList* list) {
    size_t bytes = list->entrySize * (size_t)list->entriesPerBlock;
    void* block = std::aligned_alloc(list->alignment, bytes);
    if (!block) return false;
    try {
        list->blocks.push_back(block);
        // Room for every record of every block (3 blocks of 64: 192), so neither the pushes below
        // nor RkFreeListFree has to grow the vector.
        list->free.reserve(list->blocks.size() * (size_t)list->entriesPerBlock);
    } catch (const std::bad_alloc&) {
        // The block is last in `blocks` if reserve threw; if push_back threw, it was never added.
        if (!list->blocks.empty() && list->blocks.back() == block) list->blocks.pop_back();
        std::free(block);
        return false;
    }
    // Handed out in address order.
    for (RkInt32 i = list->entriesPerBlock - 1; i >= 0; --i)
        list->free.push_back(static_cast<char*>(block) + (size_t)i * list->entrySize);
    return true;
}
}  // namespace

RkFreeList* RkFreeListCreateAndPreallocateSpace(RkInt32 entrySize, RkInt32 entriesPerBlock,
                                                RkInt32 alignment, RkInt32 numBlocksToPrealloc,
                                                RkFreeList* inPlace, RkUInt32) {
    if (entrySize <= 0 || entriesPerBlock <= 0 || inPlace) return nullptr;
    if (alignment <= 0) alignment = 16;
    if (alignment > 16 || (alignment & (alignment - 1)) != 0) return nullptr;
    RkFreeList* list = new (std::nothrow) RkFreeList();
    if (!list) return nullptr;
    list->alignment = (size_t)alignment;
    // Rounded up so that each record in a block is aligned: 20 with alignment 16 gives (20 + 15) &
    // ~15 = 32.
    list->entrySize = ((size_t)entrySize + list->alignment - 1) & ~(list->alignment - 1);
    list->entriesPerBlock = entriesPerBlock;
    list->used = 0;
    for (RkInt32 i = 0; i < numBlocksToPrealloc; ++i) {
        if (!addBlock(list)) {
            RkFreeListDestroy(list);
            return nullptr;
        }
    }
    return list;
}

RkFreeList* RkFreeListCreate(RkInt32 entrySize, RkInt32 entriesPerBlock, RkInt32 alignment, RkUInt32 hint) {
    return RkFreeListCreateAndPreallocateSpace(entrySize, entriesPerBlock, alignment, 0, nullptr, hint);
}

// Whole blocks are freed, so records still handed out become invalid too.
RkBool RkFreeListDestroy(RkFreeList* list) {
    if (!list) return FALSE;
    for (void* block : list->blocks) std::free(block);
    delete list;
    return TRUE;
}

void* RkFreeListAlloc(RkFreeList* list, RkUInt32) {
    if (!list) return nullptr;
    // A list made without preallocation gets its first block here. Records come off the back: the
    // one freed last is reused first, its bytes not cleared.
    if (list->free.empty() && !addBlock(list)) return nullptr;
    void* entry = list->free.back();
    list->free.pop_back();
    ++list->used;
    return entry;
}

// The entry must come from this list and still be in use.
RkFreeList* RkFreeListFree(RkFreeList* list, void* entry) {
    if (!list || !entry) return nullptr;
    list->free.push_back(entry);  // capacity reserved when the block was added
    --list->used;
    return list;
}

RkInt32 RkFreeListGetNumUsed(const RkFreeList* list) { return list ? list->used : 0; }

// ---------------------------------------------------------------- growable lists

struct rk::_rkSList {
    // Null until the first growth. Growing may move the array, so entry pointers hold only until
    // more entries are added.
    RkUInt8* data;
    RkInt32 entrySize;
    RkInt32 count;
    RkInt32 capacity;
};

rk::_rkSList* rk::_rkSListCreate(RkInt32 entrySize, RkUInt32) {
    if (entrySize <= 0) return nullptr;
    rk::_rkSList* list = static_cast<rk::_rkSList*>(std::calloc(1, sizeof(rk::_rkSList)));
    if (!list) return nullptr;
    list->entrySize = entrySize;
    return list;
}

void* rk::_rkSListGetNewEntries(rk::_rkSList* list, RkInt32 n, RkUInt32) {
    if (!list || n <= 0) return nullptr;
    // Summed in 64 bits so that it cannot overflow. The limit keeps the array's bytes within
    // INT32_MAX: with 16-byte entries, at most 134217727 of them.
    if ((int64_t)list->count + n > (int64_t)INT32_MAX / list->entrySize) return nullptr;
    RkInt32 needed = list->count + n;
    if (needed > list->capacity) {
        // Doubling from 8 keeps reallocations rare: 20 entries asked of an empty list give 8, 16,
        // then 32.
        int64_t capacity = list->capacity ? list->capacity : 8;
        while (capacity < needed) capacity *= 2;
        // Doubling may pass the byte limit although `needed` itself was checked against it above.
        if (capacity > (int64_t)INT32_MAX / list->entrySize) capacity = needed;
        void* data = std::realloc(list->data, (size_t)capacity * (size_t)list->entrySize);
        // A failed realloc keeps the old block, so the list is still whole.
        if (!data) return nullptr;
        list->data = static_cast<RkUInt8*>(data);
        list->capacity = (RkInt32)capacity;
    }
    void* first = list->data + (size_t)list->count * (size_t)list->entrySize;
    list->count = needed;
    return first;
}

void* rk::_rkSListGetNewEntry(rk::_rkSList* list, RkUInt32 hint) { return rk::_rkSListGetNewEntries(list, 1, hint); }

void* rk::_rkSListGetArray(rk::_rkSList* list) { return list ? list->data : nullptr; }

RkInt32 rk::_rkSListGetNumEntries(const rk::_rkSList* list) { return list ? list->count : 0; }

void* rk::_rkSListGetEntry(rk::_rkSList* list, RkInt32 i) {
    if (!list || i < 0 || i >= list->count) return nullptr;
    return list->data + (size_t)i * (size_t)list->entrySize;
}

void* rk::_rkSListGetEnd(rk::_rkSList* list) {
    if (!list || !list->data) return nullptr;
    return list->data + (size_t)list->count * (size_t)list->entrySize;
}

// The array and its capacity stay for reuse.
rk::_rkSList* rk::_rkSListEmpty(rk::_rkSList* list) {
    if (!list) return nullptr;
    list->count = 0;
    return list;
}

// The list itself goes and its array passes to the caller, who must free it. With no entries the
// result is null, even if memory had been reserved.
void* rk::_rkSListToArray(rk::_rkSList* list) {
    if (!list) return nullptr;
    void* data = list->data;
    if (list->count == 0) {
        std::free(data);
        data = nullptr;
    }
    std::free(list);
    return data;
}

RkBool rk::_rkSListDestroy(rk::_rkSList* list) {
    if (!list) return FALSE;
    std::free(list->data);
    std::free(list);
    return TRUE;
}
