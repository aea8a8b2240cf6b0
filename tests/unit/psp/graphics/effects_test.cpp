// The screen effects on synthetic frame copies and matrices.
#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "pspcontrol/control.h"
#include "psp/Utils.h"
#include "psp/graphics/PspRenderKitFXBlur.h"
#include "psp/graphics/PspRenderKitFXCyclicScroll.h"
#include "psp/graphics/PspRenderKitFXMirror.h"
#include "psp/graphics/PspRenderKitFXMosaic.h"
#include "psp/graphics/PspRenderKitFXNegative.h"
#include "psp/graphics/PspRenderKitFXRandomBitmap.h"
#include "psp/graphics/PspRenderKitFXRotation.h"
#include "psp/graphics/PspRenderKitFXScale.h"
#include "psp/graphics/PspRenderKitFXScaleBounce.h"
#include "psp/graphics/PspRenderKitFXShake.h"
#include "psp/graphics/PspRenderKitFXWaveDiformation.h"
#include "rk/rkimage.h"
#include "rk/rkrenderstate.h"
#include "sce_types.h"

namespace {

using vantor::SwapBufferParams;

// A 512-stride frame copy; pixel (x, y) starts as a value unique to it.
struct Frame {
    // The stride is 512 whatever the width, so at the default size columns 480 to 511 are padding
    // that belongs to no picture.
    std::uint32_t width, height;
    std::vector<std::uint32_t> data;
    // The padding is filled too, so a test can tell whether an effect wrote past the width.
    Frame(std::uint32_t w = 480, std::uint32_t h = 272) : width(w), height(h), data(512 * h) {
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < 512; ++x) data[y * 512 + x] = original(x, y);
    }
    // With x below 512 the two parts never overlap, and multiplying by an odd number modulo 2^32
    // is one-to-one. Distinct pixels therefore keep distinct values, and a match proves where a
    // pixel came from.
    static std::uint32_t original(std::uint32_t x, std::uint32_t y) { return (y << 12 | x) * 2654435761u; }
    std::uint32_t& at(std::uint32_t x, std::uint32_t y) { return data[y * 512 + x]; }
    // The pointer goes straight into data, so effects change this frame in place and the frame
    // must outlive the returned struct.
    SwapBufferParams params() { return {data.data(), 512, width, height}; }
    void run(vantor::RenderKitFX& fx) {
        SwapBufferParams p = params();
        fx.process(&p);
    }
};

// C++ gives a negative remainder for a negative v, hence the added n: wrap(-5, 480) goes -5, 475,
// 475, and wrap(485, 480) gives 5.
std::uint32_t wrap(int v, int n) { return std::uint32_t(((v % n) + n) % n); }

TEST(PixelEffects, NegativeInvertsEveryByteOnceAndLeavesThePadding) {
    vantor::PspRenderKitFXNegative fx;
    // One effect object handles two fresh frames, so anything it carried over from the first would
    // show in the second.
    for (int frame = 0; frame < 2; ++frame) {
        Frame f;
        f.at(5, 7) = 0x11223344;
        f.at(500, 7) = 0x11223344;
        f.run(fx);
        EXPECT_EQ(f.at(5, 7), 0xEEDDCCBBu);
        EXPECT_EQ(f.at(479, 271), ~Frame::original(479, 271));
        EXPECT_EQ(f.at(500, 7), 0x11223344u);
    }
}

// Plain mean over the clipped window, per colour byte.
std::uint32_t meanOf(const std::vector<std::uint32_t>& row, int x, int n) {
    // The window runs from x - n/2 over n pixels: 3 on either side for n = 7, but 25 left and 24
    // right for n = 50. An even width leans left.
    const int w = int(row.size()), h = n / 2;
    std::uint32_t sum[3] = {}, count = 0;
    for (int i = x - h; i <= x - h + n - 1; ++i) {
        // Pixels off the row are left out of the count as well as the sum. With n = 7 at x = 0,
        // columns 0 to 3 remain and the divisor is 4, so edges do not darken.
        if (i < 0 || i >= w) continue;
        for (int c = 0; c < 3; ++c) sum[c] += (row[i] >> (8 * c)) & 0xFF;
        ++count;
    }
    // The divisions round down and the top byte stays 0, which the blur must match exactly.
    return sum[0] / count | (sum[1] / count) << 8 | (sum[2] / count) << 16;
}

