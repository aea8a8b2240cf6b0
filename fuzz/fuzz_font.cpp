// Fonts: a metrics file read by name (its page pictures are the test
// fonts' pages in host0:), and a font chunk read from a stream. A font
// chunk is checked by writing it back (fuzz_env.h): what is written reads
// and writes back the same, and the seeds are read as they stand. A font
// of a metrics file writes as a font chunk that reads and writes back the
// same; one of a METRICS1 file has glyphs of the codes its glyph lines
// name only, each with the cell and advance of its line. Each font read
// shows a string of the first codes it has glyphs for; an input reaches
// the end of a reader when a glyph changed a pixel.
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <vector>

#include "fuzz_env.h"
#include "toolkit2d/tk2dbrush.h"

namespace {

const fuzzenv::Format<Tk2dFont> kFont = {
    "a font", Tk2dFontStreamRead, [](Tk2dFont* f, RkStream* s) { return Tk2dFontStreamWrite(f, s) != nullptr; },
    [](Tk2dFont* f) { Tk2dFontDestroy(f); }, rkCHUNKHEADERSIZE};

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

// The codes a METRICS1 file names: the first number (in C notation) of
// each glyph line ("code left top right bottom", after the page's name and
// the baseline).
std::set<long long> namedCodes(std::string_view file) {
    std::set<long long> codes;
    std::istringstream lines{std::string(file)};
    std::string line;
    for (int n = 0; std::getline(lines, line); ++n) {
        char* end = nullptr;
        const long long code = std::strtoll(line.c_str(), &end, 0);
        if (n >= 3 && end != line.c_str()) codes.insert(code);
    }
    return codes;
}

// A METRICS1 glyph line's cell: "code left top right bottom".
struct Cell {
    long long code;
    double left, top, right, bottom;
};

// The glyphs a METRICS1 file's lines give, in order: each glyph line of
// five numbers with a code of 0 and above and a cell of some height (the
// reader skips the others). False where the reader's own reading may
// differ: a line that does not fit its line buffer, a zero byte, a page
// line without a word.
bool cellsOf(std::string_view file, std::vector<Cell>& cells) {
    if (file.find('\0') != std::string_view::npos) return false;
    std::istringstream lines{std::string(file)};
    std::string line;
    for (int n = 0; std::getline(lines, line); ++n) {
        if (line.size() > 200) return false;
        if (n == 1 && line.find_first_not_of(" \t\r\v\f") == std::string::npos) return false;
        if (n < 3) continue;
        long long v[5];
        const char* p = line.c_str();
        int got = 0;
        for (char* end = nullptr; got < 5; p = end) {
            v[got] = std::strtoll(p, &end, 0);
            if (end == p) break;
            ++got;
        }
        if (got == 5 && v[0] >= 0 && v[4] != v[2])
            cells.push_back({v[0], double(v[1]), double(v[2]), double(v[3]), double(v[4])});
    }
    return true;
}

bool same(RkReal a, RkReal b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Each glyph of a METRICS1 font against its line: the cell's corners (pixel
// centres over the page's size) and the advance (width over height).
void checkCells(Tk2dFont* font, std::string_view file) {
    std::vector<Cell> cells;
    if (!cellsOf(file, cells)) return;
    if (size_t(font->glyphCount) != cells.size())
        fuzzenv::fail("a metrics file of %zu glyph lines read as %d glyphs", cells.size(), int(font->glyphCount));
    for (size_t i = 0; i < cells.size(); ++i) {
        const Cell& c = cells[i];
        const Tk2dGlyph* g = tk2d::_tk2dFontGetGlyph(font, RkInt32(i));
        RkRaster* page = g && g->texture ? RkTextureGetRaster(g->texture) : nullptr;
        if (!page) fuzzenv::fail("glyph %zu (code %lld) has no page", i, c.code);
        const RkReal w = RkReal(page->width), h = RkReal(page->height);
        const RkReal want[5] = {RkReal(c.right - c.left) / RkReal(c.bottom - c.top), RkReal((c.left + 0.5) / w),
                                RkReal((c.top + 0.5) / h), RkReal((c.right + 0.5) / w), RkReal((c.bottom + 0.5) / h)};
        const RkReal got[5] = {g->widthRatio, g->uLeft, g->vTop, g->uRight, g->vBottom};
        const char* names[5] = {"advance", "left", "top", "right", "bottom"};
        for (int k = 0; k < 5; ++k) {
            if (!same(got[k], want[k]))
                fuzzenv::fail("glyph %zu (code %lld, cell %g %g %g %g): %s is %g, the line gives %g", i, c.code, c.left,
                              c.top, c.right, c.bottom, names[k], double(got[k]), double(want[k]));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    fuzzenv::writeHostFile("fuzz.met", data, size);
    if (Tk2dFont* font = Tk2dFontRead("fuzz")) {
        const std::string_view file(reinterpret_cast<const char*>(data), size);
        if (file.substr(0, 9) == "METRICS1\n") {
            const std::set<long long> named = namedCodes(file);
            for (RkInt32 code : codesOf(font)) {
                if (!named.count(code)) fuzzenv::fail("a glyph of code %d read from a metrics file that names none", code);
            }
            checkCells(font, file);
            fuzzenv::reached("the glyphs of a metrics file's codes read");
        }
        fuzzenv::writesBack(kFont, font, {});
        if (drawsGlyphs(font)) fuzzenv::reached("a glyph drawn from a metrics file");
        Tk2dFontDestroy(font);
    }
    fuzzenv::readMemory(data, size, [&](RkStream* s) {
        if (s) {
            if (Tk2dFont* font = Tk2dFontStreamRead(s)) {
                if (fuzzenv::writesBack(kFont, font, fuzzenv::readFrom(data, s, 0)))
                    fuzzenv::reached("a font chunk read as it stands");
                if (drawsGlyphs(font)) fuzzenv::reached("a glyph drawn from a font chunk");
                Tk2dFontDestroy(font);
            }
        }
        return 0;
    });
    return 0;
}
