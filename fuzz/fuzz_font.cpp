// Fonts: a metrics file read by name (its page pictures are the test
// fonts' pages in host0:), and a font chunk read from a stream, each
// checked against a model of its format read here apart from the readers.
//
// A metrics file is read a line at a time as the kit gives lines (at most
// 255 characters, a piece ending after its line feed, a carriage return
// before a line feed dropped): its header line, then
//   METRICS1: a texture line (the picture and a mask, or the picture and
//     "m" + its name as mask when that file exists; no word: a font with
//     no glyphs), the baseline in pixels, then glyph lines of five numbers
//     in C notation (code, left, top, right, bottom), others skipped and a
//     glyph of a negative code or no height skipped: the cell's corners
//     over the page's size, the advance width over height, the font's
//     height the last cell's, its baseline over that;
//   METRICS2: up to four pages of a texture line (a page named before in
//     the read is that page's texture, whatever its mask), the baseline
//     and a list of UTF-8 characters, one per cell of the page found by
//     its marker pixels (the pixel at 0, 0; the row height the next marker
//     down column 0; cells between markers along each row's top line, two
//     side by side ending the row): the cell less its frame over the page's
//     size, the advance (width - 3) / (row height - 3), the font's height
//     the row height less 3;
//   METRICS3: a name line, then per glyph a header line whose second
//     character is the code, and between "begin" and "end" the commands
//     moveto, lineto, curveto and closepath making its path (sub-paths of
//     one node dropped), its advance the first number of the last command;
//     each node's normal and running length as the path operations make
//     them (a unit normal to the right of the way to it, the node before
//     taking the miter of its own and that one, a close giving the first
//     and the closing node the miter of theirs).
// Codes above 0xFFFF fail the read; codes of 128 and more make a unicode
// font, their glyphs found through a map from the lowest such code.
//
// A font chunk: the version word (top byte not 0), the outline flag,
// height, baseline, gap, flags, first unicode code, glyph count (up to
// 32,768), unicode count (up to 65,536), the unicode and ASCII maps (each
// entry a glyph or -1), then bitmap glyphs (rectangle, advance, page below
// 4), the number of pages (up to 4) and their 32-byte names, every glyph's
// page loaded, or outline glyphs (a tag, the advance, 5 and a path chunk
// and a word, or 6, then a closing word).
//
// Every font read, and what the chunk writer writes of it read by the
// chunk model, holds what the model says; each shows a string of the first
// codes it has glyphs for, and an input reaches the end of a reader when
// a glyph changed a pixel.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "fuzz_env.h"
#include "toolkit2d/tk2dbrush.h"

