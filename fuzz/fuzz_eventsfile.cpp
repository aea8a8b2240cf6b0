// The events file's reader (VANTOR_EVENTS): the input's first byte picks
// how the file's bytes (the rest) arrive, in reads of 1 to 256 bytes, now
// and then interrupted, and, when its top bit is set, with pauses (empty
// reads) between them. Each line handed on holds no newline and is at most
// kMaxEventLine bytes long; without pauses the lines are exactly the file's
// lines that are short enough, and a last line without its newline.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_base.h"
#include "psp/psp_internal.h"

using psp::host::kMaxEventLine;

namespace {

// The lines of a file read whole.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        if (nl - start <= kMaxEventLine) lines.push_back(text.substr(start, nl - start));
    }
    if (start < text.size() && text.size() - start <= kMaxEventLine) lines.push_back(text.substr(start));
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool pauses = data[0] & 0x80;
    std::uint32_t seed = data[0] * 2654435761u + 1;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t at = 0;
    int pause = 0;    // empty reads still to give
    int endReads = 0;  // empty reads after the end
    std::vector<std::string> lines;
    psp::host::readEventLines(
        [&](char* buf, size_t room) -> long {
            if (pause > 0) {
                --pause;
                return 0;
            }
            if (at == text.size()) return 0;
            std::uint32_t r = next();
            if (r % 13 == 0) {
                errno = EINTR;
                return -1;
            }
            if (pauses && r % 5 == 0) pause = 1 + static_cast<int>(r >> 3) % 6;
            size_t n = std::min({room, text.size() - at, size_t(1 + (r >> 4) % 256)});
            std::memcpy(buf, text.data() + at, n);
            at += n;
            return static_cast<long>(n);
        },
        [&](std::string line) { lines.push_back(std::move(line)); },
        [&] { return at < text.size() || pause > 0 || ++endReads < 6; });
    for (const std::string& line : lines) {
        if (line.find('\n') != std::string::npos || line.size() > kMaxEventLine) std::abort();
    }
    if (!pauses && lines != linesOf(text)) std::abort();
    if (!lines.empty()) fuzzenv::reached("a line handed on");
    return 0;
}
