// The small-object allocator of the interpreter as the arena report reads
// it: pool and arena sizes, size classes and the pool header. CPython 3.11
// keeps them inside Objects/obmalloc.c; tools/pymalloc_layout.cpp checks
// them against the interpreter at build time and fails the build when they
// differ.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <map>

#include "lib/python/ArenaBlocks.h"

namespace vantor::pymalloc {

constexpr std::size_t kAlignment = 16;
constexpr unsigned kSizeClasses = 32;
constexpr std::size_t kPoolSize = 16 * 1024;
constexpr std::size_t kArenaSize = 1024 * 1024;

// The head of every pool: blocks in use, the free list, the neighbours in
// the size class, the arena's index, the size class, the carving offsets.
struct PoolHeader {
    union {
        void* padding;
        unsigned count;
    } ref;
    void* freeblock;
    PoolHeader* nextpool;
    PoolHeader* prevpool;
    unsigned arenaindex;
    unsigned szidx;
    unsigned nextoffset;
    unsigned maxnextoffset;
};
static_assert(offsetof(PoolHeader, ref) == 0 && offsetof(PoolHeader, arenaindex) == 32 &&
                  offsetof(PoolHeader, szidx) == 36 && sizeof(PoolHeader) == 48,
              "the pool header of a 64-bit interpreter");

constexpr std::size_t kPoolOverhead = (sizeof(PoolHeader) + kAlignment - 1) / kAlignment * kAlignment;

constexpr std::size_t blockSize(unsigned sizeClass) { return (sizeClass + 1) * kAlignment; }

// What an arena holds, from its pool headers.
struct ArenaUsage {
    long index = -1;                    // the interpreter's index of the arena; -1: no pool carved
    long usedBytes = 0;                 // blocks in use times their size
    unsigned totalPools = 0;            // pools the arena holds
    bool aligned = true;                // the arena starts on a pool boundary
    unsigned pools[kSizeClasses] = {};  // pools carved, per size class
    unsigned poolsInUse[kSizeClasses] = {};  // of those, the ones with blocks in use
};

// Walks the pools of the arena of `size` bytes at `address`. Arenas come
// zeroed from the system: a pool not carved yet has no maxnextoffset.
inline ArenaUsage readArena(std::uintptr_t address, std::size_t size)
{
    ArenaUsage usage;
    std::uintptr_t pool = address;
    if (pool % kPoolSize != 0) {
        usage.aligned = false;
        pool += kPoolSize - pool % kPoolSize;
    }
    for (; pool + kPoolSize <= address + size; pool += kPoolSize) {
        ++usage.totalPools;
        const auto* header = reinterpret_cast<const PoolHeader*>(pool);
        if (header->maxnextoffset == 0 || header->szidx >= kSizeClasses) {
            continue;
        }
        if (usage.index < 0) {
            usage.index = header->arenaindex;
        }
        ++usage.pools[header->szidx];
        if (header->ref.count != 0) {
            ++usage.poolsInUse[header->szidx];
            usage.usedBytes += long(header->ref.count) * long(blockSize(header->szidx));
        }
    }
    return usage;
}

// The arenas the allocator below handed out and did not take back:
// address -> size. Only touched with the interpreter's lock held.
inline std::map<std::uintptr_t, std::size_t>& arenas()
{
    static auto* table = new std::map<std::uintptr_t, std::size_t>;
    return *table;
}

// Zeroed arenas from the aligned blocks, with a record of every arena.
inline void* allocateArena(void*, std::size_t size)
{
    void* address = allocateArenaBlock(size);
    if (address == nullptr) {
        return nullptr;
    }
    arenas()[reinterpret_cast<std::uintptr_t>(address)] = size;
    return address;
}

inline void freeArena(void*, void* address, std::size_t size)
{
    arenas().erase(reinterpret_cast<std::uintptr_t>(address));
    freeArenaBlock(address, size);
}

// Before the interpreter allocates its first arena.
inline void installArenaAllocator()
{
    PyObjectArenaAllocator allocator = {nullptr, allocateArena, freeArena};
    PyObject_SetArenaAllocator(&allocator);
}

}  // namespace vantor::pymalloc
