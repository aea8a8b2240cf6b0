// The window's picture rule, written out for the tests: column i and row j
// of the picture's place show the frame's pixel at ((2i + 1) w / 2W,
// (2j + 1) h / 2H), rounded down, for a w x h frame in a W x H place.
#pragma once

#include <cstdint>

#include "backend/video/scale_internal.h"

inline uint32_t frameAt(const uint32_t* frame, int w, int h, int stride, const backend::window::Place& p, int i,
                        int j) {
    return frame[size_t((2 * j + 1) * h / (2 * p.height)) * stride + (2 * i + 1) * w / (2 * p.width)];
}