TEST(PixelEffects, BlurRunningSumsEqualThePlainMeanAtEveryWidth) {
    // Covers the single pixel, odd and even windows, and widths just below, at and beyond the
    // row's 480. At 700 the window still misses part of the row near the ends: x = 0 sees only
    // columns 0 to 349.
    for (int n : {1, 2, 3, 7, 50, 479, 480, 700}) {
        SCOPED_TRACE(n);
        Frame f;
        std::vector<std::vector<std::uint32_t>> rows;
        // The rows are copied before the run because the blur overwrites its own source.
        for (std::uint32_t y = 0; y < 272; ++y) rows.emplace_back(&f.at(0, y), &f.at(0, y) + 480);
        // Minimum and maximum are equal, so the pulse cannot move the width away from n.
        vantor::PspRenderKitFXBlur fx{float(n), float(n), 8, 30};
        f.run(fx);
        for (std::uint32_t y = 0; y < 272; y += 13)
            for (int x = 0; x < 480; ++x) ASSERT_EQ(f.at(x, y), meanOf(rows[y], x, n)) << x << "," << y;
        EXPECT_EQ(f.at(500, 0), Frame::original(500, 0));
    }
}

TEST(PixelEffects, BlurKeepsUniformRowsAndWidthOneClearsOnlyTheTopByte) {
    Frame f;
    // The mean of equal bytes is that byte, even where the window is clipped; only the top byte AA
    // is lost.
    for (std::uint32_t x = 0; x < 480; ++x) f.at(x, 3) = 0xAA806040;
    vantor::PspRenderKitFXBlur wide(50, 50, 8, 30);
    f.run(wide);
    EXPECT_EQ(f.at(0, 3), 0x00806040u);
    EXPECT_EQ(f.at(479, 3), 0x00806040u);
    Frame g;
    // The first frame is drawn at the minimum width, 1, although the range reaches 50. The pulse
    // sets the width only afterwards, to 25.5 here.
    vantor::PspRenderKitFXBlur one(1, 50, 8, 30);
    g.run(one);
    EXPECT_EQ(g.at(17, 9), Frame::original(17, 9) & 0xFFFFFF);
    EXPECT_FLOAT_EQ(one.getBlurWidth(), 1 + 0.5f * 49);  // s(0) = 0.5 for the next frame
}

TEST(PixelEffects, WaveShiftsRowsByTheTruncatedSine) {
    struct Case {
        float phase;
        std::uint32_t row;
        int shift;  // > 0: right
    };
    // sin(-90) * 48.7 = -48.7 -> 48 left; row 90 at phase 0: +48.7 -> 48 right;
    // row 0 at phase 0: no shift.
    for (Case c : {Case{-90, 0, -48}, Case{0, 90, 48}, Case{0, 0, 0}, Case{0, 180, 0}}) {
        SCOPED_TRACE(c.row);
        Frame f;
        vantor::PspRenderKitFXWaveDiformation fx(2, 48.7f, 30);
        fx.setPhase(c.phase);
        f.run(fx);
        // The columns sit on both sides of the wrap. For a shift of 48 right, x = 47 must show
        // column 479 and x = 48 column 0; for 48 left, x = 431 shows 479 and x = 432 shows 0.
        for (int x : {0, 1, 47, 48, 200, 431, 432, 479})
            EXPECT_EQ(f.at(x, c.row), Frame::original(wrap(x - c.shift, 480), c.row)) << x;
    }
}

