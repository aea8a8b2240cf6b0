// Fonts: a metrics file read by name (its page pictures are the test
// fonts' pages in host0:), and a font chunk read from a stream. A font
// chunk is checked by writing it back (fuzz_env.h): what is written reads
// and writes back the same, and the seeds are read as they stand. A font
// of a metrics file writes as a font chunk that reads and writes back the
// same; one of a METRICS1 file has glyphs of the codes its glyph lines
// name only. Each font read shows a string of
// the first codes it has glyphs for; an input reaches the end of a reader
// when a glyph changed a pixel.
#include <cstdlib>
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
