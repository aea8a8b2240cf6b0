// The window's picture: a frame of RGBA words (red in the lowest byte)
// scaled by nearest neighbour into a window's 32-bit pixels, centred with its
// aspect kept. Whole factors go through SSE2 or AVX2 where the processor has
// them; every path gives the same pixels.
#pragma once

#include <cstdint>

namespace backend::window {

// Where a picture lands in a window: the largest rectangle of the picture's
// aspect that fits (sizes rounded to the nearest pixel), centred.
struct Place {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Place&) const = default;
};
Place placePicture(int width, int height, int windowWidth, int windowHeight);

// A 32-bit window pixel: the 8-bit red, green and blue at these bit
// offsets, and `fill` (an opaque alpha) set in every pixel.
struct Layout {
    int red = 16, green = 8, blue = 0;
    uint32_t fill = 0;
};

enum class Simd { plain, sse2, avx2 };
// The widest this processor runs.
Simd bestSimd();

struct Picture {
    const uint32_t* pixels;
    int width, height, stride;  // stride in words
};

struct Target {
    void* pixels;
    int width, height, pitch;  // pitch in bytes, a multiple of 4
};

// Draws the picture into `place` of the target (clipped to it). Column i and
// row j of the place show the picture's column (2i + 1) * width / (2 *
// place.width) and row (2j + 1) * height / (2 * place.height), rounded down.
// Nothing outside the place is written.
void drawPicture(const Picture& picture, const Target& target, const Place& place, const Layout& layout,
                 Simd simd);

}  // namespace backend::window