TEST(PixelEffects, MosaicBlocksMeetWithoutGapsAndEndAtTheLastRow) {
    Frame f;
    SwapBufferParams p = f.params();
    vantor::PspRenderKitFXMosaic::pixelate(p, 7.5f);
    // Block columns: 0-6, 7-14, 15-21, 22-29 ...; the same for rows.
    const int starts[] = {0, 7, 15, 22, 30};
    // Each block ends where the next begins, at trunc(i * 7.5), so widths alternate between 7 and
    // 8. Every pixel in a block takes the colour of its top left pixel.
    for (int i = 0; i + 1 < 5; ++i)
        for (int x = starts[i]; x < starts[i + 1]; ++x)
            for (int j = 0; j + 1 < 5; ++j)
                for (int y = starts[j]; y < starts[j + 1]; ++y)
                    ASSERT_EQ(f.at(x, y), Frame::original(starts[i], starts[j])) << x << "," << y;
    // The last block row starts at trunc(36 * 7.5) = 270 and stops at 271.
    EXPECT_EQ(f.at(0, 271), Frame::original(0, 270));
    // The last block column starts at trunc(63 * 7.5) = 472; the next would start at 480, outside
    // the picture.
    EXPECT_EQ(f.at(479, 271), Frame::original(472, 270));
    EXPECT_EQ(f.at(500, 271), Frame::original(500, 271));
}

TEST(PixelEffects, MosaicsShareOnePhase) {
    // The phase belongs to the class, not to an object, so it must be reset before the sizes below
    // can be predicted.
    vantor::PspRenderKitFXMosaic::setPhase(0);
    // Block sizes run from 4 to 10 and the phase moves 4 degrees a frame. At phase 0 the size is 4
    // + 0.5 * 6 = 7.
    vantor::PspRenderKitFXMosaic first(4, 10, 4, 30), second(4, 10, 4, 30);
    Frame f;
    f.run(first);
    // s(0) = 0.5: blocks of 7.
    EXPECT_EQ(f.at(6, 6), Frame::original(0, 0));
    EXPECT_EQ(f.at(7, 0), Frame::original(7, 0));
    // The phase advances after the frame is drawn, so this is already the value for the next one.
    EXPECT_FLOAT_EQ(vantor::PspRenderKitFXMosaic::getPhase(), 4);
    Frame g;
    g.run(second);  // continues at 4 degrees
    EXPECT_FLOAT_EQ(vantor::PspRenderKitFXMosaic::getPhase(), 8);
}

// ---- moving pictures ----

using Scroll = vantor::PspRenderKitFXCyclicScroll;

TEST(MovingEffects, CyclicScrollShiftsByTheOffsetModuloTheFrame) {
    struct Case {
        Scroll::EScrollingType type;
        float offset;
        int dx, dy;
    };
    // Offsets lose their fraction and are then taken modulo the side: 3.9 gives 3, -485 gives -5,
    // 275 gives 3 on 272 rows, and a full 480 gives no shift. Positive moves right or down.
    for (Case c : {Case{Scroll::SCROLL_HORIZONTAL, 480, 0, 0}, Case{Scroll::SCROLL_HORIZONTAL, 3.9f, 3, 0},
                   Case{Scroll::SCROLL_HORIZONTAL_SINE, -485, -5, 0}, Case{Scroll::SCROLL_VERTICAL, -3, 0, -3},
                   Case{Scroll::SCROLL_VERTICAL_SINE, 275, 0, 3}}) {
        SCOPED_TRACE(c.offset);
        Scroll fx(1, c.type, 30);
        // The offset set here is the one the next run draws with; the run advances it only
        // afterwards.
        fx.setOffset(c.offset);
        Frame f;
        f.run(fx);
        for (int y : {0, 1, 2, 3, 135, 268, 271})
            for (int x : {0, 1, 2, 3, 240, 476, 479})
                ASSERT_EQ(f.at(x, y), Frame::original(wrap(x - c.dx, 480), wrap(y - c.dy, 272))) << x << "," << y;
    }
}

TEST(MovingEffects, CyclicScrollFirstFrameIsUnshiftedAndTheOffsetGrows) {
    // A new scroll starts at offset 0, and each frame then adds the speed, here 1.
    Scroll fx(1, Scroll::SCROLL_HORIZONTAL, 30);
    Frame f;
    f.run(fx);
    EXPECT_EQ(f.at(0, 0), Frame::original(0, 0));
    EXPECT_FLOAT_EQ(fx.getOffset(), 1);
}

