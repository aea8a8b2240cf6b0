#include "pixel_blocks.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "rk/rkcore.h"

namespace rkinternal {

namespace {

// `bytes` (a multiple of kBlock) on an edge of kBlock, asked to be backed by
// large pages; null when the system gives no memory.
char* mapAligned(size_t bytes) {
    constexpr size_t kAlign = PixelBlocks::kBlock;
    if (bytes > (SIZE_MAX >> 1)) return nullptr;
    void* p = mmap(nullptr, bytes + kAlign, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const uintptr_t start = uintptr_t(p), base = (start + kAlign - 1) & ~uintptr_t(kAlign - 1);
    if (base > start) munmap(p, base - start);
    const uintptr_t end = start + bytes + kAlign;
    if (end > base + bytes) munmap(reinterpret_cast<void*>(base + bytes), end - base - bytes);
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(base), bytes, MADV_HUGEPAGE);  // advisory
#endif
    return reinterpret_cast<char*>(base);
}

uint32_t unitMask(unsigned first, unsigned count) {
    return (count >= 32 ? ~0u : (1u << count) - 1) << first;
}

// Under an address checker the heap keeps catching overruns of pixels.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUseBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUseBlocks = false;
#else
constexpr bool kUseBlocks = true;
#endif
#else
constexpr bool kUseBlocks = true;
#endif

// Buffers under this come from the heap: a few pages each, rounding them
// to units would cost more than their faults.
constexpr size_t kSmallest = size_t(256) << 10;

PixelBlocks& blocks() {
    // Never destroyed: buffers may be freed by other objects' destructors.
    static PixelBlocks* b = new PixelBlocks;
    return *b;
}

}  // namespace

PixelBlocks::~PixelBlocks() {
    for (const Block& b : blocks_) munmap(b.base, kBlock);
    for (const Large& l : large_) munmap(l.base, l.bytes);
}

void* PixelBlocks::allocate(size_t bytes, bool zero) {
    if (bytes == 0) return nullptr;
    if (bytes > kBlock) {
        const size_t rounded = (bytes + kBlock - 1) & ~(kBlock - 1);
        char* base = rounded < bytes ? nullptr : mapAligned(rounded);
        if (!base) return nullptr;
        std::lock_guard<std::mutex> hold(lock_);
        try {
            large_.push_back(Large{base, rounded});
        } catch (...) {
            munmap(base, rounded);
            return nullptr;
        }
        return base;  // fresh pages are zeros
    }
    const unsigned units = unsigned((bytes + kUnit - 1) / kUnit);
    char* at = nullptr;
    uint32_t toClear = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The first room in a block in use, else the kept empty block, else a new one.
        size_t which = kNone;
        unsigned first = 0;
        for (size_t i = 0; i < blocks_.size() && which == kNone; ++i) {
            if (i == spare_) continue;
            for (unsigned f = 0; f + units <= 32; ++f)
                if ((blocks_[i].used & unitMask(f, units)) == 0) {
                    which = i;
                    first = f;
                    break;
                }
        }
        if (which == kNone && spare_ != kNone) {
            which = spare_;
            first = 0;
        }
        if (which == kNone) {
            char* base = mapAligned(kBlock);
            if (!base) return nullptr;
            try {
                blocks_.push_back(Block{base, 0, 0, {}});
            } catch (...) {
                munmap(base, kBlock);
                return nullptr;
            }
            which = blocks_.size() - 1;
        }
        if (which == spare_) spare_ = kNone;
        Block& b = blocks_[which];
        const uint32_t mask = unitMask(first, units);
        b.used |= mask;
        b.runs[first] = uint8_t(units);
        toClear = zero ? (b.dirty & mask) >> first : 0;
        b.dirty |= mask;
        at = b.base + size_t(first) * kUnit;
    }
    // Units never handed out are the system's zeros; the others are cleared.
    for (unsigned u = 0; toClear; ++u, toClear >>= 1)
        if (toClear & 1) std::memset(at + size_t(u) * kUnit, 0, std::min(kUnit, bytes - size_t(u) * kUnit));
    return at;
}

bool PixelBlocks::release(void* p) {
    if (!p) return false;
    char* const at = static_cast<char*>(p);
    std::lock_guard<std::mutex> hold(lock_);
    for (size_t i = 0; i < blocks_.size(); ++i) {
        Block& b = blocks_[i];
        if (at < b.base || at >= b.base + kBlock) continue;
        const size_t offset = size_t(at - b.base);
        const unsigned first = unsigned(offset / kUnit);
        if (offset % kUnit != 0 || b.runs[first] == 0) return true;  // not a buffer's start: left alone
        b.used &= ~unitMask(first, b.runs[first]);
        b.runs[first] = 0;
        if (b.used != 0) return true;
        if (spare_ == kNone) {
            spare_ = i;
        } else {
            munmap(b.base, kBlock);
            if (spare_ == blocks_.size() - 1) spare_ = i;  // the last takes this one's place
            blocks_[i] = blocks_.back();
            blocks_.pop_back();
        }
        return true;
    }
    for (size_t i = 0; i < large_.size(); ++i) {
        if (large_[i].base != at) continue;
        munmap(large_[i].base, large_[i].bytes);
        large_[i] = large_.back();
        large_.pop_back();
        return true;
    }
    return false;
}

PixelBlocks::Counts PixelBlocks::counts() const {
    std::lock_guard<std::mutex> hold(lock_);
    Counts c{blocks_.size(), large_.size(), 0};
    for (const Block& b : blocks_) c.units += size_t(__builtin_popcount(b.used));
    return c;
}

void* pixelsAlloc(size_t bytes, bool zero) {
    if (kUseBlocks && bytes >= kSmallest)
        if (void* p = blocks().allocate(bytes, zero)) return p;
    return zero ? RkCalloc(1, bytes, 0) : RkMalloc(bytes, 0);
}

void pixelsFree(void* p) {
    if (!p) return;
    if (kUseBlocks && blocks().release(p)) return;
    RkFree(p);
}

}  // namespace rkinternal
