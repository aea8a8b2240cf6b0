// Shared set-up of the fuzz targets of the kit and the toolkit, done once a
// process: the kit started, a 480 x 272 camera placed as the engine's main
// camera, the toolkit and its animation module open on it, and a temporary
// "host0:" folder holding the test fonts and their page pictures, for
// readers that take a file name; what the models of fuzz_tk2d.h need to
// know of that folder (which pictures a texture's name loads, which fonts
// a name finds); what a writer writes of an object, for the models; the
// mip-mapping switches each picture was read with.
#pragma once

#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_base.h"
#include "fuzz_png.h"
#include "fuzz_tk2d.h"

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

// The names of pictures of 126 and 127 characters ("host0:" and the file),
// and one of 128 whose first 127 name a picture too.
inline const std::string kName126 = "host0:" + std::string(116, 'p') + ".png";
inline const std::string kName127 = "host0:" + std::string(117, 'p') + ".png";
inline const std::string kName128 = "host0:" + std::string(118, 'q') + ".png";
// A name that fills a font chunk's 32 bytes.
inline const std::string kName32 = "host0:" + std::string(22, 'n') + ".png";

// The test fonts and the page pictures they name, a picture whose sides
// are no powers of two, pictures of the longest names, a page with its
// mask "m" + its name, a METRICS2 page of three rows of cells and pages
// of rows one below and at the shortest taken (4).
inline void writeFonts(const std::string& host0) {
    for (const auto& e : std::filesystem::directory_iterator(VANTOR_SOURCE_DIR "/tests/fixtures/fonts")) {
        if (e.path().extension() == ".met") std::filesystem::copy_file(e.path(), host0 + "/" + e.path().filename().string());
    }
    writePage("m1page.png", 64, 64);
    writePage("white.png", 64, 64);
    writePage("m2page.png", 64, 64, {{0, 0}, {0, 16}, {10, 0}, {20, 0}, {21, 0}});
    writePage("odd.png", 48, 20, {{1, 1}});
    writePage(kName126.substr(6).c_str(), 16, 16);
    writePage(kName127.substr(6).c_str(), 32, 16);
    writePage((kName128.substr(6, 121) + ".png").c_str(), 8, 32);
    writePage(kName32.substr(6).c_str(), 16, 8);
    writePage("page.png", 64, 64);
    writePage("mpage.png", 64, 64, {{3, 3}});
    writePage("m2rows.png", 48, 30, {{0, 0}, {0, 10}, {12, 0}, {24, 0}, {36, 0}, {12, 10}, {13, 10}, {20, 20}});
    writePage("m2r3.png", 16, 8, {{0, 0}, {0, 3}, {6, 0}});  // rows of 3: too short for a cell
    writePage("m2r4.png", 16, 8, {{0, 0}, {0, 4}, {6, 0}});
}

// The kit's mip-mapping switches (on, generated automatically) at each
// picture read since the list was last emptied, as the image reader sees
// them: what a texture record sets while its picture loads.
inline std::vector<std::pair<bool, bool>>& pictureReads() {
    static auto* reads = new std::vector<std::pair<bool, bool>>;
    return *reads;
}

inline RkImage* readPicture(const RkChar* name) {
    pictureReads().emplace_back(RkTextureGetMipmapping() != FALSE, RkTextureGetAutoMipmapping() != FALSE);
    return RkPNGImageRead(name);
}

// The pictures a texture record read loaded were read with the switches
// its word gives: on for the filter modes 3 to 6, generated automatically
// unless bit 16 is set; off for the others.
inline void checkMipmapping(const std::string& where, const fuzzstream::Texture& want) {
    const uint32_t filter = want.word & 0xFF;
    const bool on = filter >= 3 && filter <= 6, automatic = on && !(want.word & 0x10000);
    for (const auto& [mip, autoMip] : pictureReads()) {
        if (mip != on || autoMip != automatic)
            fail("%s: its picture was read with mip-mapping %s and automatic mip-maps %s, the word 0x%08x gives %s and %s",
                 where.c_str(), mip ? "on" : "off", autoMip ? "on" : "off", unsigned(want.word), on ? "on" : "off",
                 automatic ? "on" : "off");
    }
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
        RkImageRegisterImageFormat("png", readPicture, RkPNGImageWrite);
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

// The file of host0:'s folder a name designates: its exact name, else its
// name in any case; none for none, or for two in other cases.
inline std::optional<std::string> hostFile(const std::string& name) {
    const std::string folder = kit().host0 + "/";
    std::error_code error;
    if (std::filesystem::exists(folder + name, error)) return folder + name;
    if (error) return std::nullopt;  // a name no file can have
    std::optional<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string other = e.path().filename().string();
        if (other.size() == name.size() && strcasecmp(other.c_str(), name.c_str()) == 0) {
            if (found) return std::nullopt;
            found = e.path().string();
        }
    }
    return found;
}

