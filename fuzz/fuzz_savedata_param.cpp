// The save folder's private file: any bytes parse within the fields' limits,
// and what is written back parses to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_base.h"
#include "psp/utility/utility_internal.h"

using psp::host::utility::ParamFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ParamFile f = psp::host::utility::parseParamFile(std::string_view(reinterpret_cast<const char*>(data), size));
    if (f.title.size() > 127 || f.savedataTitle.size() > 127 || f.detail.size() > 1023 || f.secure.size() > 99 ||
        f.normal.size() > 8192) {
        std::abort();
    }
    ParamFile g = psp::host::utility::parseParamFile(psp::host::utility::formatParamFile(f));
    if (g.title != f.title || g.savedataTitle != f.savedataTitle || g.detail != f.detail ||
        g.parentalLevel != f.parentalLevel || g.secure != f.secure || g.normal != f.normal) {
        std::abort();
    }
    if (!f.title.empty() || !f.savedataTitle.empty() || !f.detail.empty())
        fuzzenv::reached("a record read and written back");
    return 0;
}