namespace {

using fuzzstream::expectInt;
using fuzzstream::expectReal;
using fuzzstream::Where;
using fuzzstream::wrong;

// A path node: a chunk's as stored; a metrics file's with its normal and
// distance worked out as the path operations make them (in double: each
// compared with a tolerance, and left unchecked where single precision
// cannot follow: lengths of no sane size, and joins of nearly opposite
// directions, whose miter is the implementer's).
struct Node {
    int32_t type = 0;
    float x = 0, y = 0;
    double nx = 0, ny = 0, distance = 0;
    bool stored = false;  // nx, ny and distance as the bytes hold them, here
    float raw[3] = {};
    bool normal = true, far = true;  // whether the normal, and the distance, are known
};

// The miter (a + b) / (a . (a + b)) of two normals; false where it is
// not the model's to say.
bool miter(const Node& a, const Node& b, double& x, double& y) {
    const double sx = a.nx + b.nx, sy = a.ny + b.ny;
    const double den = a.nx * sx + a.ny * sy;
    const double scale = std::hypot(a.nx, a.ny) * std::hypot(sx, sy);
    if (!(den > 0.05 * scale) || !a.normal || !b.normal) return false;
    x = sx / den;
    y = sy / den;
    return std::isfinite(x) && std::isfinite(y);
}

// A node appended after the sub-path's last: the unit normal to the right
// of the way from it, 0 for none, the running length; with `join` the node
// before takes the normal when it is the first, else the miter of its own
// and the new one.
void append(std::vector<Node>& sub, int32_t type, float x, float y, bool join) {
    if (sub.empty()) {
        Node move;
        move.x = x, move.y = y;
        move.normal = move.far = std::isfinite(x) && std::isfinite(y);
        sub.push_back(move);
        return;
    }
    Node& p = sub.back();
    Node q;
    q.type = type, q.x = x, q.y = y;
    const double dx = double(x) - p.x, dy = double(y) - p.y, length = std::hypot(dx, dy);
    const bool sane = std::isfinite(length) && (length == 0 || (length > 1e-12 && length < 1e15));
    if (length > 0) q.nx = dy / length, q.ny = -dx / length;
    q.distance = p.distance + length;
    q.normal = sane;
    q.far = sane && p.far;
    if (join) {
        if (sub.size() == 1) {
            p.nx = q.nx, p.ny = q.ny, p.normal = q.normal;
        } else {
            p.normal = miter(p, q, p.nx, p.ny);
        }
    }
    sub.push_back(q);
}

// A line back to the first node unless the last lies on it, then the miter
// of the first node's normal and the last's for both.
void closeSub(std::vector<Node>& sub) {
    if (sub.front().x != sub.back().x || sub.front().y != sub.back().y) append(sub, 1, sub.front().x, sub.front().y, true);
    double x = 0, y = 0;
    const bool known = miter(sub.front(), sub.back(), x, y);
    for (Node* n : {&sub.back(), &sub.front()}) n->nx = x, n->ny = y, n->normal = known;
}

// A glyph as a font holds it.
struct Glyph {
    long long code = 0;
    float width = 0, uLeft = 0, vTop = 0, uRight = 0, vBottom = 0;
    int page = 0;
    bool hasPath = false;
    // The path's nodes (type, x, y) by sub-path, and each sub-path's closed flag.
    std::vector<std::vector<Node>> subs;
    std::vector<int> closed;
    bool pathKnown = true;
};

struct Font {
    bool read = false;  // whether the reader must give a font
    int32_t outline = 1;
    float height = 1, baseline = 0, gap = 0;
    int32_t flags = 0;
    std::vector<Glyph> glyphs;
    std::vector<std::string> pages;       // texture names by slot
    std::vector<fuzzstream::Picture> pictures;
    // A chunk's own maps (a metrics file's are built from the codes).
    bool chunkMaps = false;
    int16_t ascii[128];
    int32_t firstUnicode = 0;
    std::vector<int16_t> unicode;
};

// ---------------------------------------------------------------- metrics files

// The file's lines as the kit reads them.
struct Lines {
    std::string_view file;
    size_t at = 0;
    bool next(std::string& line) {
        line.clear();
        while (line.size() < 255 && at < file.size()) {
            const char c = file[at++];
            if (c == '\n' && !line.empty() && line.back() == '\r') {
                line.back() = '\n';
                return true;
            }
            line += c;
            if (c == '\n') return true;
        }
        return !line.empty();
    }
};

// The line as a C string holds it (to its first zero byte).
std::string text(const std::string& line) { return line.c_str(); }

// Up to two words of a line; -1 when one does not fit 127 characters.
int words(const std::string& line, std::string& first, std::string& second) {
    const std::string t = text(line);
    std::string* out[2] = {&first, &second};
    int n = 0;
    size_t p = 0;
    const char* space = " \t\n\r\v\f";
    while (n < 2) {
        p = t.find_first_not_of(space, p);
        if (p == std::string::npos) break;
        const size_t end = std::min(t.find_first_of(space, p), t.size());
        if (end - p > 127) return -1;
        *out[n++] = t.substr(p, end - p);
        p = end;
    }
    return n;
}

// The picture a page's name loads from the font's folder (host0:).
fuzzstream::Picture page(const std::string& name) {
    if (name.find_first_of("/\\:") != std::string::npos) return {};
    return fuzzenv::picture("host0:" + name);
}

// The texels a page's texture holds: the picture's, the mask's grey as alpha.
std::vector<uint32_t> texels(const fuzzstream::Picture& picture, const fuzzstream::Picture* mask) {
    const fuzzpng::Pixels& p = picture.pixels;
    std::vector<uint32_t> out(size_t(p.width) * p.height);
    for (uint32_t y = 0; y < p.height; ++y) {
        for (uint32_t x = 0; x < p.width; ++x) {
            uint8_t t[4];
            std::memcpy(t, p.at(x, y), 4);
            if (mask) {
                const uint8_t* m = mask->pixels.at(x, y);
                t[3] = uint8_t((m[0] + m[1] + m[2] + 1) / 3);
            }
            std::memcpy(&out[size_t(y) * p.width + x], t, 4);
        }
    }
    return out;
}

// Whether a code may be a glyph's: false fails the whole read.
bool codeFits(long long code) { return code <= 0xFFFF; }

// METRICS1; none where the model cannot say.
std::optional<Font> metrics1(Lines& lines) {
    Font f;
    f.outline = 0;
    std::string line, name, mask;
    if (!lines.next(line)) return f.read = true, f;
    const int n = words(line, name, mask);
    if (n < 0) return f;
    if (n == 0) return f.read = true, f;
    fuzzstream::Picture picture = page(name), maskPicture;
    if (n == 2) {
        maskPicture = page(mask);
    } else {
        if (name.find_first_of("/\\:") != std::string::npos) return std::nullopt;
        const std::optional<std::string> file = fuzzenv::hostFile("m" + name);
        if (file) {
            mask = "m" + name;
            maskPicture = page(mask);
        }
    }
    if (!picture.known || (!mask.empty() && !maskPicture.known)) return std::nullopt;
    const bool loads = picture.loads && (mask.empty() || (maskPicture.loads && maskPicture.pixels.width == picture.pixels.width &&
                                                          maskPicture.pixels.height == picture.pixels.height));
    if (!loads) return f;
    f.pages.push_back(name);
    f.pictures.push_back(picture);
    const double W = picture.pixels.width, H = picture.pixels.height;
    long long baseline = 0;
    if (lines.next(line)) {
        int b;
        if (std::sscanf(text(line).c_str(), "%d", &b) == 1) baseline = b;
    }
    bool any = false;
    double lastHeight = 0;
    while (lines.next(line)) {
        const std::string t = text(line);
        long long v[5];
        int got = 0;
        for (const char* p = t.c_str(); got < 5; ++got) {
            char* end;
            errno = 0;
            v[got] = std::strtoll(p, &end, 0);
            if (end == p) break;
            if (errno) return std::nullopt;  // a number past 64 bits: the reader's own
            p = end;
        }
        if (got < 5) continue;
        if (!codeFits(v[0])) return Font{};
        const double left = double(v[1]), top = double(v[2]), right = double(v[3]), bottom = double(v[4]);
        if (v[0] < 0 || bottom == top) continue;
        if (f.glyphs.size() >= 0x8000) return Font{};  // glyph indices are 16-bit
        Glyph g;
        g.code = v[0];
        g.uLeft = float((left + 0.5) / W);
        g.vTop = float((top + 0.5) / H);
        g.uRight = float((right + 0.5) / W);
        g.vBottom = float((bottom + 0.5) / H);
        g.width = float(right - left) / float(bottom - top);
        f.glyphs.push_back(g);
        any = true;
        lastHeight = bottom - top;
    }
    if (any) {
        f.height = float(lastHeight);
        f.baseline = float(baseline) / f.height;
    }
    f.gap = 0;
    f.read = true;
    return f;
}

// The characters of a glyph list: bytes of the following lines, line
// feeds left out of leads, a zero byte ending what is left of a line.
struct Chars {
    Lines& lines;
    std::string line;
    size_t pos = 0;
    bool ended = false;
    int next(bool lineFeed) {
        for (;;) {
            const char c = pos < line.size() ? line[pos] : '\0';
            if (c != '\0' && (c != '\n' || lineFeed)) {
                ++pos;
                return uint8_t(c);
            }
            if (ended || !lines.next(line)) {
                ended = true;
                line.clear();
                pos = 0;
                return -1;
            }
            pos = 0;
        }
    }
};

// One UTF-8 sequence from its lead byte: the code, -1 at the end, -2 for a
// bad lead byte or a code past 0xFFFF.
template <typename Next>
long long utf8(int lead, Next next) {
    int extra;
    long long code;
    if (lead < 0x80) extra = 0, code = lead;
    else if ((lead & 0xE0) == 0xC0) extra = 1, code = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0) extra = 2, code = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0) extra = 3, code = lead & 0x07;
    else if ((lead & 0xFC) == 0xF8) extra = 4, code = lead & 0x03;
    else if ((lead & 0xFE) == 0xFC) extra = 5, code = lead & 0x01;
    else return -2;
    for (int i = 0; i < extra; ++i) {
        const int b = next();
        if (b < 0) return b;
        code = code << 6 | (b & 0x3F);
    }
    return code > 0xFFFF ? -2 : code;
}

