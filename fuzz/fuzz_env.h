// Shared set-up of the fuzz targets of the kit and the toolkit, done once a
// process: the kit started, a 480 x 272 camera placed as the engine's main
// camera, the toolkit and its animation module open on it, and a temporary
// "host0:" folder holding the test fonts and their page pictures, for
// readers that take a file name.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_base.h"

#include "pspcontrol/control.h"
#include "rk/rk.h"
#include "toolkit2d/tk2danim.h"
#include "toolkit2d/tk2dfont.h"
#include "toolkit2d/tk2dobject.h"

namespace fuzzenv {

// A w x h white RGBA page picture in host0:, with red marker pixels.
inline void writePage(const char* name, int w, int h, std::initializer_list<std::pair<int, int>> markers = {}) {
    RkImage* image = RkImageAllocatePixels(RkImageCreate(w, h, 32));
    if (!image) fail("no page picture %s", name);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w * 4; ++x) image->pixels[y * image->stride + x] = 255;
    }
    for (auto [x, y] : markers) {
        RkUInt8* p = image->pixels + y * image->stride + x * 4;
        p[1] = p[2] = 0;
    }
    if (!RkPNGImageWrite(image, (std::string("host0:") + name).c_str())) fail("page picture %s not written", name);
    RkImageDestroy(image);
}

// The test fonts and the page pictures they name.
inline void writeFonts(const std::string& host0) {
    for (const auto& e : std::filesystem::directory_iterator(VANTOR_SOURCE_DIR "/tests/fixtures/fonts")) {
        if (e.path().extension() == ".met") std::filesystem::copy_file(e.path(), host0 + "/" + e.path().filename().string());
    }
    writePage("m1page.png", 64, 64);
    writePage("white.png", 64, 64);
    writePage("m2page.png", 64, 64, {{0, 0}, {0, 16}, {10, 0}, {20, 0}, {21, 0}});
}

struct Kit {
    RkRaster* raster = nullptr;
    RkRaster* zRaster = nullptr;
    RkCamera* camera = nullptr;
    std::string host0;
};

inline Kit& kit() {
    static Kit* k = [] {
        Kit* made = new Kit;
        made->host0 = temporaryFolder();
        psp::control::setSetting("VANTOR_HOST0_DIR", made->host0);
        RkEngineOpenParams params = {nullptr};
        if (!RkEngineInit(nullptr, 0, 1024) || !RkEngineOpen(&params) || !RkEngineStart()) fail("the kit does not start");
        RkFSManagerOpen(-1);
        RkImageRegisterImageFormat("png", RkPNGImageRead, RkPNGImageWrite);
        RkImageSetPath("");
        made->raster = RkRasterCreate(480, 272, 32, rkRASTERTYPECAMERA);
        made->zRaster = RkRasterCreate(480, 272, 32, rkRASTERTYPEZBUFFER);
        made->camera = RkCameraCreate();
        RkCameraSetRaster(made->camera, made->raster);
        RkCameraSetZRaster(made->camera, made->zRaster);
        RkFrame* frame = RkFrameCreate();
        RkV3d yAxis = {0, 1, 0};
        RkV3d pos = {240, 136, 240};
        RkFrameRotate(frame, &yAxis, 180.0f, rkCOMBINEPOSTCONCAT);
        RkFrameTranslate(frame, &pos, rkCOMBINEPOSTCONCAT);
        RkCameraSetFrame(made->camera, frame);
        RkV2d window = {1.0f, 0.56666666f};
        RkCameraSetViewWindow(made->camera, &window);
        RkCameraSetNearClipPlane(made->camera, 0.05f);
        RkCameraSetFarClipPlane(made->camera, 10000.0f);
        RkCameraSetProjection(made->camera, rkPERSPECTIVE);
        if (!Tk2dOpen(made->camera) || !Tk2dAnimOpen() || !Tk2dDeviceSetMetric(0, 0, 480, 272) ||
            !Tk2dDeviceSetCamera(made->camera))
            fail("the toolkit does not open");
        Tk2dFontSetPath("host0:");
        writeFonts(made->host0);
        return made;
    }();
    return *k;
}

// Reads with read(stream) from a memory stream over the input.
template <typename F>
auto readMemory(const uint8_t* data, size_t size, F read) {
    RkMemory mem;
    mem.start = const_cast<uint8_t*>(data);
    mem.length = static_cast<RkUInt32>(size);
    RkStream* stream = RkStreamOpen(rkSTREAMMEMORY, rkSTREAMREAD, &mem);
    auto result = read(stream);
    if (stream) RkStreamClose(stream, nullptr);
    return result;
}