// What a texture's name loads, where the image path is empty: a name
// "host0:<file>" with no folder in it names that file, or the file with
// ".png" after it when it has no extension or another; a picture loads
// when libpng reads it within the kit's limits. Other names: unknown.
inline fuzzstream::Picture findPicture(const std::string& name) {
    fuzzstream::Picture p;
    if (name.compare(0, 6, "host0:") != 0) return p;
    std::string file = name.substr(6);
    if (file.empty() || file == "." || file == ".." || file.find_first_of("/\\:") != std::string::npos) return p;
    const size_t dot = file.find_last_of('.');
    const std::string extension = dot == std::string::npos ? "" : file.substr(dot + 1);
    if (extension != "png") {
        if (strcasecmp(extension.c_str(), "png") == 0) return p;
        file += ".png";
    }
    const std::optional<std::string> path = hostFile(file);
    p.known = true;
    std::error_code error;
    if (!path || std::filesystem::is_directory(*path, error)) return p;
    std::ifstream in(*path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    p.loads = fuzzpng::read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), p.pixels) &&
              fuzzpng::taken(p.pixels, bytes.size());
    return p;
}

// The same, kept by name: the pictures in host0: stay as they are.
inline fuzzstream::Picture picture(const std::string& name) {
    static std::map<std::string, fuzzstream::Picture>* found = new std::map<std::string, fuzzstream::Picture>;
    if (found->size() > 4096) found->clear();  // names made up by the fuzzer
    auto it = found->find(name);
    if (it == found->end()) it = found->emplace(name, findPicture(name)).first;
    return it->second;
}

// What a font name finds: "<name>.met" in host0:, one of the test fonts
// (those that read, and m2 a unicode font), or none. Names with a folder,
// and the fonts whose reading is the reader's own choice: unknown.
inline fuzztk2d::Font font(const std::string& name) {
    fuzztk2d::Font f;
    if (name.empty() || name.find_first_of("/\\:") != std::string::npos) return f;
    const std::optional<std::string> path = hostFile(name + ".met");
    f.known = true;
    if (!path) return f;
    const std::string file = std::filesystem::path(*path).stem().string();
    if (file == "negcode" || file == "fuzz") f.known = false;
    f.found = file == "m1" || file == "m1crlf" || file == "m2" || file == "m3" || file == "text";
    f.unicode = file == "m2";
    return f;
}

// What the stream readers need of this environment.
inline const fuzztk2d::Env& env() {
    static const fuzztk2d::Env e{picture, font};
    return e;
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

// What `write(stream)` wrote for an object a reader made, less the
// `header` bytes of its chunk header, handed to `check`, which reads them
// with the format's model and checks the object against what they say;
// whether they are the input's `bytes` as they stand (the seeds, made by
// the project's generators, are).
template <typename W, typename C>
bool writtenBack(const char* what, W write, size_t header, std::string_view bytes, C check) {
    const std::optional<std::string> written = writeMemory(write);
    if (!written || written->size() < header) fail("%s read is not written back", what);
    const std::string payload = written->substr(header);
    check(payload);
    if (payload != bytes) {
        const size_t at = size_t(std::mismatch(payload.begin(), payload.end(), bytes.begin(), bytes.end()).first -
                                 payload.begin());
        note("%s written back (%zu bytes) differs from the %zu bytes read at byte %zu", what, payload.size(),
             bytes.size(), at);
        return false;
    }
    return true;
}

// A stream over `bytes` for a model to read.
inline fuzzstream::Stream modelStream(std::string_view bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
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
