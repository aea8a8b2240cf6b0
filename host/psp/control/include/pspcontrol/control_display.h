// Test control API, display part: the frame on the display.
#pragma once

#include <cstdint>
#include <vector>

namespace psp::control {

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // red in the lowest byte, alpha 255
    std::uint64_t serial = 0;           // 0: nothing shown yet
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The frame shown last (480 x 272 once anything was shown).
Frame shownFrame();
// Frames shown so far.
std::uint64_t shownFrameCount();

}  // namespace psp::control
