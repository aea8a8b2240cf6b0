/*
 * Decodes curve segments in a single pass of four-byte reads and appends only whole segments to
 * the caller's vector, which therefore grows in steps of eight floats.
 */
#include "lib/graphics/SVGPathLoader.h"

#include <cstdint>
#include <cstring>

namespace vantor {

int svgpathloader_readRecords(FILE* file, std::vector<float>& values)
{
    std::int32_t count = 0;
    if (std::fread(&count, 4, 1, file) != 1) {
        count = 0;
    }
    int segments = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        float record[8];
        for (int k = 0; k < 8; ++k) {
            std::uint32_t raw = 0;
            if (std::fread(&raw, 4, 1, file) != 1) {
                return segments;
            }
            std::memcpy(&record[k], &raw, 4);
            // Odd slots hold y, so 1, 2, 3, 4 is stored as 1, -2, 3, -4.
            if (k % 2 == 1) {
                record[k] = -record[k];
            }
        }
        values.insert(values.end(), record, record + 8);
        ++segments;
    }
    return segments;
}

}  // namespace vantor
