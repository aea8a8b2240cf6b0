// Toolkit object strings: read the payload, then draw the text once, in a
// font of the test fonts in host0: when the string names one. The string
// is checked against the model of its layout (fuzz_tk2d.h): read when the
// bytes hold a whole record, its base, text (to its zero byte, or zero
// unit in a unicode font), height, font (found by its name, or none and
// the flag that says so) and brush as they say; the reader stands where
// the record ends; what the writer writes of it, read by the model, says
// the same. The draw is checked against the model (fuzz_draw.h: a visible
// string with a font is shown, with its MTM on the transform stack). An
// input reaches its end when a glyph changed a pixel.
#include "fuzz_draw.h"
#include "fuzz_env.h"

namespace {

void check(const char* where, Tk2dObject* string, fuzzstream::Stream& bytes, fuzztk2d::Object& want) {
    const bool whole = fuzztk2d::base(bytes, want.base) && want.base.kind == 4 &&
                       fuzztk2d::stringData(bytes, want.string, fuzzenv::env());
    if (whole != (string != nullptr))
        fuzzenv::fail("%s: %s", where, string ? "read from bytes of no whole record" : "not read from a whole record");
    if (!string) return;
    fuzztk2d::Scene none;
    fuzztk2d::SceneCheck{none, {}, {}}.object(where, string, want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    RkTexDictionarySetCurrent(nullptr);
    RkImageSetPath("");
    bool asItStands = false;
    fuzzstream::Stream model{data, size};
    fuzztk2d::Object want;
    Tk2dObject* string = fuzzenv::readMemory(data, size, [&](RkStream* s) -> Tk2dObject* {
        Tk2dObject* read = s ? Tk2dObjectStringStreamRead(s) : nullptr;
        check("the string", read, model, want);
        if (s && RkStreamTell(s) != model.at)
            fuzzenv::fail("the string's reader stands at byte %u, its bytes end at %zu", RkStreamTell(s), model.at);
        if (!read) return nullptr;
        auto write = [&](RkStream* out) { return Tk2dObjectStringStreamWrite(read, out) != nullptr; };
        auto written = [&](std::string_view bytes) {
            fuzzstream::Stream back = fuzzenv::modelStream(bytes);
            fuzztk2d::Object again;
            check("the string written back", read, back, again);
        };
        asItStands =
            fuzzenv::writtenBack("an object string", write, rkCHUNKHEADERSIZE, fuzzenv::readFrom(data, s, 0), written);
        return read;
    });
    if (!string) return 0;
    if (asItStands) fuzzenv::reached("a string read as it stands");
    if (fuzzdraw::checkDraw("the string drawn", string, want, [&] { Tk2dObjectStringRender(string, nullptr, nullptr); }))
        fuzzenv::reached("a glyph drawn");
    Tk2dObjectStringDestroy(string);
    return 0;
}