TEST(MovingEffects, RowJitterStaysWithinHalfTheSpeed) {
    for (float speed : {5.0f, 1.0f, 0.5f}) {
        SCOPED_TRACE(speed);
        Scroll fx(speed, Scroll::SCROLL_RANDOM_ROWS, 30);
        Frame f;
        f.run(fx);
        // Speed 5 allows shifts from -2 to 2. Speeds 1 and 0.5 both give a half of 0, so those
        // rows must stay put.
        const int half = int(speed) / 2;
        for (std::uint32_t y = 0; y < 272; ++y) {
            // 99 lies outside the shifts tried, so it remains only when none of them fits.
            int found = 99;
            // Testing both ends of the row also checks the wrap: for k = 2, column 0 must hold old
            // column 478 and column 479 old column 477.
            for (int k = -half; k <= half; ++k)
                if (f.at(0, y) == Frame::original(wrap(-k, 480), y) && f.at(479, y) == Frame::original(wrap(479 - k, 480), y))
                    found = k;
            ASSERT_NE(found, 99) << y;
        }
    }
}

TEST(MovingEffects, ScaleBounceFloatsAHalfSizeCopyThatStaysInside) {
    // With the clock frozen, time moves only through the offsets set in the loop below, so the
    // copy's path does not depend on the machine's speed.
    psp::control::freezeClock(true);
    vantor::PspRenderKitFXScaleBounce fx(0.5f, 2, 30);
    EXPECT_EQ(fx.getCopyWidth(), 240u);
    EXPECT_EQ(fx.getCopyHeight(), 136u);
    fx.apply();
    // Arguments are the position and the step per frame. The copy is drawn at the truncated
    // position, 238, before the step is added. Then 238.5 + 2 = 240.5 exceeds the limit 480 - 240
    // - 1 = 239 and is clamped.
    fx.place(238.5f, 100, 2, 1);
    Frame f;
    f.run(fx);
    // The copy's pixel (i, j) is the frame's (2i, 2j), at (238, 100).
    for (auto [i, j] : {std::pair{0, 0}, {239, 135}, {17, 33}})
        EXPECT_EQ(f.at(238 + i, 100 + j), Frame::original(2 * i, 2 * j));
    // Column 237 lies just left of the copy. The next check takes 238 + 240 = 478 and 100 + 136 =
    // 236, the first column and row past it.
    EXPECT_EQ(f.at(237, 100), Frame::original(237, 100));
    EXPECT_EQ(f.at(478, 236), Frame::original(478, 236));
    // Moved by 2 past 239: set back to 239.
    EXPECT_FLOAT_EQ(fx.getX(), 239);
    EXPECT_FLOAT_EQ(fx.getY(), 101);
    for (int frame = 1; frame < 400; ++frame) {
        psp::control::setClockOffset(std::uint32_t(frame) * 33333u);
        Frame g;
        g.run(fx);
        ASSERT_GE(fx.getX(), 0);
        ASSERT_LE(fx.getX(), 239);
        ASSERT_GE(fx.getY(), 0);
        // The vertical limit follows the same rule: 272 - 136 - 1 = 135.
        ASSERT_LE(fx.getY(), 135);
    }
    fx.unapply();
    psp::control::freezeClock(false);
}

TEST(MovingEffects, ScaleBounceNearFullScaleKeepsRoomToMove) {
    vantor::PspRenderKitFXScaleBounce fx(1.0f, 2, 30);
    // A full-size copy would leave the range 0 to -1 for its position. At 478 by 270 or less, it
    // can still move by at least one pixel each way.
    EXPECT_LE(fx.getCopyWidth(), 478u);
    EXPECT_LE(fx.getCopyHeight(), 270u);
    fx.apply();
    Frame f;
    f.run(fx);
    fx.unapply();
}

