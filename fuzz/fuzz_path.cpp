// Toolkit paths and brushes read from streams: a path chunk's payload,
// then a brush chunk's payload. Each reader's result is checked against
// the model of its layout (fuzz_tk2d.h): read when the bytes hold a
// whole record, every field as they say (a brush's texture pictures read
// with the mip-mapping its word gives); and what the writer writes of
// it, read by the model, says the same. The path, filled with the brush,
// is drawn. An input reaches the readers' ends when each is read and
// written back as its bytes stand, and when the fill drew a pixel.
#include "fuzz_env.h"
#include "toolkit2d/tk2dbrush.h"
#include "toolkit2d/tk2dpath.h"

namespace {

using fuzzenv::modelStream;

void checkPath(const char* where, Tk2dPath* path, fuzzstream::Stream& bytes) {
    fuzztk2d::Path want;
    const bool whole = fuzztk2d::path(bytes, want);
    if (whole != (path != nullptr)) fuzzenv::fail("%s: %s", where, path ? "read from bytes of no whole path" : "not read from a whole path");
    if (path) fuzztk2d::checkPath(where, path, want);
}

// `read`: the brush was just read, its texture's pictures with it.
void checkBrush(const char* where, Tk2dBrush* brush, fuzzstream::Stream& bytes, bool read = false) {
    fuzztk2d::Brush want;
    const bool whole = fuzztk2d::brush(bytes, want, fuzzenv::env());
    if (read) fuzzenv::checkMipmapping(std::string(where) + "'s texture", want.texture);
    if (whole != (brush != nullptr)) fuzzenv::fail("%s: %s", where, brush ? "read from bytes of no whole brush" : "not read from a whole brush");
    if (brush) fuzztk2d::checkBrush(where, brush, want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    RkTexDictionarySetCurrent(nullptr);
    fuzzstream::Stream model{data, size};
    fuzzenv::readMemory(data, size, [&](RkStream* s) {
        if (!s) return 0;
        Tk2dPath* path = Tk2dPathStreamRead(s);
        checkPath("the path", path, model);
        if (path) {
            fuzzenv::reached("a path read");
            auto write = [&](RkStream* out) { return Tk2dPathStreamWrite(path, out) != nullptr; };
            auto check = [&](std::string_view bytes) {
                fuzzstream::Stream back = modelStream(bytes);
                checkPath("the path written back", path, back);
            };
            if (fuzzenv::writtenBack("a path", write, rkCHUNKHEADERSIZE, fuzzenv::readFrom(data, s, 0), check))
                fuzzenv::reached("a path read as it stands");
        }
        if (RkStreamTell(s) != model.at) fuzzenv::fail("the path's reader stands at byte %u, its bytes end at %zu", RkStreamTell(s), model.at);
        const RkUInt32 at = RkStreamTell(s);
        fuzzenv::pictureReads().clear();
        Tk2dBrush* brush = Tk2dBrushStreamRead(s);
        checkBrush("the brush", brush, model, true);
        if (brush) {
            fuzzenv::reached("a brush read");
            auto write = [&](RkStream* out) { return Tk2dBrushStreamWrite(brush, out) != nullptr; };
            auto check = [&](std::string_view bytes) {
                fuzzstream::Stream back = modelStream(bytes);
                checkBrush("the brush written back", brush, back);
            };
            if (fuzzenv::writtenBack("a brush", write, rkCHUNKHEADERSIZE, fuzzenv::readFrom(data, s, at), check))
                fuzzenv::reached("a brush read as it stands");
            if (path && fuzzenv::drawOnce([&] { Tk2dPathFill(path, brush); })) fuzzenv::reached("a path filled");
            Tk2dBrushDestroy(brush);
        }
        if (path) Tk2dPathDestroy(path);
        return 0;
    });
    return 0;
}
