// The events file's line reader: lines as they arrive in reads of any size,
// pauses, and lines too long to be an event.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "psp/psp_internal.h"

namespace {

using psp::host::kMaxEventLine;
using Lines = std::vector<std::string>;
using Reads = std::vector<std::optional<std::string>>;

// A read while the writer pauses: nothing there yet.
constexpr std::nullopt_t kPause = std::nullopt;

// The lines handed on when the file arrives in the given reads: "" is the
// writer's end (as a FIFO's), kPause nothing yet; after the last read the
// reading stops.
Lines linesRead(const Reads& reads) {
    size_t next = 0;
    Lines lines;
    psp::host::readEventLines(
        [&](char* buf, size_t room) -> long {
            if (next == reads.size()) {
                errno = EIO;
                return -1;
            }
            const std::optional<std::string>& r = reads[next++];
            if (!r) {
                errno = EAGAIN;
                return -1;
            }
            EXPECT_LE(r->size(), room);
            std::memcpy(buf, r->data(), r->size());
            return static_cast<long>(r->size());
        },
        [&](std::string line) { lines.push_back(std::move(line)); }, [] { return true; });
    return lines;
}

// `count` reads of 256 bytes of 'x'.
Reads xs(int count) { return Reads(count, std::string(256, 'x')); }

Reads operator+(Reads a, const Reads& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(EventLines, LinesAsTheyArrive) {
    struct Case {
        const char* what;
        Reads reads;
        Lines lines;
    };
    const std::string longest(kMaxEventLine, 'x');
    const Case cases[] = {
        {"split across reads", {"ms-o", "ut\nex", "it\n"}, {"ms-out", "exit"}},
        {"a last line counts once its writer is gone", {"exit", ""}, {"exit"}},
        {"a writer pausing mid-line", Reads{"susp"} + Reads(8, kPause) + Reads{"end\n"}, {"suspend"}},
        {"a pause at a last line, then the writer gone", {"ex", kPause, kPause, "it", "", kPause}, {"exit"}},
        {"a last line counts when the reading stops", {"exit", kPause, kPause}, {"exit"}},
        {"a writer gone mid-line ends the line", {"ms-o", "", "ut\n"}, {"ms-o", "ut"}},
        {"the longest line", Reads{longest.substr(0, 256)} + xs(15) + Reads{"\nexit\n"},
         {longest, "exit"}},
        // One byte over, its newline in the read that makes it too long.
        {"one byte too long", xs(16) + Reads{"x\nexit\n"}, {"exit"}},
        {"too long before its newline", xs(17) + Reads{"\nexit\n"}, {"exit"}},
        {"too long without a newline", xs(17) + Reads{"", "", "", "", ""}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(linesRead(c.reads), c.lines) << c.what;
    }
}

// A line's number counts every line before it: blank, comment and skipped
// ones too, and a last line without its newline.
TEST(EventLines, NumbersCountEveryLine) {
    const Reads reads = Reads{"# c\n\nqu", "it\n"} + xs(17) + Reads{"\nexit", ""};
    size_t next = 0;
    std::vector<std::pair<std::string, size_t>> lines;
    psp::host::readEventLines(
        [&](char* buf, size_t) -> long {
            if (next == reads.size()) {
                errno = EIO;
                return -1;
            }
            const std::string& r = *reads[next++];
            std::memcpy(buf, r.data(), r.size());
            return static_cast<long>(r.size());
        },
        [&](std::string line, size_t number) { lines.emplace_back(std::move(line), number); }, [] { return true; });
    const std::vector<std::pair<std::string, size_t>> expected = {{"# c", 1}, {"", 2}, {"quit", 3}, {"exit", 5}};
    EXPECT_EQ(lines, expected);
}

}  // namespace
