// Test environment for fonts, text and scenes: an open toolkit on a camera
// placed as the engine's main camera, a temporary "host0:" folder holding the
// font fixtures and their generated pages, Im3D captures and memory streams.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bytes.h"
#include "png_write.h"
#include "pspcontrol/control.h"
#include "rk/rk.h"
#include "rk/rkcapture.h"
#include "tk2d_env.h"
#include "toolkit2d/tk2dfont.h"
#include "toolkit2d/tk2dobject.h"

namespace scenetest {

using testsupport::Bytes;
using testsupport::chunk;
using testsupport::f32;
using testsupport::le32;
using testsupport::operator+;

using tk2denv::Batch;
using tk2denv::openRead;
using tk2denv::unpack;
using tk2denv::writeBytes;

// Reads bytes with read(stream) and closes the stream.
template <typename F>
auto readBytes(const Bytes& bytes, F read) {
    RkMemory mem;
    RkStream* stream = openRead(bytes, &mem);
    // The result is taken before the stream closes and mem goes out of scope, so read must not
    // return anything that points into either.
    auto result = read(stream);
    RkStreamClose(stream, nullptr);
    return result;
}

inline bool same(RkRGBA a, RkRGBA b) { return tk2denv::sameRGBA(a, b); }

// For failure messages, as "255,0,0,255". to_string takes the channels as integers, so they come
// out as numbers and not as characters.
inline std::string str(RkRGBA c) {
    return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + "," +
           std::to_string(c.alpha);
}

// Alpha is 0 here too, unlike an opaque black.
constexpr RkRGBA kBlack = {0, 0, 0, 0};

// Gives each test a folder of its own as "host0:", so files written by one test can't be seen by
// the next.
class SceneTest : public tk2denv::CameraTest {
protected:
    std::string root;

    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/vantor-tk2d2-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        // The folder is named before the file system manager opens, and the font path is set last,
        // once the metrics and pages exist.
        psp::control::setSetting("VANTOR_HOST0_DIR", root);
        ASSERT_TRUE(RkFSManagerOpen(-1));
        ASSERT_TRUE(RkImageRegisterImageFormat("png", RkPNGImageRead, RkPNGImageWrite));
        RkImageSetPath("");
        // A fatal failure in openCamera leaves only that function; this wrapper makes SetUp stop
        // as well.
        ASSERT_NO_FATAL_FAILURE(openCamera());
        ASSERT_TRUE(Tk2dOpen(camera));
        ASSERT_TRUE(Tk2dDeviceSetMetric(0, 0, 480, 272));
        ASSERT_TRUE(Tk2dDeviceSetCamera(camera));
        copyFontFixtures();
        writePages();
        ASSERT_NE(Tk2dFontSetPath("host0:fonts/"), nullptr);
    }

    void TearDown() override {
        // The toolkit goes before the camera it was opened on. GoogleTest also runs TearDown after
        // a SetUp that failed halfway.
        Tk2dClose();
        closeCamera();
        RkImageSetPath("");
        RkImageUnregisterAllFormats();
        RkFSManagerClose();
        psp::control::clearSetting("VANTOR_HOST0_DIR");
        std::error_code ec;
        // With an error code, a removal that fails leaves files behind instead of throwing out of
        // TearDown.
        std::filesystem::remove_all(root, ec);
    }

    std::string host(const std::string& rel) const { return root + "/" + rel; }

    void writeFile(const std::string& rel, const std::string& bytes) const {
        // An output stream doesn't create folders, so the parents of rel are made first.
        std::filesystem::create_directories(std::filesystem::path(host(rel)).parent_path());
        std::ofstream(host(rel), std::ios::binary) << bytes;
    }

    void copyFontFixtures() const {
        std::filesystem::create_directories(host("fonts"));
        for (const auto& e : std::filesystem::directory_iterator(VANTOR_SOURCE_DIR "/tests/fixtures/fonts")) {
            if (e.path().extension() == ".met") {
                // Only the metrics are copied; writePages makes the page images. copy_file throws
                // if the target exists, so this works once per fresh folder.
                std::filesystem::copy_file(e.path(), host("fonts/" + e.path().filename().string()));
            }
        }
    }

    // A w x h RGBA page of one colour, with marker pixels of another.
    void writePage(const std::string& rel, int w, int h, RkRGBA fill,
                   const std::vector<std::pair<int, int>>& markers = {}, RkRGBA marker = {255, 0, 0, 255}) const {
        std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = fill.red;
            rgba[i + 1] = fill.green;
            rgba[i + 2] = fill.blue;
            rgba[i + 3] = fill.alpha;
        }
        for (auto [x, y] : markers) {
            // Markers are (x, y) pairs and must lie inside the page, as nothing checks them here.
            // On a 64-pixel page (0, 16) is pixel 1024, byte 4096.
            uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = marker.red;
            p[1] = marker.green;
            p[2] = marker.blue;
            p[3] = marker.alpha;
        }
        std::filesystem::create_directories(std::filesystem::path(host(rel)).parent_path());
        ASSERT_TRUE(testsupport::writeRgbaPng(host(rel), w, h, rgba));
    }

    void writePages() const {
        const RkRGBA white = {255, 255, 255, 255};
        writePage("fonts/m1page.png", 64, 64, white);
        writePage("fonts/white.png", 64, 64, white);
        writePage("fonts/m2page.png", 64, 64, white, {{0, 0}, {0, 16}, {10, 0}, {20, 0}, {21, 0}});
    }

    template <typename F>
    void draw(F f) {
        // The assertion returns from draw, so f doesn't run when the camera update can't begin.
        ASSERT_NE(RkCameraBeginUpdate(camera), nullptr);
        f();
        RkCameraEndUpdate(camera);
    }

    template <typename F>
    std::vector<Batch> capture(F f) {
        // Recording starts and stops inside the camera update, so only the draws of f are
        // recorded, not those of beginning or ending the update.
        draw([&] {
            RkIm3DCaptureBegin();
            f();
            RkIm3DCaptureEnd();
        });
        return tk2denv::capturedBatches();
    }
};

}  // namespace scenetest
