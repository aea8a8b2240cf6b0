// The events file's line reader: lines as they arrive in reads of any size,
// pauses, and lines too long to be an event.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "psp/psp_internal.h"

namespace {

using psp::host::kMaxEventLine;
using Lines = std::vector<std::string>;
using Reads = std::vector<std::string>;

// The lines handed on when the file arrives in the given reads: "" is an
// empty read (nothing there yet); after the last read the file ends.
Lines linesRead(const Reads& reads) {
    size_t next = 0;
    Lines lines;
    psp::host::readEventLines(
        [&](char* buf, size_t room) -> long {
            if (next == reads.size()) {
                errno = EIO;
                return -1;
            }
            const std::string& r = reads[next++];
            EXPECT_LE(r.size(), room);
            std::memcpy(buf, r.data(), r.size());
            return static_cast<long>(r.size());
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
        {"a last line counts after five empty reads", {"exit", "", "", "", "", ""}, {"exit"}},
        {"four are too few", {"ex", "", "", "", "", "it\n"}, {"exit"}},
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

}  // namespace