// What `write(stream)` writes into a memory stream; none when it fails.
template <typename F>
std::optional<std::string> writeMemory(F write) {
    RkStream* stream = RkStreamOpen(rkSTREAMMEMORY, rkSTREAMWRITE, nullptr);
    const bool ok = stream && write(stream);
    RkMemory mem = {nullptr, 0};
    if (stream) RkStreamClose(stream, &mem);
    std::optional<std::string> out;
    if (ok) out = std::string(reinterpret_cast<const char*>(mem.start), mem.start ? mem.length : 0);
    RkFree(mem.start);
    return out;
}

// A reader of the kit's streams, the writer of what it reads, and what
// ends what it made; `header`: the bytes of the chunk header the writer
// puts before what the reader reads; `stable`: whether what is read of the
// writer's bytes writes back the same (a matrix of the orthonormal type is
// made orthonormal again as it is read, which moves its last bits).
template <typename T>
struct Format {
    const char* what;
    std::function<T*(RkStream*)> read;
    std::function<bool(T*, RkStream*)> write;
    std::function<void(T*)> destroy;
    size_t header = 0;
    bool stable = true;
};

// Checks what a reader made of `bytes` (the input's bytes it read) by
// writing it back: what is written, read again and written back, is the
// same (for a stable format). Whether it wrote `bytes` as they were: an
// input made as the writer makes it (the seeds, by the project's
// generators) is read as it stands.
template <typename T>
bool writesBack(const Format<T>& f, T* object, std::string_view bytes) {
    const std::optional<std::string> first = writeMemory([&](RkStream* s) { return f.write(object, s); });
    if (!first || first->size() < f.header) fail("%s read is not written back", f.what);
    const std::string payload = first->substr(f.header);
    const bool same = payload == bytes;
    if (!same) {
        const size_t at = size_t(std::mismatch(payload.begin(), payload.end(), bytes.begin(), bytes.end()).first -
                                 payload.begin());
        note("%s written back (%zu bytes) differs from the %zu bytes read at byte %zu", f.what, payload.size(),
             bytes.size(), at);
    }
    if (!f.stable) return same;
    T* again = readMemory(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(),
                          [&](RkStream* s) { return s ? f.read(s) : nullptr; });
    if (!again) fail("%s written back (%zu bytes) is not read again", f.what, first->size());
    const std::optional<std::string> second = writeMemory([&](RkStream* s) { return f.write(again, s); });
    f.destroy(again);
    if (second != first)
        fail("%s written back (%zu bytes) reads and writes back as %zu other bytes", f.what, first->size(),
             second ? second->size() : 0);
    return same;
}

// The input's bytes a stream read from `at` on.
inline std::string_view readFrom(const uint8_t* data, RkStream* stream, RkUInt32 at) {
    return std::string_view(reinterpret_cast<const char*>(data) + at, RkStreamTell(stream) - at);
}

// Draws once inside a camera update, on a raster cleared to a colour no
// drawing of the targets makes; whether any pixel changed.
template <typename F>
bool drawOnce(F draw) {
    const RkRGBA clear = {1, 2, 3, 4};
    const RkUInt32 cleared = 0x04030201u;
    RkCameraClear(kit().camera, &clear, rkCAMERACLEARIMAGE | rkCAMERACLEARZ);
    if (!RkCameraBeginUpdate(kit().camera)) return false;
    draw();
    RkCameraEndUpdate(kit().camera);
    RkRaster* raster = kit().raster;
    static const std::vector<RkUInt32> clearRow(size_t(RkRasterGetWidth(raster)), cleared);
    const RkUInt8* pixels = RkRasterGetPixels(raster);
    for (RkInt32 y = 0; y < RkRasterGetHeight(raster); ++y) {
        if (std::memcmp(pixels + y * RkRasterGetStride(raster), clearRow.data(), clearRow.size() * 4) != 0) return true;
    }
    return false;
}

// Writes the input as a file in the host0: folder; returns its host path.
inline std::string writeHostFile(const char* name, const uint8_t* data, size_t size) {
    std::string path = kit().host0 + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) fail("%s cannot be written", path.c_str());
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    return path;
}

}  // namespace fuzzenv
