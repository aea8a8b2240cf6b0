// Saved frames: each PNG decodes to the frame shown, byte for byte (RGBA,
// alpha 255).
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <csignal>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "backend/video.h"

namespace {

// The picture of a PNG file as RGBA words (red lowest); empty when unreadable.
std::vector<uint32_t> decode(const std::string& path, int& width, int& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint32_t> pixels(size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    width = int(image.width);
    height = int(image.height);
    return pixels;
}

struct Frame {
    int width, height, stride;
    std::vector<uint32_t> words;
};

// Noise, flat runs and a gradient, alpha anything.
Frame drawn(int width, int height, int stride, uint32_t seed) {
    Frame f{width, height, stride, std::vector<uint32_t>(size_t(stride) * height)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < stride; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int band = (y * 3 / height + x * 2 / stride) % 3;
            f.words[size_t(y) * stride + x] = band == 0   ? seed
                                              : band == 1 ? 0x80204060u
                                                          : uint32_t(x & 0xFF) | uint32_t(y & 0xFF) << 8 | seed << 24;
        }
    }
    return f;
}

class SavedFrames : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vantor-png-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

TEST_F(SavedFrames, DecodeToTheirWordsWithAlphaOpaque) {
    const Frame frames[] = {drawn(480, 272, 512, 1), drawn(1, 1, 1, 2), drawn(7, 3, 9, 3), drawn(300, 2, 300, 4)};
    for (const Frame& f : frames) {
        const std::string path = dir + "/f.png";
        ASSERT_TRUE(backend::writePng(path, f.words.data(), f.width, f.height, f.stride));
        int w = 0, h = 0;
        const std::vector<uint32_t> got = decode(path, w, h);
        ASSERT_EQ(w, f.width);
        ASSERT_EQ(h, f.height);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(got[size_t(y) * w + x], f.words[size_t(y) * f.stride + x] | 0xFF000000u)
                    << f.width << " x " << f.height << " at " << x << "," << y;
            }
        }
    }
}

TEST_F(SavedFrames, EachShownFrameIsSavedAsShown) {
    const backend::VideoConfig config{"headless", dir + "/shots"};
    for (uint32_t seed = 10; seed < 13; ++seed) {
        const Frame f = drawn(480, 272, 512, seed);
        ASSERT_TRUE(backend::videoPresent(config, f.words.data(), 480, 272, 512));
        const backend::ShownFrame shown = backend::videoShownFrame();
        char name[64];
        std::snprintf(name, sizeof name, "/shots/frame%06llu.png", static_cast<unsigned long long>(shown.serial));
        int w = 0, h = 0;
        EXPECT_EQ(decode(dir + name, w, h), shown.pixels) << name;
    }
}

// A write that fails, as on a full disk (past the file-size limit here):
// while the picture is encoded (larger than stdio's buffer) or only when the
// file is closed (all of it still buffered). No file is left, under the
// frame's name or another, even where an earlier picture had that name.
TEST_F(SavedFrames, AFailedWriteLeavesNoFile) {
    struct Case {
        const char* what;
        Frame frame;
        rlim_t limit;
        bool earlier;
    } const cases[] = {
        {"fails while encoding", drawn(480, 272, 512, 5), 4096, false},
        {"fails at close", drawn(16, 16, 16, 6), 40, false},
        {"fails at close, an earlier frame there", drawn(16, 16, 16, 7), 40, true},
    };
    const std::string path = dir + "/frame000038.png";
    for (const Case& c : cases) {
        if (c.earlier) {
            ASSERT_TRUE(backend::writePng(path, c.frame.words.data(), 16, 16, 16));
        }
        // Past the limit a write fails with EFBIG instead of the signal.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        small.rlim_cur = c.limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool written = backend::writePng(path, c.frame.words.data(), c.frame.width, c.frame.height,
                                               c.frame.stride);
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        EXPECT_FALSE(written) << c.what;
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().string());
        EXPECT_EQ(left, std::vector<std::string>{}) << c.what;
    }
}

}  // namespace
