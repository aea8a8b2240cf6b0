// Fonts: a metrics file read by name (its page pictures are the test
// fonts' pages in host0:), and a font chunk read from a stream. Each font
// read shows a string of the first codes it has glyphs for; an input
// reaches the end of a reader when a glyph changed a pixel.
#include <vector>

#include "fuzz_env.h"
#include "toolkit2d/tk2dbrush.h"

namespace {

// Whether showing up to 16 of the font's codes changed a pixel.
bool drawsGlyphs(Tk2dFont* font) {
    std::vector<RkInt32> codes(tk2d::_tk2dFontGetCharacterSetCount(font));
    codes.resize(tk2d::_tk2dFontGetCharacterSet(font, codes.data()));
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
    if (Tk2dFont* font = Tk2dFontRead("fuzz")) {
        if (drawsGlyphs(font)) fuzzenv::reached("a glyph drawn from a metrics file");
        Tk2dFontDestroy(font);
    }
    fuzzenv::readMemory(data, size, [](RkStream* s) {
        if (s) {
            if (Tk2dFont* font = Tk2dFontStreamRead(s)) {
                if (drawsGlyphs(font)) fuzzenv::reached("a glyph drawn from a font chunk");
                Tk2dFontDestroy(font);
            }
        }
        return 0;
    });
    return 0;
}