TEST(MovingEffects, RandomBitmapStampsOnlyOpaquePixels) {
    RkImage* rgba = RkImageCreate(3, 2, 32);
    RkImageAllocatePixels(rgba);
    auto* px = reinterpret_cast<std::uint32_t*>(rgba->pixels);
    // Alpha is the top byte and only alpha 0 is skipped. Even alpha 01 overwrites the frame with
    // the whole source value; nothing is blended.
    const std::uint32_t src[6] = {0x00FFFFFF, 0xFF0000FF, 0x80FF0000, 0x01000000, 0x00000000, 0xFF00FF00};
    // The image stride counts bytes, so it is divided by 4 to step in pixels, and it may exceed
    // the 3 pixels of a row.
    for (int i = 0; i < 6; ++i) px[(i / 3) * (rgba->stride / 4) + i % 3] = src[i];
    Frame f;
    vantor::PspRenderKitFXRandomBitmap::stamp(f.params(), rgba, 10, 20);
    EXPECT_EQ(f.at(10, 20), Frame::original(10, 20));
    EXPECT_EQ(f.at(11, 20), 0xFF0000FFu);
    EXPECT_EQ(f.at(12, 20), 0x80FF0000u);
    EXPECT_EQ(f.at(10, 21), 0x01000000u);
    EXPECT_EQ(f.at(11, 21), Frame::original(11, 21));
    EXPECT_EQ(f.at(12, 21), 0xFF00FF00u);
    RkImageDestroy(rgba);

    RkImage* indexed = RkImageCreate(2, 1, 8);
    RkImageAllocatePixels(indexed);
    indexed->palette[1] = RkRGBA{10, 20, 30, 255};
    indexed->palette[2] = RkRGBA{40, 50, 60, 0};
    indexed->pixels[0] = 1;
    indexed->pixels[1] = 2;
    vantor::PspRenderKitFXRandomBitmap::stamp(f.params(), indexed, 0, 0);
    // The palette colour is packed with red lowest: 10, 20, 30 become 0A, 14, 1E. Unlike in the
    // 32-bit case, the top byte is written as 0 although the entry's alpha is 255; alpha 0 still
    // means skip.
    EXPECT_EQ(f.at(0, 0), 0x001E140Au);
    EXPECT_EQ(f.at(1, 0), Frame::original(1, 0));
    RkImageDestroy(indexed);
}

// ---- matrices ----

ScePspFMatrix4 identity() {
    ScePspFMatrix4 m{};
    m.x.x = m.y.y = m.z.z = m.w.w = 1;
    return m;
}

TEST(MatrixEffects, ScaleSlidesToTheMinimumThenPulses) {
    vantor::PspRenderKitFXScale fx(0.3f, 0.3f, 0.6f, 0.6f, 1.5f, 3, 32, 30);
    std::vector<float> used;
    for (int call = 0; call < 34; ++call) {
        // The effect multiplies into the matrix it is given, so a fresh identity each call leaves
        // the factor of that call alone in m.x.x.
        ScePspFMatrix4 m = identity();
        fx.process(&m);
        used.push_back(m.x.x);
        EXPECT_FLOAT_EQ(m.x.x, m.y.y);
    }
    EXPECT_FLOAT_EQ(used[0], 1.0f);
    // The slide from 1 to 0.3 takes 32 calls in equal steps, so halfway the factor is 0.65.
    EXPECT_NEAR(used[16], 1 - 16 * 0.7f / 32, 1e-5);
    EXPECT_NEAR(used[32], 0.3f, 1e-5);  // the oscillation starts at its minimum
    EXPECT_NEAR(used[33], 0.3f, 1e-3);

    vantor::PspRenderKitFXScale flat(0.5f, 0.5f, 0.5f, 0.9f, 1.5f, 3, 0, 30);
    ScePspFMatrix4 m = identity();
    flat.process(&m);
    EXPECT_FLOAT_EQ(m.x.x, 1.0f);  // no transition: factor 1 first
    // Equal limits leave x at factor 1, not at their common value 0.5.
    for (int i = 0; i < 5; ++i) {
        m = identity();
        flat.process(&m);
    }
    EXPECT_FLOAT_EQ(m.x.x, 1.0f);   // maxX == minX: x never changes
    EXPECT_GT(m.y.y, 0.5f - 1e-6);  // y pulses from its minimum
}

