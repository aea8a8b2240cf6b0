// Large pixel buffers (rasters, decoded pictures), carved from aligned blocks
// of 2 MiB that the system may back with one large page each: the first
// write of a buffer then costs a fault a block instead of one a 4 KiB page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace rkinternal {

class PixelBlocks {
public:
    static constexpr size_t kBlock = size_t(2) << 20;
    static constexpr size_t kUnit = size_t(64) << 10;  // a block holds 32

    PixelBlocks() = default;
    PixelBlocks(const PixelBlocks&) = delete;
    PixelBlocks& operator=(const PixelBlocks&) = delete;
    ~PixelBlocks();  // unmaps every block

    // A buffer of `bytes` (> 0) on a unit's edge, all zeros when asked;
    // null when the system gives no memory. Buffers over a block get blocks
    // of their own.
    void* allocate(size_t bytes, bool zero);
    // Takes back a buffer allocate gave; false when `p` is none of them.
    bool release(void* p);

    struct Counts {
        size_t blocks;  // shared blocks mapped, the kept empty one too
        size_t large;   // buffers on blocks of their own
        size_t units;   // units handed out
    };
    Counts counts() const;

private:
    struct Block {
        char* base;
        uint32_t used;   // a bit a unit
        uint32_t dirty;  // units handed out since the block was mapped
        uint8_t runs[32];  // at a buffer's first unit: its length in units
    };
    struct Large {
        char* base;
        size_t bytes;
    };
    static constexpr size_t kNone = ~size_t(0);

    mutable std::mutex lock_;
    std::vector<Block> blocks_;
    std::vector<Large> large_;
    size_t spare_ = kNone;  // an empty block kept against churn
};

// The kit's pixel buffers: from the blocks when large, else from the heap
// (always from the heap where an address checker watches the heap).
void* pixelsAlloc(size_t bytes, bool zero);
// Frees what pixelsAlloc gave; null is ignored.
void pixelsFree(void* p);

}  // namespace rkinternal
