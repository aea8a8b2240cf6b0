// Helpers shared by the console's screen effects.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "lib/graphics/RenderKitFXManager.h"

namespace vantor::fx {

constexpr float kPi = 3.14159265358979f;

// sin of an angle in degrees: single-precision angle, double-precision sine.
inline float sinDegrees(float degrees) { return float(std::sin(double(degrees * kPi / 180.0f))); }

// (sin + 1) / 2: from 0 to 1.
inline float oscillation(float degrees) { return (sinDegrees(degrees) + 1.0f) * 0.5f; }

inline RenderKitFXManager* manager() { return RenderKitFXManager::getInstance(); }

// Cyclic shifts of `width` pixels through `buffer` (at least `width` long).
inline void shiftRowRight(std::uint32_t* row, std::uint32_t width, std::uint32_t k, std::uint32_t* buffer) {
    std::memcpy(buffer, row, width * 4);
    std::memcpy(row, buffer + (width - k), k * 4);
    std::memcpy(row + k, buffer, (width - k) * 4);
}

inline void shiftRowLeft(std::uint32_t* row, std::uint32_t width, std::uint32_t k, std::uint32_t* buffer) {
    std::memcpy(buffer, row, width * 4);
    std::memcpy(row, buffer + k, (width - k) * 4);
    std::memcpy(row + (width - k), buffer, k * 4);
}

// Shifts by a signed offset whose size is taken modulo the width.
inline void shiftRow(std::uint32_t* row, std::uint32_t width, int offset, std::uint32_t* buffer) {
    if (width == 0 || offset == 0) return;
    const std::uint32_t k = std::uint32_t(offset < 0 ? -(long long)offset : offset) % width;
    if (offset > 0)
        shiftRowRight(row, width, k, buffer);
    else
        shiftRowLeft(row, width, k, buffer);
}

// Row buffers hold one frame row (or column).
constexpr std::uint32_t kRowPixels = 480;
inline std::uint32_t rowWidth(std::uint32_t width) { return width < kRowPixels ? width : kRowPixels; }

}  // namespace vantor::fx