TEST(MatrixEffects, ShakeMovesTheOffsetsBySmallSteps) {
    // A fixed seed makes the random steps repeatable.
    vantor::srand(7);
    vantor::PspRenderKitFXShake fx(2.5f, 20, 30);
    float lastX = 0, lastY = 0;
    for (int i = 0; i < 500; ++i) {
        ScePspFMatrix4 m = identity();
        fx.process(&m);
        // The offsets in use: z gains them, w loses them.
        EXPECT_FLOAT_EQ(m.z.x, lastX);
        // Each call applies the offsets chosen by the call before and then picks new ones, so the
        // matrix is compared with the old pair, which starts at 0.
        EXPECT_FLOAT_EQ(m.z.y, lastY);
        EXPECT_FLOAT_EQ(m.w.x, -lastX);
        EXPECT_FLOAT_EQ(m.w.w, 1.0f);
        const float dx = fx.getOffsetX() - lastX, dy = fx.getOffsetY() - lastY;
        ASSERT_LE(std::sqrt(dx * dx + dy * dy), 0.025f + 1e-6);
        // The offset may pass the 0.2 limit by one step of at most 0.025 before it turns back.
        ASSERT_LE(std::abs(fx.getOffsetX()), 0.2f + 0.025f);
        lastX = fx.getOffsetX(), lastY = fx.getOffsetY();
    }
}

TEST(MatrixEffects, MirrorFlipsAxesAndTurnsCullingOffForOneAxis) {
    // Culling is global state. It starts at BACK so that both the switch to NONE and its
    // restoration can be seen.
    RkRenderStateSet(rkRENDERSTATECULLMODE, reinterpret_cast<void*>(std::intptr_t(rkCULLMODECULLBACK)));
    auto cull = [] {
        RkInt32 mode = 0;
        RkRenderStateGet(rkRENDERSTATECULLMODE, &mode);
        return mode;
    };
    vantor::PspRenderKitFXMirror one(true, false), both(true, true);
    // Flipping one axis reverses the winding of triangles, so back-face culling would drop the
    // visible faces. Flipping both is a half turn that keeps the winding, and culling can stay on.
    one.apply();
    EXPECT_EQ(cull(), rkCULLMODECULLNONE);
    ScePspFMatrix4 m = identity();
    one.process(&m);
    EXPECT_EQ(m.x.x, -1.0f);
    EXPECT_EQ(m.y.y, 1.0f);
    one.unapply();
    EXPECT_EQ(cull(), rkCULLMODECULLBACK);
    both.apply();
    EXPECT_EQ(cull(), rkCULLMODECULLBACK);
    m = identity();
    both.process(&m);
    EXPECT_EQ(m.x.x, -1.0f);
    EXPECT_EQ(m.y.y, -1.0f);
    both.unapply();
    RkRenderStateSet(rkRENDERSTATECULLMODE, reinterpret_cast<void*>(std::intptr_t(rkCULLMODECULLNONE)));
}

TEST(MatrixEffects, RotationStartsUprightThenRollsTheView) {
    psp::control::freezeClock(true);
    vantor::PspRenderKitFXRotation fx(90, 4, 30);
    ScePspFMatrix4 v = identity();
    // A translation in the view shows whether the roll turns the whole matrix or just its axes.
    v.w.x = 5;
    const ScePspFMatrix4 before = v;
    fx.process(&v);
    // At phase 0 the angle is -45 + 0.5 * 90 = 0, so the first frame leaves the view as it was.
    EXPECT_NEAR(v.x.x, before.x.x, 1e-6);
    EXPECT_NEAR(v.x.y, 0, 1e-6);
    EXPECT_NEAR(v.w.x, 5, 1e-5);
    // Phase 4 degrees later: a = -45 + s(4) * 90, the roll Rz(a) * V.
    psp::control::setClockOffset(33333);
    v = identity();
    v.w.x = 5;
    fx.process(&v);
    // s(4) is about 0.535, which makes the angle about 3.14 degrees; the translation (5, 0) turns
    // to roughly (4.99, 0.27).
    const double a = (-45 + (std::sin(4 * M_PI / 180) + 1) * 0.5 * 90) * M_PI / 180;
    EXPECT_NEAR(v.x.x, std::cos(a), 1e-3);
    EXPECT_NEAR(v.x.y, std::sin(a), 1e-3);
    EXPECT_NEAR(v.w.x, 5 * std::cos(a), 1e-2);
    EXPECT_NEAR(v.w.y, 5 * std::sin(a), 1e-2);
    psp::control::freezeClock(false);
}

}  // namespace
