// Feeds arbitrary bytes to the ".bin" curve reader: a little-endian 32-bit
// count, then as many segments of 8 little-endian floats (x, y pairs). It
// reads the segments the count names that the bytes hold whole, no more,
// each value the bits of the bytes, every y negated.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz_base.h"
#include "lib/graphics/SVGPathLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (file == nullptr) {
        return 0;
    }
    std::vector<float> values;
    int segments = vantor::svgpathloader_readRecords(file, values);
    std::fclose(file);
    std::int32_t count = 0;
    if (size >= 4) std::memcpy(&count, data, 4);
    const size_t whole = size >= 4 ? (size - 4) / 32 : 0;
    const size_t want = count > 0 ? std::min(size_t(count), whole) : 0;
    if (segments < 0 || size_t(segments) != want || values.size() != want * 8)
        fuzzenv::fail("%d segments and %zu values read, the bytes hold %zu segments", segments, values.size(), want);
    for (size_t i = 0; i < values.size(); ++i) {
        std::uint32_t got, raw;
        std::memcpy(&got, &values[i], 4);
        std::memcpy(&raw, data + 4 + 4 * i, 4);
        if (i % 2 == 1) raw ^= 0x80000000u;  // y negated
        if (got != raw)
            fuzzenv::fail("value %zu of segment %zu is %08x, the bytes give %08x", i % 8, i / 8, unsigned(got),
                          unsigned(raw));
    }
    if (segments > 0) fuzzenv::reached("segments read");
    return 0;
}