std::optional<Font> metrics2(Lines& lines) {
    Font f;
    f.outline = 0;
    std::string line, name, mask;
    std::vector<std::vector<uint32_t>> pageTexels;
    for (int slot = 0; slot < 4; ++slot) {
        if (!lines.next(line)) break;
        const int n = words(line, name, mask);
        if (n < 0) return Font{};
        if (n == 0) break;
        // A page named before in this read is that page's texture, found by
        // its name in the fonts' texture dictionary whatever its mask.
        const size_t before = size_t(std::find(f.pages.begin(), f.pages.end(), name) - f.pages.begin());
        const fuzzstream::Picture picture = before < f.pages.size() ? f.pictures[before] : page(name);
        const fuzzstream::Picture maskPicture = n == 2 && before == f.pages.size() ? page(mask) : fuzzstream::Picture{};
        if (before == f.pages.size()) {
            if (!picture.known || (n == 2 && !maskPicture.known)) return std::nullopt;
            if (!picture.loads || (n == 2 && (!maskPicture.loads || maskPicture.pixels.width != picture.pixels.width ||
                                              maskPicture.pixels.height != picture.pixels.height)))
                return Font{};
        }
        const fuzzpng::Pixels& p = picture.pixels;
        f.pages.push_back(name);
        f.pictures.push_back(picture);
        long long baseline = 0;
        if (lines.next(line)) {
            int b;
            if (std::sscanf(text(line).c_str(), "%d", &b) == 1) baseline = b;
        }
        pageTexels.push_back(before < pageTexels.size() ? pageTexels[before]
                                                        : texels(picture, n == 2 ? &maskPicture : nullptr));
        const std::vector<uint32_t>& t = pageTexels.back();
        const int32_t W = int32_t(p.width), H = int32_t(p.height);
        auto at = [&](int32_t x, int32_t y) { return t[size_t(y) * p.width + size_t(x)]; };
        int32_t R = 0;
        for (int32_t y = 1; y < H && !R; ++y) {
            if (at(0, y) == at(0, 0)) R = y;
        }
        if (R <= 3) return Font{};
        Chars chars{lines, {}};
        bool ended = false;
        for (int32_t y0 = 0; y0 < H && !ended; y0 += R) {
            int32_t from = 0;
            for (int32_t x = 1; x < W; ++x) {
                if (at(x, y0) != at(0, 0)) continue;
                if (x - from == 1) break;
                const int lead = chars.next(false);
                const long long code = lead < 0 ? -1 : utf8(lead, [&] { return chars.next(true); });
                if (code == -1) {
                    ended = true;
                    break;
                }
                if (code < 0 || f.glyphs.size() >= 0x8000) return Font{};
                Glyph g;
                g.code = code;
                g.uLeft = (float(from) + 2.5f) / float(W);
                g.vTop = (float(y0) + 2.5f) / float(H);
                g.uRight = (float(x) - 0.5f) / float(W);
                g.vBottom = (float(y0 + R) - 0.5f) / float(H);
                g.width = float(x - from - 3) / float(R - 3);
                g.page = slot;
                f.glyphs.push_back(g);
                from = x;
            }
        }
        f.height = float(R - 3);
        f.baseline = float(baseline) / f.height;
        if (chars.ended) break;
    }
    f.read = true;
    return f;
}

