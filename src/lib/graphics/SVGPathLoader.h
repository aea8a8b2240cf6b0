// The ".bin" curve file: a little-endian int32 segment count, then eight
// float32 per segment (start, two control points, end), y pointing down.
#pragma once

#include <cstdio>
#include <vector>

namespace vantor {

// Reads the segments of an open file: eight floats each, y values negated.
// Stops at the claimed count or at the end of the data, whichever comes
// first; a segment cut short by the end is dropped. Returns the segments read.
int svgpathloader_readRecords(FILE* file, std::vector<float>& values);

}  // namespace vantor
