// Python's object arenas, carved from aligned blocks of 2 MiB that the system
// may back with one large page each.
#pragma once

#include <cstddef>

namespace vantor {

// An arena of `size` bytes, zeros as a fresh mapping is; null when the
// system gives no memory. Sizes that do not divide a block are mapped alone.
void* allocateArenaBlock(size_t size);
// Takes back an arena of `size` bytes from allocateArenaBlock.
void freeArenaBlock(void* p, size_t size);

// What the blocks hold now: blocks mapped, arenas handed out.
struct ArenaBlockCounts {
    size_t blocks;
    size_t arenas;
};
ArenaBlockCounts arenaBlockCounts();

}  // namespace vantor