std::optional<Font> metrics3(Lines& lines) {
    Font f;
    f.read = true;
    std::string line;
    if (!lines.next(line)) return f;
    if (text(line).empty() || text(line)[0] == '\n') return f;
    std::optional<Glyph> glyph;
    bool begun = false;
    while (lines.next(line)) {
        const std::string t = text(line);
        if (!glyph) {
            if (t.size() < 2) continue;
            size_t at = 2;
            const long long code = utf8(uint8_t(t[1]), [&]() -> int { return at < t.size() ? uint8_t(t[at++]) : -2; });
            if (code < 0) return Font{};
            if (code == 0) continue;
            glyph = Glyph{};
            glyph->code = code;
            begun = false;
            continue;
        }
        Glyph& g = *glyph;
        float v[6];
        auto sub = [&]() -> std::vector<Node>& { return g.subs.back(); };
        if (t == "begin\n") {
            begun = true;
            g.subs.assign(1, {});
            g.closed.assign(1, 0);
            g.pathKnown = true;
        } else if (t == "end\n") {
            if (begun) {
                // Sub-paths of one node are dropped; a path of none is none.
                std::vector<std::vector<Node>> kept;
                std::vector<int> closed;
                for (size_t i = 0; i < g.subs.size(); ++i) {
                    if (g.subs[i].size() != 1) kept.push_back(g.subs[i]), closed.push_back(g.closed[i]);
                }
                g.subs = kept;
                g.closed = closed;
                g.hasPath = !kept.empty();
            }
            if (f.glyphs.size() >= 0x8000) return Font{};
            f.glyphs.push_back(g);
            glyph.reset();
        } else if (std::sscanf(t.c_str(), "moveto %f %f", &v[0], &v[1]) == 2) {
            if (!begun) continue;
            g.width = v[0];
            if (!sub().empty()) g.subs.emplace_back(), g.closed.push_back(0);
            append(sub(), 0, v[0], v[1], false);
        } else if (std::sscanf(t.c_str(), "lineto %f %f", &v[0], &v[1]) == 2) {
            if (!begun) continue;
            g.width = v[0];
            append(sub(), 1, v[0], v[1], true);  // on an empty sub-path: a move
        } else if (std::sscanf(t.c_str(), "curveto %f %f %f %f %f %f", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
            if (!begun) continue;
            g.width = v[0];
            if (sub().empty()) {
                append(sub(), 0, v[4], v[5], false);  // a curve with no start moves to its end
                continue;
            }
            // The first control point joins; the second and the end take their own.
            for (int k = 0; k < 3; ++k) append(sub(), 2, v[2 * k], v[2 * k + 1], k == 0);
        } else if (t == "closepath\n") {
            if (!begun) continue;
            if (sub().empty()) {
                g.pathKnown = false;
                continue;
            }
            closeSub(sub());
            g.closed.back() = 1;
        }
    }
    return f;
}

// What reading the metrics file gives: none where the model cannot say.
std::optional<Font> metrics(std::string_view file) {
    Lines lines{file};
    std::string header;
    if (!lines.next(header)) return Font{};
    if (header == "METRICS1\n") return metrics1(lines);
    if (header == "METRICS2\n") return metrics2(lines);
    if (header == "METRICS3\n") return metrics3(lines);
    return Font{};
}

// ---------------------------------------------------------------- font chunks

// Whether the chunk is whole (1), not (0), or its pages name pictures the
// environment cannot say of (-1).
int chunk(fuzzstream::Stream& s, Font& f) {
    int32_t head[2], ints[4];
    float reals[3];
    if (!s.i32s(head, 1) || (uint32_t(head[0]) >> 24) == 0 || !s.i32(head[1]) || !s.reals(reals, 3) || !s.i32s(ints, 4))
        return false;
    const int32_t glyphs = ints[2], unicode = ints[3];
    if (glyphs < 0 || glyphs > 0x8000 || unicode < 0 || unicode > 0x10000) return false;
    f.outline = head[1];
    f.height = reals[0];
    f.baseline = reals[1];
    f.gap = reals[2];
    f.flags = ints[0];
    f.firstUnicode = ints[1];
    f.chunkMaps = true;
    f.unicode.resize(size_t(unicode));
    if (!s.i16s(f.unicode.data(), f.unicode.size()) || !s.i16s(f.ascii, 128)) return false;
    for (int16_t e : f.unicode) {
        if (e < -1 || e >= glyphs) return false;
    }
    for (int16_t e : f.ascii) {
        if (e < -1 || e >= glyphs) return false;
    }
    f.glyphs.resize(size_t(glyphs));
    if (f.outline == 0) {
        for (Glyph& g : f.glyphs) {
            float r[5];
            uint8_t page;
            if (!s.reals(r, 5) || !s.read(&page, 1) || page >= 4) return false;
            g.uLeft = r[0], g.vTop = r[1], g.uRight = r[2], g.vBottom = r[3], g.width = r[4], g.page = page;
        }
        int32_t count;
        if (!s.i32(count) || count < 0 || count > 4) return false;
        bool known = true;
        for (int32_t t = 0; t < count; ++t) {
            char name[33] = {};
            if (!s.read(name, 32)) return false;
            const fuzzstream::Picture picture = fuzzenv::picture(name);
            f.pages.push_back(name);
            f.pictures.push_back(picture);
            if (picture.known && !picture.loads) return false;
            known = known && picture.known;
        }
        for (const Glyph& g : f.glyphs) {
            if (size_t(g.page) >= f.pages.size()) return false;
        }
        return known ? 1 : -1;
    }
    for (Glyph& g : f.glyphs) {
        int32_t tag, next;
        if (!s.i32(tag) || !s.real(g.width) || !s.i32(next)) return false;
        if (next == 5) {
            fuzztk2d::Path path;
            if (!fuzzstream::find(s, 0x1A1) || !fuzztk2d::path(s, path) || !s.i32(next)) return false;
            g.hasPath = true;
            for (const fuzztk2d::SubPath& sub : path) {
                g.subs.emplace_back();
                g.closed.push_back(sub.flags & 1);
                for (int32_t k = 0; k < sub.count; ++k) {
                    int32_t type;
                    float words[5];
                    std::memcpy(&type, &sub.nodes[size_t(k) * 24], 4);
                    std::memcpy(words, &sub.nodes[size_t(k) * 24 + 4], 20);
                    Node n;
                    n.type = type, n.x = words[0], n.y = words[1];
                    std::copy(words + 2, words + 5, n.raw);
                    n.stored = true;
                    g.subs.back().push_back(n);
                }
            }
        }
        if (!s.i32(tag)) return false;
    }
    return true;
}

// ---------------------------------------------------------------- checks

void check(const Where& where, Tk2dFont* got, const Font& want) {
    expectInt(where, "the outline flag", got->outline, want.outline);
    expectReal(where, "the height", got->height, want.height);
    expectReal(where, "the baseline", got->baseline, want.baseline);
    expectReal(where, "the gap", got->intergap, want.gap);
    expectInt(where, "the glyph count", got->glyphCount, int32_t(want.glyphs.size()));
    // The maps: a chunk's as stored, a metrics file's from its codes.
    int16_t ascii[128];
    std::vector<int16_t> unicode;
    int32_t first = want.firstUnicode, flags = want.flags;
    if (want.chunkMaps) {
        std::memcpy(ascii, want.ascii, sizeof ascii);
        unicode = want.unicode;
    } else {
        std::fill(ascii, ascii + 128, int16_t(-1));
        long long lo = -1, hi = -1;
        for (size_t i = 0; i < want.glyphs.size(); ++i) {
            const long long c = want.glyphs[i].code;
            if (c < 128) ascii[c] = int16_t(i);
            if (c >= 128) {
                flags |= 2;
                lo = lo < 0 || c < lo ? c : lo;
                hi = std::max(hi, c);
            }
        }
        if (lo >= 0) {
            first = int32_t(lo);
            unicode.assign(size_t(hi - lo + 1), -1);
            for (size_t i = 0; i < want.glyphs.size(); ++i) {
                if (want.glyphs[i].code >= 128) unicode[size_t(want.glyphs[i].code - lo)] = int16_t(i);
            }
        }
    }
    expectInt(where, "the flags", got->flags, flags);
    for (int c = 0; c < 128; ++c) expectInt(where, ("the ASCII map's entry " + std::to_string(c)).c_str(), got->asciiMap[c], ascii[c]);
    expectInt(where, "the unicode count", got->unicodeCount, int32_t(unicode.size()));
    if (!unicode.empty()) {
        expectInt(where, "the first unicode code", got->firstUnicode, first);
        for (size_t i = 0; i < unicode.size(); ++i)
            expectInt(where, ("the unicode map's entry " + std::to_string(i)).c_str(), got->unicodeMap[i], unicode[i]);
    }
    for (size_t t = 0; t < 4; ++t) {
        const Where page = where + " page " + std::to_string(t);
        if (want.outline || t >= want.pages.size()) {
            if (got->textures[t]) wrong(page, "a texture, none is named");
            continue;
        }
        if (!got->textures[t]) wrong(page, "no texture, '" + want.pages[t] + "' is named");
        const fuzzstream::Picture& p = want.pictures[t];
        if (p.known) {
            RkRaster* raster = RkTextureGetRaster(got->textures[t]);
            expectInt(page, "the texture's width", RkRasterGetWidth(raster), p.pixels.width);
            expectInt(page, "the texture's height", RkRasterGetHeight(raster), p.pixels.height);
        }
    }
    for (size_t i = 0; i < want.glyphs.size(); ++i) {
        const Where at = where + " glyph " + std::to_string(i);
        const Tk2dGlyph* g = tk2d::_tk2dFontGetGlyph(got, int32_t(i));
        const Glyph& w = want.glyphs[i];
        expectReal(at, "the advance", g->widthRatio, w.width);
        if (want.outline == 0) {
            expectReal(at, "the left", g->uLeft, w.uLeft);
            expectReal(at, "the top", g->vTop, w.vTop);
            expectReal(at, "the right", g->uRight, w.uRight);
            expectReal(at, "the bottom", g->vBottom, w.vBottom);
            expectInt(at, "the page", g->page, w.page);
            if (g->texture != got->textures[w.page]) wrong(at, "its texture is not its page's");
            if (g->path) wrong(at, "a bitmap glyph with a path");
            continue;
        }
        if (g->texture) wrong(at, "an outline glyph with a texture");
        if (w.hasPath != (g->path != nullptr)) wrong(at, g->path ? "a path, none is given" : "no path");
        if (!g->path || !w.pathKnown) continue;
        Tk2dPath* sub = g->path;
        for (size_t k = 0; k < w.subs.size(); ++k, sub = sub->next) {
            const Where s = at + " sub-path " + std::to_string(k);
            if (!sub) wrong(s, "missing");
            expectInt(s, "closed", sub->closed, w.closed[k]);
            expectInt(s, "the node count", tk2d::_tk2dSubPathGetNumNodes(sub), int32_t(w.subs[k].size()));
            const Tk2dPathNode* nodes = tk2d::_tk2dSubPathGetNodes(sub);
            for (size_t n = 0; n < w.subs[k].size(); ++n) {
                const std::string node = "node " + std::to_string(n) + "'s ";
                const Node& wn = w.subs[k][n];
                expectInt(s, (node + "type").c_str(), nodes[n].type, wn.type);
                expectReal(s, (node + "x").c_str(), nodes[n].x, wn.x);
                expectReal(s, (node + "y").c_str(), nodes[n].y, wn.y);
                // Worked out in double: single precision strays by a few
                // units in the last place a step, the length by one a node.
                auto near = [&](const char* field, float got, int raw, double want, double tolerance) {
                    if (wn.stored) {
                        expectReal(s, (node + field).c_str(), got, wn.raw[raw]);
                    } else if (!(std::fabs(got - want) <= tolerance * (1 + std::fabs(want)))) {
                        wrong(s, node + field + " is " + fuzzstream::number(got) + ", the path's nodes give " +
                                     fuzzstream::number(want));
                    }
                };
                if (wn.stored || wn.normal) {
                    near("nx", nodes[n].nx, 0, wn.nx, 1e-4);
                    near("ny", nodes[n].ny, 1, wn.ny, 1e-4);
                }
                if (wn.stored || wn.far) near("distance", nodes[n].distance, 2, wn.distance, 1e-6 * double(n + 1));
            }
        }
        if (sub) wrong(at, "its path has more than the " + std::to_string(w.subs.size()) + " sub-paths given");
    }
}

// What the chunk writer writes of a font, read by the chunk model, holds
// what the font holds.
void checkWritten(const Where& where, Tk2dFont* font) {
    const std::optional<std::string> written =
        fuzzenv::writeMemory([&](RkStream* s) { return Tk2dFontStreamWrite(font, s) != nullptr; });
    if (!written || written->size() < rkCHUNKHEADERSIZE) fuzzenv::fail("%s: not written as a chunk", where.c_str());
    fuzzstream::Stream s = fuzzenv::modelStream(std::string_view(*written).substr(rkCHUNKHEADERSIZE));
    Font back;
    if (chunk(s, back) == 0) fuzzenv::fail("%s: the chunk it writes is no whole chunk", where.c_str());
    check(where + " written as a chunk", font, back);
}

std::vector<RkInt32> codesOf(Tk2dFont* font) {
    std::vector<RkInt32> codes(tk2d::_tk2dFontGetCharacterSetCount(font));
    codes.resize(tk2d::_tk2dFontGetCharacterSet(font, codes.data()));
    return codes;
}

// Whether showing up to 16 of the font's codes changed a pixel.
bool drawsGlyphs(Tk2dFont* font) {
    const std::vector<RkInt32> codes = codesOf(font);
    const bool wide = Tk2dFontIsUnicode(font);
    std::vector<RkUInt8> text;
    for (RkInt32 code : codes) {
        if (code <= 0 || code > (wide ? 0xFFFF : 0xFF)) continue;
        text.push_back(RkUInt8(code));
        if (wide) text.push_back(RkUInt8(code >> 8));
        if (text.size() >= (wide ? 32u : 16u)) break;
    }
    if (text.empty()) return false;
    text.insert(text.end(), {0, 0});
    static Tk2dBrush* white = [] {
        const RkRGBA c = {255, 255, 255, 255};
        Tk2dBrush* brush = Tk2dBrushSetRGBA(Tk2dBrushCreate(), &c, &c, &c, &c);
        brush->halfWidth = 0.05f;  // outline glyphs are stroked: a tenth of the height wide
        return brush;
    }();
    // The cell's middle on the screen's middle row: glyph space is the
    // anchor, scaled by the height, less the baseline.
    const RkReal height = 20;
    RkV2d anchor = {16, 136 - height * (0.5f - font->baseline)};
    return fuzzenv::drawOnce(
        [&] { Tk2dFontShow(font, reinterpret_cast<const RkChar*>(text.data()), height, &anchor, white); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    fuzzenv::writeHostFile("fuzz.met", data, size);
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const std::optional<Font> want = metrics(file);
    if (Tk2dFont* font = Tk2dFontRead("fuzz")) {
        if (want && !want->read) fuzzenv::fail("a metrics file the model cannot read gave a font");
        if (want) {
            check("the metrics font", font, *want);
            fuzzenv::reached("a metrics font read as its lines say");
        }
        checkWritten("the metrics font", font);
        if (drawsGlyphs(font)) fuzzenv::reached("a glyph drawn from a metrics file");
        Tk2dFontDestroy(font);
    } else if (want && want->read) {
        fuzzenv::fail("a metrics file the model reads gave no font");
    }
    RkImageSetPath("");
    fuzzstream::Stream model{data, size};
    fuzzenv::readMemory(data, size, [&](RkStream* s) {
        if (!s) return 0;
        Tk2dFont* font = Tk2dFontStreamRead(s);
        Font chunkWant;
        const int whole = chunk(model, chunkWant);
        if (whole >= 0 && (whole == 1) != (font != nullptr))
            fuzzenv::fail("a font chunk %s", font ? "read from bytes of no whole chunk" : "not read from a whole chunk");
        if (!font) return 0;
        check("the font chunk", font, chunkWant);
        const std::optional<std::string> written =
            fuzzenv::writeMemory([&](RkStream* out) { return Tk2dFontStreamWrite(font, out) != nullptr; });
        checkWritten("the font chunk", font);
        if (written && written->substr(rkCHUNKHEADERSIZE) == std::string_view(reinterpret_cast<const char*>(data), model.at))
            fuzzenv::reached("a font chunk read as it stands");
        if (drawsGlyphs(font)) fuzzenv::reached("a glyph drawn from a font chunk");
        Tk2dFontDestroy(font);
        return 0;
    });
    return 0;
}
