// System event lines (VANTOR_EVENTS), one a line, as the events reader hands
// them on: lines over the reader's cap are skipped there, so here too.
#include "fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.size() <= 4096 && psp::control::injectEvent(line) != 0) fuzzenv::reached("an event taken");
        start = end + 1;
    }
    return 0;
}
