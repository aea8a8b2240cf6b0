// Minimal PNG writer (libpng) for test fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct PngSpec {
    int width = 0;
    int height = 0;
    int colorType = 6;   // PNG colour type: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
    int bitDepth = 8;    // 1, 2, 4, 8 or 16
    // Rows top first, each packed exactly as PNG stores it (16-bit samples big-endian,
    // sub-byte samples packed from the high bits); row size = ceil(width*channels*depth/8).
    std::vector<std::uint8_t> rows;
    std::vector<std::uint8_t> palette;  // RGB triples (colour type 3)
    std::vector<std::uint8_t> trns;     // alpha per palette entry (colour type 3)
};

// Encodes to memory; empty on failure.
std::vector<std::uint8_t> encodePng(const PngSpec& spec);
// Writes a file; false on failure.
bool writePng(const std::string& path, const PngSpec& spec);
// Convenience: an 8-bit RGBA image from width*height*4 bytes.
bool writeRgbaPng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgba);

}  // namespace testsupport
