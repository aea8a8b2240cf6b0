// The window's picture: where it lands, and the same pixels from every
// path (plain, SSE2, AVX2) as from the rule written out here.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "backend/video/scale_internal.h"
#include "window_rule.h"

namespace {

using backend::window::Layout;
using backend::window::Place;
using backend::window::Simd;

// A window size and the place expected in it for a 480 x 272 picture.
struct PlaceCase {
    int windowWidth, windowHeight;
    Place place;
};

// The tighter side sets the scale, the other is rounded to nearest and the margin is rounded down.
// In 700 x 500 the width limits: 700 * 272 / 480 = 396.67 gives 397 rows, and (500 - 397) / 2 =
// 51.5 gives y = 51. In 300 x 100 the height limits: 176 columns, x = 62. A window with a zero
// side gives an all-zero place.
TEST(WindowPlace, CentredWithItsAspect) {
    const PlaceCase cases[] = {
        {480, 272, {0, 0, 480, 272}},     {960, 544, {0, 0, 960, 544}},   {1440, 816, {0, 0, 1440, 816}},
        {960, 600, {0, 28, 960, 544}},    {1000, 544, {20, 0, 960, 544}}, {961, 544, {0, 0, 960, 544}},
        {700, 500, {0, 51, 700, 397}},    {500, 700, {0, 208, 500, 283}}, {300, 100, {62, 0, 176, 100}},
        {1, 1, {0, 0, 1, 1}},             {0, 544, {0, 0, 0, 0}},         {960, 0, {0, 0, 0, 0}},
    };
    for (const PlaceCase& c : cases) {
        const Place p = backend::window::placePicture(480, 272, c.windowWidth, c.windowHeight);
        EXPECT_EQ(p, c.place) << c.windowWidth << " x " << c.windowHeight << ": " << p.x << "," << p.y << " "
                              << p.width << " x " << p.height;
    }
}

// Picks the frame's pixel by the rule, then moves its channels to the layout's shifts. The frame's
// alpha is dropped and the layout's fill takes its place: 0x80204060 (red 0x60) in the ARGB layout
// becomes 0xFF604020.
uint32_t expectedAt(const std::vector<uint32_t>& src, int w, int h, int stride, const Place& p, int i, int j,
                    const Layout& l) {
    const uint32_t s = frameAt(src.data(), w, h, stride, p, i, j);
    return l.fill | (s & 0xFF) << l.red | (s >> 8 & 0xFF) << l.green | (s >> 16 & 0xFF) << l.blue;
}

// Strides and sizes are in pixels. The place may start at negative coordinates or reach past the
// target, which is how clipping is tested.
struct DrawCase {
    int width, height, stride;  // the picture
    int targetWidth, targetHeight;
    Place place;
};

TEST(WindowPicture, EveryPathGivesThePixelsOfTheRule) {
    const Layout layouts[] = {
        {16, 8, 0, 0},            // XRGB
        {0, 8, 16, 0},            // XBGR: the picture's own order
        {16, 8, 0, 0xFF000000u},  // ARGB
        {24, 16, 8, 0xFFu},       // RGBA, red highest
    };
    // In the case placed at (-4, -3) in a 30 x 30 target, columns 4 to 33 and rows 3 to 20 of the
    // place are visible, and target rows 18 to 29 stay untouched.
    const DrawCase cases[] = {
        {480, 272, 512, 480, 272, {0, 0, 480, 272}},      // 1x
        {480, 272, 512, 964, 550, {2, 3, 960, 544}},      // 2x
        {480, 272, 480, 1440, 816, {0, 0, 1440, 816}},    // 3x
        {37, 11, 40, 154, 50, {3, 3, 148, 44}},           // 4x, a row not a multiple of eight
        {21, 5, 21, 200, 50, {4, 2, 189, 45}},            // 9x: stores of eight words and more
        {29, 9, 33, 200, 60, {10, 5, 145, 45}},           // 5x
        {480, 272, 512, 700, 500, {0, 51, 700, 397}},     // not whole
        {480, 272, 512, 300, 170, {0, 0, 300, 170}},      // smaller
        {13, 7, 13, 30, 30, {-4, -3, 39, 21}},            // clipped by the target
        {13, 7, 13, 30, 15, {0, 0, 39, 21}},
        {13, 7, 13, 39, 15, {0, 0, 39, 21}},              // rows clipped only
    };
    // Plain and SSE2 are run everywhere; AVX2 joins only when it is reported as the best path,
    // since its instructions would fault on a processor without them.
    std::vector<Simd> paths = {Simd::plain, Simd::sse2};
    if (backend::window::bestSimd() == Simd::avx2) paths.push_back(Simd::avx2);
    // The seed runs on from case to case, so each picture has its own noise yet every run of the
    // test repeats it. One picture serves all layouts and paths of a case.
    uint32_t seed = 12345;
    for (const DrawCase& c : cases) {
        std::vector<uint32_t> src(size_t(c.stride) * c.height);
        for (uint32_t& v : src) v = seed = seed * 1664525u + 1013904223u;
        for (const Layout& l : layouts) {
            for (Simd simd : paths) {
                // Two words of slack a row show any store past the row's end.
                const int pitchWords = c.targetWidth + 2;
                // Pixels outside the place must keep this value too: drawing the picture is
                // expected to leave the area around it alone.
                const uint32_t untouched = 0x5A5A5A5Au;
                std::vector<uint32_t> target(size_t(pitchWords) * c.targetHeight, untouched);
                // The picture's stride is given in words but the target's pitch in bytes, hence
                // the factor of four.
                backend::window::drawPicture({src.data(), c.width, c.height, c.stride},
                                             {target.data(), c.targetWidth, c.targetHeight, pitchWords * 4}, c.place,
                                             l, simd);
                // Stops after three wrong pixels for each combination, so a broken path does not
                // flood the output while the other combinations still run.
                int wrong = 0;
                for (int y = 0; y < c.targetHeight && wrong < 3; ++y) {
                    for (int x = 0; x < pitchWords && wrong < 3; ++x) {
                        const int i = x - c.place.x, j = y - c.place.y;
                        // The target's width is checked as well as the place's: a place 39 wide in
                        // a target of 30 would otherwise claim the slack words at x = 30 and 31.
                        const bool inside = x < c.targetWidth && i >= 0 && i < c.place.width && j >= 0 &&
                                            j < c.place.height;
                        // The rule is evaluated only inside the place; elsewhere i or j could be
                        // negative or too large and index outside the picture.
                        const uint32_t want =
                            inside ? expectedAt(src, c.width, c.height, c.stride, c.place, i, j, l) : untouched;
                        const uint32_t got = target[size_t(y) * pitchWords + x];
                        if (got != want) {
                            ++wrong;
                            ADD_FAILURE() << "picture " << c.width << " x " << c.height << " into " << c.place.width
                                          << " x " << c.place.height << ", layout " << l.red << "/" << l.green
                                          << "/" << l.blue << ", path " << int(simd) << ": at " << x << "," << y
                                          << " 0x" << std::hex << got << ", expected 0x" << want;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
