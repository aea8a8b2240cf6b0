#include "lib/python/ArenaBlocks.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace vantor {

namespace {

// The interpreter's start touches a few hundred pages of its arenas; a large
// page costs much less than as many first touches of small ones.
constexpr size_t kBlock = size_t(2) << 20;

struct Block {
    char* base;
    size_t slot;    // the size of the arenas it holds
    unsigned used;  // a bit a slot
};

std::mutex g_lock;
std::vector<Block> g_blocks;
// An empty block kept mapped against churn at an arena's edge.
constexpr size_t kNone = ~size_t(0);
size_t g_spare = kNone;

bool divides(size_t size) { return size != 0 && size <= kBlock && kBlock % size == 0 && kBlock / size <= 32; }

char* mapBlock()
{
    // Twice the size, then the ends cut off: the block starts on its own size.
    void* p = mmap(nullptr, 2 * kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const uintptr_t start = uintptr_t(p), base = (start + kBlock - 1) & ~(kBlock - 1);
    if (base > start) munmap(p, base - start);
    if (start + 2 * kBlock > base + kBlock) munmap(reinterpret_cast<void*>(base + kBlock), start + 2 * kBlock - base - kBlock);
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(base), kBlock, MADV_HUGEPAGE);  // advisory
#endif
    return reinterpret_cast<char*>(base);
}

}  // namespace

void* allocateArenaBlock(size_t size)
{
    // Sizes that do not divide a block are mapped as the interpreter maps them.
    if (!divides(size)) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
    const unsigned slots = unsigned(kBlock / size), all = slots == 32 ? ~0u : (1u << slots) - 1;
    std::lock_guard<std::mutex> hold(g_lock);
    // A block in use first, then the spare, then a new one.
    size_t at = kNone;
    for (size_t i = 0; i < g_blocks.size() && at == kNone; ++i)
        if (g_blocks[i].slot == size && g_blocks[i].used != all && g_blocks[i].used != 0) at = i;
    if (at == kNone) at = g_spare;
    if (at == kNone) {
        char* base = mapBlock();
        if (!base) return nullptr;
        try {
            g_blocks.push_back(Block{base, size, 0});
        } catch (...) {
            munmap(base, kBlock);
            return nullptr;
        }
        at = g_blocks.size() - 1;
    }
    if (at == g_spare) g_spare = kNone;
    Block* block = &g_blocks[at];
    block->slot = size;
    unsigned slot = 0;
    while (block->used & (1u << slot)) ++slot;
    block->used |= 1u << slot;
    return block->base + size_t(slot) * size;
}

void freeArenaBlock(void* p, size_t size)
{
    if (!p) return;
    if (!divides(size)) {
        munmap(p, size);
        return;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    char* const at = static_cast<char*>(p);
    for (size_t i = 0; i < g_blocks.size(); ++i) {
        Block& b = g_blocks[i];
        if (at < b.base || at >= b.base + kBlock) continue;
        b.used &= ~(1u << unsigned(size_t(at - b.base) / b.slot));
        // The slot's pages go back now, as an unmapped arena's would, and
        // it is zeros when handed out again.
        madvise(p, b.slot, MADV_DONTNEED);
        if (b.used != 0) return;
        if (g_spare == kNone) {
            g_spare = i;
        } else {
            munmap(b.base, kBlock);
            if (g_spare == g_blocks.size() - 1) g_spare = i;  // the last takes its place
            g_blocks[i] = g_blocks.back();
            g_blocks.pop_back();
        }
        return;
    }
    munmap(p, size);  // not in a block: mapped alone
}

ArenaBlockCounts arenaBlockCounts()
{
    std::lock_guard<std::mutex> hold(g_lock);
    ArenaBlockCounts counts{g_blocks.size(), 0};
    for (const Block& b : g_blocks) counts.arenas += size_t(__builtin_popcount(b.used));
    return counts;
}

}  // namespace vantor
