// The events file's reader (VANTOR_EVENTS): the input's first byte picks
// how the file's bytes (the rest) arrive, in reads of 1 to 256 bytes, now
// and then interrupted, and, when its top bit is set, with pauses (empty
// reads, as at the end of a file still being written) between them. With
// its bit 6 set, each byte 0xFF of the rest is no part of the file but
// marks a pause where it stands: a read ends there and two empty ones
// follow. The
// lines handed on are the file's text cut at its newlines and where it
// paused, in order: each piece of at most 4,096 bytes (kLongest), but an
// empty one before a pause or the end, and for each longer one a message
// (kept out of the log) that says a line was skipped. Each piece comes with
// the number of the file's line it stands in: one more than the newlines
// before it (skipped and blank lines counted).
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_base.h"
#include "psp/psp_internal.h"

namespace {

// The longest line an events file may have.
constexpr size_t kLongest = 4096;

// A line handed on and the number of the file's line it stands in.
struct Line {
    std::string text;
    size_t number;
    bool operator==(const Line&) const = default;
};

// The lines a reader hands on from `text` read with pauses at `cuts`, and
// how many it skips.
std::vector<Line> linesOf(const std::string& text, const std::vector<size_t>& cuts, size_t& skipped) {
    std::vector<Line> lines;
    size_t start = 0;
    size_t number = 1;  // of the line `start` stands in
    auto cut = cuts.begin();
    auto piece = [&](size_t end) {
        if (end - start <= kLongest) lines.push_back({text.substr(start, end - start), number});
        else ++skipped;
    };
    for (size_t at = 0; at <= text.size(); ++at) {
        while (cut != cuts.end() && *cut < at) ++cut;
        const bool paused = at == text.size() || (cut != cuts.end() && *cut == at);
        const bool newline = at < text.size() && text[at] == '\n';
        if (!paused && !newline) continue;
        if (paused && at > start) {
            // The piece before a pause, then the rest of its line as a piece of its own.
            piece(at);
            start = at;
        }
        if (newline) {
            piece(at);
            start = at + 1;
            ++number;
        }
    }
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
    std::string text;
    std::vector<size_t> marks;  // where the input marks a pause
    for (size_t i = 1; i < size; ++i) {
        if ((data[0] & 0x40) && data[i] == 0xFF) marks.push_back(text.size());
        else text += char(data[i]);
    }
    size_t mark = 0;  // the next mark not paused at yet
    size_t at = 0;
    int pause = 0;     // empty reads still to give
    int endReads = 0;  // empty reads after the end
    std::vector<size_t> cuts;  // where the reads paused
    std::vector<Line> lines;
    const std::string said = fuzzenv::errorsOf([&] {
        psp::host::readEventLines(
            [&](char* buf, size_t room) -> long {
                for (; mark < marks.size() && marks[mark] <= at; ++mark) pause = 2;
                if (pause > 0) {
                    --pause;
                    if (cuts.empty() || cuts.back() != at) cuts.push_back(at);
                    return 0;
                }
                if (at == text.size()) return 0;
                std::uint32_t r = next();
                if (r % 13 == 0) {
                    errno = EINTR;
                    return -1;
                }
                if (pauses && r % 5 == 0) pause = 1 + static_cast<int>(r >> 3) % 6;
                const size_t until = mark < marks.size() ? marks[mark] : text.size();
                size_t n = std::min({room, until - at, size_t(1 + (r >> 4) % 256)});
                std::memcpy(buf, text.data() + at, n);
                at += n;
                return static_cast<long>(n);
            },
            [&](std::string line, size_t number) { lines.push_back({std::move(line), number}); },
            [&] { return at < text.size() || pause > 0 || ++endReads < 6; });
    });
    size_t skipped = 0;
    const std::vector<Line> want = linesOf(text, cuts, skipped);
    auto say = [](const std::vector<Line>& list, size_t i) {
        return i < list.size() ? "'" + list[i].text.substr(0, 40) + "' (" + std::to_string(list[i].text.size()) +
                                     " bytes) of line " + std::to_string(list[i].number)
                               : std::string("none");
    };
    for (size_t i = 0; i < std::max(lines.size(), want.size()); ++i) {
        if (i >= lines.size() || i >= want.size() || lines[i] != want[i])
            fuzzenv::fail("line %zu handed on is %s, the file gives %s (%zu lines handed on, %zu given, %zu pauses)", i,
                          say(lines, i).c_str(), say(want, i).c_str(), lines.size(), want.size(), cuts.size());
    }
    const std::string message = "VANTOR_EVENTS: line longer than " + std::to_string(kLongest) + " bytes skipped\n";
    size_t messages = 0;
    for (size_t p = said.find(message); p != std::string::npos; p = said.find(message, p + message.size())) ++messages;
    if (messages != skipped || said.size() != messages * message.size())
        fuzzenv::fail("%zu lines too long skipped, and the reader said: '%s'", skipped, said.c_str());
    if (!lines.empty()) fuzzenv::reached("a line handed on");
    if (skipped > 0) fuzzenv::reached("a line too long skipped");
    return 0;
}
