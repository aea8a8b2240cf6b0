// Feeds arbitrary bytes to the ".bin" curve reader: it must stop at the end
// of the data and never read more segments than the bytes can hold.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
    size_t most = size >= 4 ? (size - 4) / 32 : 0;
    if (segments < 0 || static_cast<size_t>(segments) > most || values.size() != static_cast<size_t>(segments) * 8) {
        std::abort();
    }
    if (segments > 0) fuzzenv::reached("segments read");
    return 0;
}
