// Drawing through cameras and immediate mode, probed on the shown frame.
#include "backend/video.h"
#include "kit/engine_internal.h"
#include "kit_scene.h"
#include "pspcontrol/control.h"
#include "pspcontrol/control_display.h"
#include "psp_host.h"
#include "psp/rk_override/callbacks_entries.h"
#include "rk/rk.h"
#include "rk/rkcapture.h"
#include "rk/rkdriver.h"
#include "rk/rkim3dreplay.h"
#include "rk/rkptank.h"
#include "sce_display.h"
#include "sce_kernel.h"

#ifdef VANTOR_HAVE_SDL
#include <SDL.h>
#endif

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kBlack = 0xFF000000u;

uint32_t rgba(int r, int g, int b, int a = 255) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

struct Corner {
    float x, y;
};

// Engine, 480 x 272 rasters and a camera placed like the main camera.
// Quads go either as a triangle list (the rectangle path where it
// applies) or as a strip (always triangles): both must give the same pixels.
class Draw : public ::testing::TestWithParam<bool>, protected KitScene {
protected:
    void SetUp() override {
        ASSERT_TRUE(open());
        ASSERT_TRUE(begin());
    }

    void TearDown() override {
        RkCameraEndUpdate(camera);
        close();
        psp::control::clearSettings();
    }

    // Axis-aligned quad with world corners (x0, y0)-(x1, y1) at height z,
    // counter-clockwise, uv (0,1) bottom-left .. (1,0) top-right.
    bool quad(float x0, float y0, float x1, float y1, float z, uint32_t color, bool textured = false,
              float u1 = 1.0f, float v1 = 1.0f) {
        RkIm3DVertex v[4] = {};
        const Corner c[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        const float uv[4][2] = {{0, v1}, {u1, v1}, {u1, 0}, {0, 0}};
        for (int i = 0; i < 4; ++i) {
            v[i].x = c[i].x;
            v[i].y = c[i].y;
            v[i].z = z;
            v[i].color = color;
            v[i].u = uv[i][0];
            v[i].v = uv[i][1];
        }
        static const RkUInt16 list[6] = {0, 1, 2, 0, 2, 3};
        static const RkUInt16 strip[4] = {0, 1, 3, 2};
        if (!RkIm3DTransform(v, 4, nullptr, textured ? rkIM3D_VERTEXUV : 0)) return false;
        bool ok = GetParam() ? RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRISTRIP, strip, 4)
                             : RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRILIST, list, 6);
        RkIm3DEnd();
        return ok;
    }

    psp::control::Frame show() {
        RkCameraEndUpdate(camera);
        EXPECT_TRUE(RkCameraShowRaster(camera, nullptr, rkRASTERFLIPWAITVSYNC));
        psp::control::Frame f = psp::control::shownFrame();
        EXPECT_EQ(f.width, 480);
        EXPECT_EQ(f.height, 272);
        return f;
    }

    void set(RkRenderState s, intptr_t v) { ASSERT_TRUE(RkRenderStateSet(s, reinterpret_cast<void*>(v))); }

    RkRaster* texture(int w, int h, std::initializer_list<uint32_t> pixels) {
        RkRaster* r = RkRasterCreate(w, h, 32, rkRASTERTYPETEXTURE);
        auto it = pixels.begin();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                reinterpret_cast<uint32_t*>(r->pixels + size_t(y) * r->stride)[x] = *it++;
        return r;
    }
};

TEST_P(Draw, QuadCoversExactlyItsPixels) {
    ASSERT_TRUE(quad(100, 50, 140, 90, 0, rgba(255, 0, 0)));
    psp::control::Frame f = show();
    int red = 0;
    for (int y = 0; y < 272; ++y)
        for (int x = 0; x < 480; ++x) {
            bool inside = x >= 100 && x <= 139 && y >= 182 && y <= 221;
            uint32_t p = f.at(x, y);
            if (inside) {
                ASSERT_EQ(p, rgba(255, 0, 0)) << x << "," << y;
                ++red;
            } else {
                ASSERT_EQ(p, kBlack) << x << "," << y;
            }
        }
    EXPECT_EQ(red, 40 * 40);
}

TEST_P(Draw, SharedEdgesAreDrawnOnce) {
    // Additive blending of 1 over a quad split into two triangles, and
    // 1 x 1 quads centred on pixel centres.
    set(rkRENDERSTATESRCBLEND, rkBLENDSRCALPHA);
    set(rkRENDERSTATEDESTBLEND, rkBLENDONE);
    set(rkRENDERSTATEZTESTENABLE, FALSE);
    ASSERT_TRUE(quad(10.3f, 20.7f, 200.6f, 150.2f, 0, rgba(1, 1, 1)));
    ASSERT_TRUE(quad(300, 100, 301, 101, 0, rgba(0, 9, 0)));
    ASSERT_TRUE(quad(310.5f, 100.5f, 311.5f, 101.5f, 0, rgba(0, 0, 7)));
    psp::control::Frame f = show();
    for (int y = 0; y < 272; ++y)
        for (int x = 0; x < 300; ++x) {
            uint32_t p = f.at(x, y) & 0xFFFFFF;
            ASSERT_TRUE(p == 0 || p == 0x010101) << x << "," << y;
        }
    EXPECT_EQ(f.at(300, 171), rgba(0, 9, 0));
    EXPECT_EQ(f.at(301, 171) & 0xFFFFFF, 0u);
    EXPECT_EQ(f.at(300, 170) & 0xFFFFFF, 0u);
    // The half-integer quad covers the one pixel whose centre it holds.
    int blue = 0;
    for (int y = 165; y < 175; ++y)
        for (int x = 305; x < 315; ++x)
            if (f.at(x, y) & 0xFF0000) ++blue;
    EXPECT_EQ(blue, 1);
    EXPECT_EQ(f.at(310, 170), rgba(0, 0, 7));
}

TEST_P(Draw, DepthRules) {
    struct Case {
        const char* name;
        float firstZ, secondZ;
        bool test, write;
        uint32_t expected;
    } cases[] = {
        {"equal depth: later wins", 0, 0, true, true, rgba(0, 255, 0)},
        {"farther later is hidden", 10, 0, true, true, rgba(255, 0, 0)},
        {"nearer later wins", 0, 10, true, true, rgba(0, 255, 0)},
        {"test off shows the farther", 10, 0, false, true, rgba(0, 255, 0)},
        {"write off leaves depth", 10, 0, true, false, rgba(0, 255, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RkRGBA black{0, 0, 0, 0};
        RkCameraClear(camera, &black, rkCAMERACLEARIMAGE | rkCAMERACLEARZ);
        set(rkRENDERSTATEZTESTENABLE, TRUE);
        set(rkRENDERSTATEZWRITEENABLE, c.write);
        ASSERT_TRUE(quad(50, 50, 150, 150, c.firstZ, rgba(255, 0, 0)));
        set(rkRENDERSTATEZTESTENABLE, c.test);
        set(rkRENDERSTATEZWRITEENABLE, TRUE);
        ASSERT_TRUE(quad(60, 60, 140, 140, c.secondZ, rgba(0, 255, 0)));
        psp::control::Frame f = show();
        EXPECT_EQ(f.at(100, 171), c.expected);
        ASSERT_TRUE(RkCameraBeginUpdate(camera));
    }
}

// A cleared depth raster reads back as 0 wherever the frame drew nothing,
// though earlier frames wrote depths there, and as the quad's key inside it.
TEST_P(Draw, ClearedDepthReadsBackAsZero) {
    ASSERT_TRUE(quad(0, 0, 480, 272, 0, rgba(255, 0, 0)));
    RkCameraEndUpdate(camera);
    ASSERT_TRUE(begin());
    ASSERT_TRUE(quad(50, 50, 150, 150, 0, rgba(0, 255, 0)));
    RkCameraEndUpdate(camera);
    const float* z = reinterpret_cast<const float*>(RkRasterGetPixels(zRaster));
    ASSERT_NE(z, nullptr);
    const float key = 1.0f / 240.0f;
    for (int y : {0, 121, 122, 200, 221, 222, 271})
        for (int x : {0, 49, 50, 100, 149, 150, 479}) {
            const bool inside = x >= 50 && x < 150 && y >= 122 && y < 222;
            EXPECT_EQ(z[y * 480 + x], inside ? key : 0.0f) << x << "," << y;
        }
    ASSERT_TRUE(RkCameraBeginUpdate(camera));
}

TEST_P(Draw, BackgroundAtTheFarPlaneIsVisible) {
    // far - 0.0001 is the far plane itself in single precision.
    const float dist = 10000.0f - 0.0001f;
    ASSERT_EQ(dist, 10000.0f);
    const float z = 240.0f - dist, s = dist / 240.0f;
    ASSERT_TRUE(quad(240 - 240 * s, 136 - 136 * s, 240 + 240 * s, 136 + 136 * s, z, rgba(0, 0, 255)));
    psp::control::Frame f = show();
    for (auto [x, y] : {std::pair{0, 0}, {479, 271}, {240, 136}}) EXPECT_EQ(f.at(x, y), rgba(0, 0, 255));
}

TEST_P(Draw, Blending) {
    set(rkRENDERSTATEZTESTENABLE, FALSE);
    ASSERT_TRUE(quad(0, 0, 100, 100, 0, rgba(0, 0, 255)));
    ASSERT_TRUE(quad(0, 0, 100, 100, 0, rgba(255, 0, 0, 128)));
    set(rkRENDERSTATEDESTBLEND, rkBLENDONE);
    ASSERT_TRUE(quad(200, 0, 300, 100, 0, rgba(200, 100, 0)));
    ASSERT_TRUE(quad(200, 0, 300, 100, 0, rgba(200, 100, 0)));
    // Fragments of alpha 0 leave colour and depth alone.
    set(rkRENDERSTATEDESTBLEND, rkBLENDINVSRCALPHA);
    set(rkRENDERSTATEZTESTENABLE, TRUE);
    ASSERT_TRUE(quad(350, 0, 400, 100, 50, rgba(255, 255, 255, 0)));
    ASSERT_TRUE(quad(350, 0, 400, 100, 0, rgba(0, 255, 0)));
    psp::control::Frame f = show();
    uint32_t p = f.at(50, 221);
    EXPECT_NEAR(int(p & 0xFF), 128, 1);
    EXPECT_EQ(int((p >> 8) & 0xFF), 0);
    EXPECT_NEAR(int((p >> 16) & 0xFF), 127, 1);
    EXPECT_EQ(f.at(250, 221), rgba(255, 200, 0));
    EXPECT_EQ(f.at(375, 221), rgba(0, 255, 0));
}

TEST_P(Draw, TextureBlocksAndAddressing) {
    const uint32_t R = rgba(255, 0, 0), G = rgba(0, 255, 0), B = rgba(0, 0, 255), W = rgba(255, 255, 255);
    RkRaster* tex = texture(2, 2, {R, G, B, W});
    set(rkRENDERSTATETEXTURERASTER, reinterpret_cast<intptr_t>(tex));
    set(rkRENDERSTATETEXTUREFILTER, rkFILTERNEAREST);
    ASSERT_TRUE(quad(100, 100, 140, 140, 0, rgba(255, 255, 255), true));
    // Vertex colour times texel.
    ASSERT_TRUE(quad(200, 100, 240, 140, 0, rgba(255, 255, 255, 255) & 0xFF7F7F7F, true));
    // u from 0 to 2 over 40 pixels, one strip per address mode.
    const struct {
        RkTextureAddressMode mode;
        uint32_t expected[4];  // at u = 0.25, 0.75, 1.25, 1.75
    } modes[] = {
        {rkTEXTUREADDRESSWRAP, {R, G, R, G}},
        {rkTEXTUREADDRESSMIRROR, {R, G, G, R}},
        {rkTEXTUREADDRESSCLAMP, {R, G, G, G}},
        {rkTEXTUREADDRESSBORDER, {R, G, kBlack, kBlack}},  // transparent black draws nothing
    };
    for (size_t m = 0; m < std::size(modes); ++m) {
        set(rkRENDERSTATETEXTUREADDRESS, modes[m].mode);
        const float y = 180.0f + 10.0f * float(m);
        ASSERT_TRUE(quad(300, y, 340, y + 5, 0, rgba(255, 255, 255), true, 2.0f, 0.5f));
    }
    psp::control::Frame f = show();
    // Texel row 0 on top: rows 132..151 are texels R G, 152..171 are B W.
    for (int y = 132; y < 172; ++y)
        for (int x = 100; x < 140; ++x) {
            uint32_t want = y < 152 ? (x < 120 ? R : G) : (x < 120 ? B : W);
            ASSERT_EQ(f.at(x, y), want) << x << "," << y;
        }
    EXPECT_EQ(f.at(210, 140), rgba(127, 0, 0));
    EXPECT_EQ(f.at(230, 165), rgba(127, 127, 127));
    for (size_t m = 0; m < std::size(modes); ++m) {
        SCOPED_TRACE(int(modes[m].mode));
        const int row = 271 - (182 + 10 * int(m));
        for (int k = 0; k < 4; ++k) EXPECT_EQ(f.at(305 + 10 * k, row), modes[m].expected[k]) << k;
    }
    RkRasterDestroy(tex);
}

TEST_P(Draw, CheckerDrawnOneToOneIsExact) {
    std::vector<uint32_t> px(64);
    RkRaster* tex = RkRasterCreate(8, 8, 32, rkRASTERTYPETEXTURE);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint32_t c = ((x + y) & 1) ? rgba(255, 255, 255) : rgba(x * 30, y * 30, 7);
            reinterpret_cast<uint32_t*>(tex->pixels + size_t(y) * tex->stride)[x] = c;
            px[size_t(y) * 8 + x] = c;
        }
    set(rkRENDERSTATETEXTURERASTER, reinterpret_cast<intptr_t>(tex));
    set(rkRENDERSTATETEXTUREFILTER, rkFILTERNEAREST);
    ASSERT_TRUE(quad(10, 10, 18, 18, 0, rgba(255, 255, 255), true));
    set(rkRENDERSTATETEXTUREFILTER, rkFILTERLINEAR);
    ASSERT_TRUE(quad(30, 10, 38, 18, 0, rgba(255, 255, 255), true));
    psp::control::Frame f = show();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            ASSERT_EQ(f.at(10 + x, 254 + y), px[size_t(y) * 8 + x]) << "nearest " << x << "," << y;
            ASSERT_EQ(f.at(30 + x, 254 + y), px[size_t(y) * 8 + x]) << "linear " << x << "," << y;
        }
    RkRasterDestroy(tex);
}

TEST_P(Draw, GouraudAndPerspectiveCorrectAttributes) {
    // Colours interpolate between the corners (a pixel centre lies half a
    // pixel inside, about 3 levels off over 100 pixels).
    RkIm3DVertex v[4] = {};
    const float c[4][2] = {{10, 10}, {110, 10}, {110, 110}, {10, 110}};
    const uint32_t col[4] = {rgba(255, 0, 0), rgba(0, 255, 0), rgba(0, 0, 255), rgba(255, 255, 255)};
    for (int i = 0; i < 4; ++i) {
        v[i].x = c[i][0];
        v[i].y = c[i][1];
        v[i].color = col[i];
    }
    const RkUInt16 idx[6] = {0, 1, 2, 0, 2, 3};
    ASSERT_TRUE(RkIm3DTransform(v, 4, nullptr, 0));
    ASSERT_TRUE(RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRILIST, idx, 6));
    RkIm3DEnd();
    // A floor from z = 0 to z = -240 with two texels along its depth: the
    // texel boundary is at z = -120, which lands on screen row 160 (the
    // screen-space middle of the floor would be row 163).
    RkRaster* tex = texture(1, 2, {rgba(255, 0, 0), rgba(0, 255, 0)});
    set(rkRENDERSTATETEXTURERASTER, reinterpret_cast<intptr_t>(tex));
    RkIm3DVertex f[4] = {};
    const float p[4][4] = {{200, 0, 0, 0}, {280, 0, 0, 0}, {280, -240, 0, 1}, {200, -240, 0, 1}};
    for (int i = 0; i < 4; ++i) {
        f[i].x = p[i][0];
        f[i].y = 100;
        f[i].z = p[i][1];
        f[i].v = p[i][3];
        f[i].color = rgba(255, 255, 255);
    }
    ASSERT_TRUE(RkIm3DTransform(f, 4, nullptr, rkIM3D_VERTEXUV));
    ASSERT_TRUE(RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRILIST, idx, 6));
    RkIm3DEnd();
    psp::control::Frame fr = show();
    auto near = [](uint32_t a, uint32_t b) {
        for (int k = 0; k < 32; k += 8)
            if (std::abs(int((a >> k) & 0xFF) - int((b >> k) & 0xFF)) > 4) return false;
        return true;
    };
    EXPECT_TRUE(near(fr.at(10, 261), col[0])) << std::hex << fr.at(10, 261);
    EXPECT_TRUE(near(fr.at(109, 261), col[1])) << std::hex << fr.at(109, 261);
    EXPECT_TRUE(near(fr.at(109, 162), col[2])) << std::hex << fr.at(109, 162);
    EXPECT_TRUE(near(fr.at(10, 162), col[3])) << std::hex << fr.at(10, 162);
    EXPECT_EQ(fr.at(240, 155), rgba(0, 255, 0));
    EXPECT_EQ(fr.at(240, 159), rgba(0, 255, 0));
    EXPECT_EQ(fr.at(240, 160), rgba(255, 0, 0));
    EXPECT_EQ(fr.at(240, 171), rgba(255, 0, 0));
    RkRasterDestroy(tex);
}

TEST_P(Draw, CullModes) {
    struct Case {
        RkCullMode mode;
        bool ccwDrawn, cwDrawn;
    } cases[] = {
        {rkCULLMODECULLNONE, true, true},
        {rkCULLMODECULLBACK, true, false},
        {rkCULLMODECULLFRONT, false, true},
    };
    RkInt32 initial = 0;
    ASSERT_TRUE(RkRenderStateGet(rkRENDERSTATECULLMODE, &initial));
    EXPECT_EQ(initial, rkCULLMODECULLNONE);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        RkRGBA black{0, 0, 0, 0};
        RkCameraClear(camera, &black, rkCAMERACLEARIMAGE | rkCAMERACLEARZ);
        set(rkRENDERSTATECULLMODE, c.mode);
        ASSERT_TRUE(quad(10, 10, 50, 50, 0, rgba(255, 0, 0)));    // counter-clockwise
        ASSERT_TRUE(quad(100, 50, 140, 10, 0, rgba(0, 255, 0)));  // mirrored: clockwise
        psp::control::Frame f = show();
        EXPECT_EQ(f.at(30, 241) == rgba(255, 0, 0), c.ccwDrawn);
        EXPECT_EQ(f.at(120, 241) == rgba(0, 255, 0), c.cwDrawn);
        ASSERT_TRUE(RkCameraBeginUpdate(camera));
    }
}

TEST_P(Draw, TrianglesCrossingTheNearPlaneAreClipped) {
    // A strip from well in front of the camera to behind it: only the part
    // in front is drawn, from the near plane on.
    RkIm3DVertex v[4] = {};
    const float pts[4][3] = {{200, 100, 0}, {280, 100, 0}, {200, 100, 400}, {280, 100, 400}};
    for (int i = 0; i < 4; ++i) {
        v[i].x = pts[i][0];
        v[i].y = pts[i][1];
        v[i].z = pts[i][2];
        v[i].color = rgba(255, 255, 0);
    }
    const RkUInt16 idx[4] = {0, 1, 2, 3};
    set(rkRENDERSTATEZTESTENABLE, FALSE);
    ASSERT_TRUE(RkIm3DTransform(v, 4, nullptr, 0));
    ASSERT_TRUE(RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRISTRIP, idx, 4));
    RkIm3DEnd();
    psp::control::Frame f = show();
    // The far edge (z = 0) lies on screen row boundary 172; nearer parts
    // run down to the screen's bottom.
    EXPECT_EQ(f.at(240, 172), rgba(255, 255, 0));
    EXPECT_EQ(f.at(240, 271), rgba(255, 255, 0));
    EXPECT_EQ(f.at(240, 171), kBlack);
    EXPECT_EQ(f.at(240, 100), kBlack);
}

TEST_P(Draw, ImmediateModeNeedsAnUpdateAndVertices) {
    RkIm3DVertex v[3] = {};
    EXPECT_EQ(RkIm3DTransform(v, 0, nullptr, 0), nullptr);
    EXPECT_EQ(RkIm3DTransform(v, -1, nullptr, 0), nullptr);
    const RkUInt16 bad[3] = {0, 1, 7};
    ASSERT_TRUE(RkIm3DTransform(v, 3, nullptr, 0));
    EXPECT_FALSE(RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRILIST, bad, 3));
    RkIm3DEnd();
    // One index past the vertices, after good quads: nothing of the batch is drawn.
    RkIm3DVertex q[4] = {};
    const Corner c[4] = {{100, 50}, {140, 50}, {140, 90}, {100, 90}};
    for (int i = 0; i < 4; ++i) {
        q[i].x = c[i].x;
        q[i].y = c[i].y;
        q[i].color = rgba(255, 0, 0);
    }
    const RkUInt16 lateBad[15] = {0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3, 0, 4, 2};
    ASSERT_TRUE(RkIm3DTransform(q, 4, nullptr, 0));
    EXPECT_FALSE(RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRILIST, lateBad, 15));
    EXPECT_FALSE(RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRISTRIP, lateBad + 9, 6));
    // Long lists (of triangles without area): one bad index anywhere, of any
    // size (0xFFFF included), is found.
    const std::vector<RkUInt16> longList(102, 3);
    EXPECT_TRUE(RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRILIST, longList.data(), RkInt32(longList.size())));
    for (size_t at : {size_t(3), size_t(17), size_t(33), size_t(63), size_t(95), size_t(101)})
        for (RkUInt16 bad : {RkUInt16(4), RkUInt16(0x8000), RkUInt16(0xFFFF)}) {
            std::vector<RkUInt16> list = longList;
            list[at] = bad;
            EXPECT_FALSE(RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRILIST, list.data(), RkInt32(list.size())))
                << "index " << bad << " at " << at;
        }
    RkIm3DEnd();
    EXPECT_EQ(RkCameraGetCurrentCamera(), camera);
    RkCameraEndUpdate(camera);
    EXPECT_EQ(RkCameraGetCurrentCamera(), nullptr);
    EXPECT_EQ(RkIm3DTransform(v, 3, nullptr, 0), nullptr);
    ASSERT_TRUE(RkCameraShowRaster(camera, nullptr, rkRASTERFLIPWAITVSYNC));
    EXPECT_EQ(psp::control::shownFrame().at(120, 200), kBlack);
}

TEST_P(Draw, AtomicDrawsPrelitTimesMaterialColour) {
    RkGeometry* g = RkGeometryCreate(4, 2, 0x6f);
    ASSERT_TRUE(g);
    RkV3d* pos = RkMorphTargetGetVertices(RkGeometryGetMorphTarget(g, 0));
    const float c[4][2] = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
    for (int i = 0; i < 4; ++i) pos[i] = RkV3d{c[i][0], c[i][1], 0};
    RkTriangle* t = RkGeometryGetTriangles(g);
    RkMaterial* m = RkMaterialCreate();
    RkRGBA half{255, 128, 255, 255};
    RkMaterialSetColor(m, &half);
    RkGeometryTriangleSetVertexIndices(g, &t[0], 0, 1, 2);
    RkGeometryTriangleSetVertexIndices(g, &t[1], 0, 2, 3);
    RkGeometryTriangleSetMaterial(g, &t[0], m);
    RkGeometryTriangleSetMaterial(g, &t[1], m);
    EXPECT_EQ(RkGeometryGetNumMaterials(g), 1);
    EXPECT_EQ(RkGeometryGetMaterial(g, 0), m);
    for (int i = 0; i < 4; ++i) RkGeometryGetPreLightColors(g)[i] = RkRGBA{255, 255, 128, 255};
    RkSphere s;
    ASSERT_TRUE(RkMorphTargetCalcBoundingSphere(RkGeometryGetMorphTarget(g, 0), &s));
    EXPECT_FLOAT_EQ(s.center.x, 20.0f);
    RkGeometryUnlock(g);
    RkAtomic* a = RkAtomicCreate();
    RkFrame* af = RkFrameCreate();
    RkV3d shift{100, 0, 0};
    RkFrameTranslate(af, &shift, rkCOMBINEREPLACE);
    RkAtomicSetFrame(a, af);
    RkAtomicSetGeometry(a, g, 0);
    RkAtomic* clone = RkAtomicClone(a);
    ASSERT_TRUE(RkAtomicRender(a));
    psp::control::Frame f = show();
    for (auto [x, y] : {std::pair{110, 261}, {129, 242}, {120, 250}}) EXPECT_EQ(f.at(x, y), rgba(255, 128, 128));
    EXPECT_EQ(f.at(130, 250), kBlack);
    EXPECT_EQ(f.at(11, 260), kBlack);
    EXPECT_EQ(RkAtomicRender(a), nullptr);  // no update in progress
    RkAtomicDestroy(clone);
    RkAtomicDestroy(a);
    RkFrameDestroy(af);
    RkGeometryDestroy(g);
    EXPECT_EQ(RkMaterialGetRefCount(m), 1);
    RkMaterialDestroy(m);
}

TEST_P(Draw, CaptureRecordsEachDraw) {
    RkRaster* tex = texture(1, 1, {rgba(1, 2, 3)});
    set(rkRENDERSTATETEXTURERASTER, reinterpret_cast<intptr_t>(tex));
    set(rkRENDERSTATETEXTUREFILTER, rkFILTERLINEAR);
    RkIm3DCaptureBegin();
    ASSERT_TRUE(quad(0, 0, 10, 10, 0, rgba(9, 9, 9), true));
    RkIm3DCaptureEnd();
    ASSERT_TRUE(quad(0, 0, 10, 10, 0, rgba(9, 9, 9)));  // not recorded
    ASSERT_EQ(RkIm3DCaptureGetCount(), 1);
    const RkIm3DCapture* c = RkIm3DCaptureGet(0);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->numVertices, 4);
    EXPECT_EQ(c->vertices[2].x, 10.0f);
    EXPECT_EQ(c->vertices[2].color, rgba(9, 9, 9));
    EXPECT_FALSE(c->hadMatrix);
    EXPECT_EQ(c->flags, RkUInt32(rkIM3D_VERTEXUV));
    if (GetParam()) {
        EXPECT_EQ(c->type, rkPRIMTYPETRISTRIP);
        ASSERT_EQ(c->numIndices, 4);
        EXPECT_EQ(c->indices[3], 2);
    } else {
        EXPECT_EQ(c->type, rkPRIMTYPETRILIST);
        ASSERT_EQ(c->numIndices, 6);
        EXPECT_EQ(c->indices[5], 3);
    }
    EXPECT_EQ(c->textureRaster, tex);
    EXPECT_EQ(c->textureFilter, rkFILTERLINEAR);
    EXPECT_EQ(c->textureAddress, rkTEXTUREADDRESSWRAP);
    EXPECT_EQ(RkIm3DCaptureGet(1), nullptr);
    RkIm3DCaptureBegin();
    EXPECT_EQ(RkIm3DCaptureGetCount(), 0);
    RkIm3DCaptureEnd();
    RkRasterDestroy(tex);
}

TEST_P(Draw, FramesGoToTheFramesFolder) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("vantor_frames_" + std::to_string(::getpid()));
    fs::remove_all(dir);  // made on the first frame
    psp::control::setSetting("VANTOR_FRAMES_DIR", dir.string());
    const uint64_t before = psp::control::shownFrameCount();
    for (int i = 0; i < 3; ++i) {
        show();
        ASSERT_TRUE(RkCameraBeginUpdate(camera));
    }
    EXPECT_EQ(psp::control::shownFrameCount(), before + 3);
    int pngs = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".png") ++pngs;
    EXPECT_EQ(pngs, 3);
    fs::remove_all(dir);
}

// A camera begun again takes its matrices as they stand: each change made
// between two updates shows in them, and undoing it gives the first ones
// back, bit for bit.
TEST_P(Draw, CameraMatricesFollowEachChangeBetweenUpdates) {
    using Matrices = std::pair<std::vector<uint8_t>, std::vector<uint8_t>>;
    const auto again = [this] {
        RkCameraEndUpdate(camera);
        EXPECT_TRUE(RkCameraBeginUpdate(camera));
        const auto* p = reinterpret_cast<const uint8_t*>(g_ActiveMatrix[rkPSPMATRIXPROJECTION]);
        const auto* v = reinterpret_cast<const uint8_t*>(g_ActiveMatrix[rkPSPMATRIXVIEW]);
        return Matrices{{p, p + sizeof(ScePspFMatrix4)}, {v, v + sizeof(ScePspFMatrix4)}};
    };
    const Matrices first = again();
    const RkV2d window{1.0f, 0.56666666f}, wider{2.0f, 0.56666666f};
    const RkV3d step{0.0f, 0.0f, 1.0f}, back{0.0f, 0.0f, -1.0f};
    const struct Change {
        const char* name;
        std::function<void()> make, undo;
        bool projection;
    } changes[] = {
        {"view window", [&] { RkCameraSetViewWindow(camera, &wider); }, [&] { RkCameraSetViewWindow(camera, &window); }, true},
        {"near plane", [&] { RkCameraSetNearClipPlane(camera, 1.0f); }, [&] { RkCameraSetNearClipPlane(camera, 0.05f); }, true},
        {"far plane", [&] { RkCameraSetFarClipPlane(camera, 500.0f); }, [&] { RkCameraSetFarClipPlane(camera, 10000.0f); }, true},
        {"projection", [&] { RkCameraSetProjection(camera, rkPARALLEL); }, [&] { RkCameraSetProjection(camera, rkPERSPECTIVE); }, true},
        {"frame", [&] { RkFrameTranslate(frame, &step, rkCOMBINEPOSTCONCAT); }, [&] { RkFrameTranslate(frame, &back, rkCOMBINEPOSTCONCAT); }, false},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        c.make();
        const Matrices changed = again();
        EXPECT_NE(c.projection ? changed.first : changed.second, c.projection ? first.first : first.second);
        c.undo();
        EXPECT_EQ(again(), first);
    }
}

// Halves the projection's x scale, then uploads as the kit's own does.
void halvingUpload() {
    if (g_UpdateFlags & rkPSPUPDATEPROJECTION) g_ActiveMatrix[rkPSPMATRIXPROJECTION]->x.x *= 0.5f;
    RkPspDefaultUpdateMatrix();
}

// An update that leaves its upload out holds what an upload would send
// (the active matrices, as the upload leaves them), whatever came between
// it and the last update: an upload from outside, a matrix left dirty, a
// driver whose upload is not the kit's, a camera change, uploads kept off.
TEST_P(Draw, AnUpdateHoldsWhatItsUploadWouldSend) {
    using Bytes = std::vector<uint8_t>;
    const auto bytes = [](const void* p) {
        const auto* b = static_cast<const uint8_t*>(p);
        return Bytes(b, b + sizeof(ScePspFMatrix4));
    };
    const auto again = [&](const char* when) {
        SCOPED_TRACE(when);
        RkCameraEndUpdate(camera);
        ASSERT_TRUE(RkCameraBeginUpdate(camera));
        const rkinternal::CameraUpdate* u = rkinternal::currentUpdate();
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(bytes(u->projection.m), bytes(g_ActiveMatrix[rkPSPMATRIXPROJECTION]));
        EXPECT_EQ(bytes(u->view.m), bytes(g_ActiveMatrix[rkPSPMATRIXVIEW]));
        EXPECT_EQ(g_UpdateFlags, 0u);
    };
    again("first");
    const float camerasX = g_ActiveMatrix[rkPSPMATRIXPROJECTION]->x.x;
    ScePspFMatrix4 other{};
    other.x.x = other.y.y = other.z.z = other.w.w = 3.0f;
    static const RkPspDriver halving = {nullptr, halvingUpload};
    const RkV2d window = *RkCameraGetViewWindow(camera), wider{2.0f * window.x, window.y};
    const struct Between {
        const char* name;
        std::function<void()> make, undo;
        float projectionX;  // of the update after make, in the camera's
    } cases[] = {
        {"nothing", [] {}, [] {}, 1.0f},
        {"projection uploaded", [&] { RkPspUploadMatrix(rkPSPMATRIXPROJECTION, &other); }, [] {}, 1.0f},
        {"view uploaded", [&] { RkPspUploadMatrix(rkPSPMATRIXVIEW, &other); }, [] {}, 1.0f},
        {"world dirty", [] { g_UpdateFlags |= rkPSPUPDATEWORLD; }, [] {}, 1.0f},
        {"texture dirty", [] { g_UpdateFlags |= rkPSPUPDATETEXTURE; }, [] {}, 1.0f},
        {"driver", [] { RkPspSetDriver(&halving); }, [] { RkPspSetDriver(nullptr); }, 0.5f},
        {"driver called plain, then not",
         [] { RkPspSetDriver(&halving), RkPspSetPlainUpload(TRUE), RkPspSetPlainUpload(FALSE); },
         [] { RkPspSetDriver(nullptr); }, 0.5f},
        {"view window", [&] { RkCameraSetViewWindow(camera, &wider); }, [&] { RkCameraSetViewWindow(camera, &window); },
         0.5f},
        {"uploads kept off", [] { RkPspSetKeptUploads(FALSE); }, [] { RkPspSetKeptUploads(TRUE); }, 1.0f},
    };
    for (const Between& c : cases) {
        SCOPED_TRACE(c.name);
        again("before");
        c.make();
        again("after the change");
        EXPECT_EQ(g_ActiveMatrix[rkPSPMATRIXPROJECTION]->x.x, c.projectionX * camerasX);
        again("once more");
        c.undo();
        again("undone");
        EXPECT_EQ(g_ActiveMatrix[rkPSPMATRIXPROJECTION]->x.x, camerasX);
    }
}

// An update's target holds what its own camera gives and nothing else:
// whatever the update before left in it (every field scribbled over, a
// depth raster the camera no longer has) is gone.
TEST_P(Draw, AnUpdatesTargetHoldsOnlyItsCamerasRasters) {
    for (RkRaster* z : {static_cast<RkRaster*>(nullptr), zRaster}) {
        SCOPED_TRACE(z ? "with depth" : "without depth");
        RkCameraEndUpdate(camera);
        const rkinternal::CameraUpdate* before = rkinternal::currentUpdate();
        EXPECT_EQ(before, nullptr);
        ASSERT_TRUE(RkCameraBeginUpdate(camera));
        auto& left = const_cast<rkdraw::Target&>(rkinternal::currentUpdate()->target);
        std::memset(static_cast<void*>(&left), 0xAB, sizeof left);
        RkCameraEndUpdate(camera);
        RkCameraSetZRaster(camera, z);
        ASSERT_TRUE(RkCameraBeginUpdate(camera));
        const rkdraw::Target& t = rkinternal::currentUpdate()->target;
        EXPECT_EQ(t.color, reinterpret_cast<uint32_t*>(raster->pixels));
        EXPECT_EQ(t.colorStride, raster->stride / 4);
        EXPECT_EQ(t.width, 480);
        EXPECT_EQ(t.height, 272);
        EXPECT_EQ(t.depth, z ? reinterpret_cast<float*>(z->pixels) : nullptr);
        EXPECT_EQ(t.depthStride, z ? z->stride / 4 : 0);
        EXPECT_EQ(t.depthPending, z ? z->pendingRows : nullptr);
        EXPECT_EQ(t.depthWidth, z ? z->width : 0);
        EXPECT_EQ(t.colorHeld, nullptr);
        EXPECT_EQ(t.colorHeldCount, nullptr);
        EXPECT_EQ(t.heldColor, 0u);
        EXPECT_EQ(t.colorFrom, nullptr);
        EXPECT_EQ(t.heldOwner, nullptr);
        EXPECT_EQ(t.fragments, nullptr);
        // And it draws.
        ASSERT_TRUE(quad(-10, -10, 10, 10, 5, rgba(0, 255, 0)));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Draw, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "strip" : "list"; });

TEST(DrawEngine, LifeCycleRestartsAndGatesDrawing) {
    RkCamera* cam = RkCameraCreate();
    RkRaster* r = RkRasterCreate(16, 16, 32, rkRASTERTYPECAMERA);
    RkCameraSetRaster(cam, r);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(RkCameraBeginUpdate(cam), nullptr);
        EXPECT_EQ(RkCameraShowRaster(cam, nullptr, 0), nullptr);
        ASSERT_TRUE(RkEngineInit(nullptr, 0, 1024));
        EXPECT_FALSE(RkEngineInit(nullptr, 0, 1024));
        RkEngineOpenParams p{nullptr};
        ASSERT_TRUE(RkEngineOpen(&p));
        ASSERT_TRUE(RkEngineStart());
        EXPECT_TRUE(RkTexDictionaryGetCurrent());
        EXPECT_EQ(RkCameraBeginUpdate(cam), cam);
        EXPECT_EQ(RkCameraEndUpdate(cam), cam);
        ASSERT_TRUE(RkEngineStop());
        ASSERT_TRUE(RkEngineClose());
        ASSERT_TRUE(RkEngineTerm());
    }
    RkCameraDestroy(cam);
    RkRasterDestroy(r);  // the camera never owned it
}

TEST(DrawDisplay, FrameBufferChecksAndVblankCount) {
    auto* vram = static_cast<uint8_t*>(sceGeEdramGetAddr());
    EXPECT_EQ(sceGeDrawSync(0), 0);
    EXPECT_EQ(sceDisplaySetFrameBuf(vram, 480, SCE_DISPLAY_PIXEL_RGBA8888, 0), SCE_DISPLAY_ERROR_ARGUMENT);
    EXPECT_EQ(sceDisplaySetFrameBuf(vram + sceGeEdramGetSize() - 1024, 512, SCE_DISPLAY_PIXEL_RGBA8888, 0),
              SCE_DISPLAY_ERROR_POINTER);
    // Shown at the next vertical blank.
    std::fill_n(reinterpret_cast<uint32_t*>(vram + 0x110000), 512 * 272, rgba(1, 2, 3));
    const uint64_t before = psp::control::shownFrameCount();
    ASSERT_EQ(sceDisplaySetFrameBuf(vram + 0x110000, 512, SCE_DISPLAY_PIXEL_RGBA8888, 1), 0);
    EXPECT_EQ(psp::control::shownFrameCount(), before);
    const unsigned vc = sceDisplayGetVcount();
    ASSERT_EQ(sceDisplayWaitVblankStart(), 0);
    EXPECT_EQ(sceDisplayGetVcount(), vc + 1);
    EXPECT_EQ(psp::control::shownFrameCount(), before + 1);
    EXPECT_EQ(psp::control::shownFrame().at(7, 9), rgba(1, 2, 3));
    EXPECT_NEAR(sceDisplayGetFramePerSec(), 59.94f, 0.01f);
}

// What a shown buffer holds, built the plain way: the raster's rows (at most
// 512 words, at most 272 rows), zeros everywhere else.
std::vector<uint32_t> expectedBuffer(const RkRaster* r) {
    std::vector<uint32_t> want(512 * 272, 0u);
    const int w = std::min(r->width, 512), h = std::min(r->height, 272);
    for (int y = 0; y < h; ++y)
        std::memcpy(want.data() + size_t(y) * 512, r->pixels + size_t(y) * r->stride, size_t(w) * 4);
    return want;
}

// The show writes the raster and leaves zeros around it in the buffer it
// shows, whatever was written into that buffer before (by a game through
// the display's address, or by an effect): the whole 512 x 272 buffer is
// compared, pads and rows below a short raster included.
TEST(DrawDisplay, ShownBufferHoldsTheRasterAndZerosWhateverWasWrittenBefore) {
    KitScene scene;
    ASSERT_TRUE(scene.open());
    RkRaster* small = RkRasterCreate(100, 50, 32, rkRASTERTYPECAMERA);
    RkRaster* wide = RkRasterCreate(600, 300, 32, rkRASTERTYPECAMERA);
    std::mt19937 rng(7);
    auto* vram = static_cast<uint8_t*>(sceGeEdramGetAddr());
    for (int round = 0; round < 12; ++round) {
        RkRaster* r = round < 6 ? scene.raster : round < 9 ? small : wide;
        RkCameraSetRaster(scene.camera, r);
        RkUInt8* pixels = RkRasterGetPixels(r);
        for (int y = 0; y < r->height; ++y)
            for (int x = 0; x < r->width; ++x)
                reinterpret_cast<uint32_t*>(pixels + size_t(y) * r->stride)[x] = uint32_t(rng());
        // Stray words in both buffers (none in some rounds): in the pads, in
        // the picture, below it.
        const int strays = round % 3 == 2 ? 0 : 40;
        for (int k = 0; k < strays; ++k) {
            const size_t buffer = rng() % 2 * 0x88000;
            const int y = int(rng() % 272), x = k % 2 ? 480 + int(rng() % 32) : int(rng() % 512);
            reinterpret_cast<uint32_t*>(vram + buffer)[y * 512 + x] = uint32_t(rng()) | 1u;
        }
        ASSERT_TRUE(RkCameraShowRaster(scene.camera, nullptr, 0));
        void* shown = nullptr;
        int width = 0, format = -1;
        ASSERT_EQ(sceDisplayGetFrameBuf(&shown, &width, &format, 0), 0);
        ASSERT_EQ(width, 512);
        const std::vector<uint32_t> want = expectedBuffer(r);
        ASSERT_EQ(std::memcmp(shown, want.data(), want.size() * 4), 0) << "round " << round;
        const psp::control::Frame f = psp::control::shownFrame();
        ASSERT_EQ(f.width, 480);
        EXPECT_EQ(f.at(3, 4), want[4 * 512 + 3] | kBlack) << "round " << round;
        EXPECT_EQ(f.at(479, 271), want[271 * 512 + 479] | kBlack) << "round " << round;
    }
    RkCameraSetRaster(scene.camera, scene.raster);
    RkRasterDestroy(small);
    RkRasterDestroy(wide);
    scene.close();
}

// A hash of n bytes (n a multiple of 8).
uint64_t hash(const void* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; i += 8) {
        uint64_t word;
        std::memcpy(&word, static_cast<const uint8_t*>(p) + i, 8);
        h = (h ^ word) * 1099511628211ull;
    }
    return h;
}

// The hashes of a run of `seed` the fast way against those of the plain
// way, step by step.
void expectSameSteps(const std::vector<uint64_t>& fast, const std::vector<uint64_t>& plain, unsigned seed) {
    ASSERT_EQ(fast.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(fast[i], plain[i]) << "seed " << seed << ", step " << i;
}

// Every colour and depth pixel of the scene's rasters set to 0, through
// the pixels handed out.
void zeroRasters(const KitScene& scene) {
    for (RkRaster* r : {scene.raster, scene.zRaster})
        std::memset(RkRasterGetPixels(r), 0, size_t(r->stride) * r->height);
}

// A 40 x 40 square of a geometry at world (x, y, z), drawn in the update.
void geometrySquare(float x, float y, float z, RkRGBA colour) {
    RkGeometry* g = RkGeometryCreate(4, 2, 0x6f);
    RkV3d* pos = RkMorphTargetGetVertices(RkGeometryGetMorphTarget(g, 0));
    const float c[4][2] = {{x, y}, {x + 40, y}, {x + 40, y + 40}, {x, y + 40}};
    for (int i = 0; i < 4; ++i) pos[i] = RkV3d{c[i][0], c[i][1], z};
    RkTriangle* t = RkGeometryGetTriangles(g);
    RkGeometryTriangleSetVertexIndices(g, &t[0], 0, 1, 2);
    RkGeometryTriangleSetVertexIndices(g, &t[1], 0, 2, 3);
    for (int i = 0; i < 4; ++i) RkGeometryGetPreLightColors(g)[i] = colour;
    RkGeometryUnlock(g);
    RkAtomic* a = RkAtomicCreate();
    RkAtomicSetGeometry(a, g, 0);
    EXPECT_TRUE(RkAtomicRender(a));
    RkAtomicDestroy(a);
    RkGeometryDestroy(g);
}

// Particles of one colour, 40 x 40 squares around the given points, drawn
// in the update.
void particles(std::initializer_list<RkV3d> at, RkRGBA colour) {
    RkAtomic* t = RkPTankAtomicCreate(RkInt32(at.size()), 0x88003, 0);
    RkPTankLockStruct l{};
    RkPTankAtomicLock(t, &l, rkPTANKDFLAGPOSITION, rkPTANKLOCKWRITE);
    int i = 0;
    for (const RkV3d& p : at) *reinterpret_cast<RkV3d*>(l.data + size_t(i++) * l.stride) = p;
    RkPTankAtomicUnlock(t);
    RkPTankAtomicLock(t, &l, rkPTANKDFLAGCOLOR, rkPTANKLOCKWRITE);
    for (i = 0; i < int(at.size()); ++i) *reinterpret_cast<RkRGBA*>(l.data + size_t(i) * l.stride) = colour;
    RkPTankAtomicUnlock(t);
    RkPTankAtomicSetActiveParticlesCount(t, RkInt32(at.size()));
    const RkV2d size{40.0f, 40.0f};
    RkPTankAtomicSetConstantSize(t, &size);
    RkRenderStateSet(rkRENDERSTATETEXTURERASTER, nullptr);
    EXPECT_TRUE(RkPTankAtomicRender(t));
    RkPTankAtomicDestroy(t);
}

// A tank of `at.size()` particles, size x size, of a colour each, turned
// by `turn` radians, drawn in the update with vertex alpha or without.
void tank(const std::vector<RkV3d>& at, const std::vector<RkRGBA>& colours, float size, bool vertexAlpha,
          float turn = 0.0f) {
    const RkInt32 n = RkInt32(at.size());
    RkAtomic* t = RkPTankAtomicCreate(n, 0x88003, 0);
    RkPTankLockStruct l{};
    RkPTankAtomicLock(t, &l, rkPTANKDFLAGPOSITION, rkPTANKLOCKWRITE);
    for (RkInt32 i = 0; i < n; ++i) *reinterpret_cast<RkV3d*>(l.data + size_t(i) * l.stride) = at[size_t(i)];
    RkPTankAtomicUnlock(t);
    RkPTankAtomicLock(t, &l, rkPTANKDFLAGCOLOR, rkPTANKLOCKWRITE);
    for (RkInt32 i = 0; i < n; ++i) *reinterpret_cast<RkRGBA*>(l.data + size_t(i) * l.stride) = colours[size_t(i)];
    RkPTankAtomicUnlock(t);
    RkPTankAtomicSetActiveParticlesCount(t, n);
    const RkV2d s{size, size};
    RkPTankAtomicSetConstantSize(t, &s);
    RkPTankAtomicSetConstantRotate(t, turn);
    RkPTankAtomicSetVertexAlpha(t, vertexAlpha);
    RkRenderStateSet(rkRENDERSTATETEXTURERASTER, nullptr);
    EXPECT_TRUE(RkPTankAtomicRender(t));
    RkPTankAtomicDestroy(t);
}

// A glyph page: texels clear, half and wholly opaque.
RkRaster* glyphPage() {
    RkRaster* r = RkRasterCreate(32, 16, 32, rkRASTERTYPETEXTURE);
    auto* px = reinterpret_cast<uint32_t*>(RkRasterGetPixels(r));
    for (int k = 0; k < 32 * 16; ++k) px[k] = rgba(k * 7 % 256, 255 - k % 256, 40, (k + k / 32) % 3 * 127 + ((k + k / 32) % 3 == 2));
    return r;
}

// A line of text that stays as it is: seven glyph cells of `page` at (x, y)
// and world height z, alpha-blended with the depth test and write on, drawn
// in the update through `replay` (from what it computed last time, once it
// is kept). True when drawn.
bool fixedText(RkIm3DReplay* replay, RkRaster* page, float x, float y, float z) {
    auto set = [](RkRenderState s, intptr_t value) { RkRenderStateSet(s, reinterpret_cast<void*>(value)); };
    set(rkRENDERSTATETEXTURERASTER, reinterpret_cast<intptr_t>(page));
    set(rkRENDERSTATETEXTUREFILTER, rkFILTERLINEAR);
    set(rkRENDERSTATEZTESTENABLE, TRUE);
    set(rkRENDERSTATEZWRITEENABLE, TRUE);
    set(rkRENDERSTATESRCBLEND, rkBLENDSRCALPHA);
    set(rkRENDERSTATEDESTBLEND, rkBLENDINVSRCALPHA);
    RkIm3DVertex v[28] = {};
    RkUInt16 list[42];
    for (int n = 0; n < 7; ++n) {
        const float x0 = x + 9.0f * float(n), u0 = float(n % 3) * 9.5f / 32.0f;
        const float c[4][4] = {{x0, y, u0, 1}, {x0 + 9, y, u0 + 9.0f / 32.0f, 1},
                               {x0 + 9, y + 14, u0 + 9.0f / 32.0f, 2.0f / 16.0f}, {x0, y + 14, u0, 2.0f / 16.0f}};
        for (int i = 0; i < 4; ++i) v[4 * n + i] = RkIm3DVertex{c[i][2], c[i][3], 0xFFFFFFFFu, 0, 0, 0, c[i][0], c[i][1], z};
        const int k[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i) list[6 * n + i] = RkUInt16(4 * n + k[i]);
    }
    RkIm3DReplayBegin(replay);
    bool ok = RkIm3DTransform(v, 28, nullptr, rkIM3D_VERTEXUV) != nullptr;
    if (ok) {
        ok = RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRILIST, list, 42);
        RkIm3DEnd();
    }
    RkIm3DReplayEnd(replay);
    set(rkRENDERSTATETEXTURERASTER, 0);
    set(rkRENDERSTATETEXTUREFILTER, rkFILTERNEAREST);
    return ok;
}

// Clears held back (the raster marked as one colour, written when first
// read or drawn into; rows an opaque picture covers holding its texture's
// rows) against clears that fill at once: the same random sequences of
// clears, updates that draw or draw nothing, clears inside an update, shows
// (over stray words in graphics memory, now and then with an effect: the
// kit's swap hooks or the driver's own), graphics memory read now and then
// (at once or later, by each of its readers, across a kit restart),
// grabs, reads, the raster drawn as a texture, set from an image and made
// anew (as at a kit restart, texels held or not), backgrounds whose texels are
// written, set from an image or made anew between their drawing and the
// show (or within the update, before particles or geometry drawn over
// them), and a line of fixed text drawn from what it computed before (the
// first drawing after a clear, or over a quad), and points and small
// sprites that touch a few columns of held rows (far apart in one row, at
// the last columns of a raster whose width is no multiple of 32), before
// those rows are shown, read, cleared or made anew, give the same shown
// buffers and the same pixels, bit for bit, as the clears filled at once
// with every draw drawn afresh.
class HeldClears {
public:
    explicit HeldClears(KitScene& scene) : scene_(scene) {
        self_ = this;
        other_ = RkRasterCreate(480, 272, 32, rkRASTERTYPECAMERA);
        otherZ_ = RkRasterCreate(480, 272, 32, rkRASTERTYPEZBUFFER);
        small_ = RkRasterCreate(100, 50, 32, rkRASTERTYPECAMERA);
        cameras_[0] = scene.camera;
        for (int i = 1; i < 3; ++i) {
            cameras_[i] = RkCameraCreate();
            RkCameraSetFrame(cameras_[i], scene.frame);
            RkCameraSetViewWindow(cameras_[i], RkCameraGetViewWindow(scene.camera));
            RkCameraSetNearClipPlane(cameras_[i], 0.05f);
            RkCameraSetFarClipPlane(cameras_[i], 10000.0f);
        }
        RkCameraSetRaster(cameras_[1], other_);
        RkCameraSetZRaster(cameras_[1], otherZ_);
        RkCameraSetRaster(cameras_[2], small_);
        grab_ = RkImageCreate(480, 272, 32);
        picture_ = RkImageCreate(480, 272, 32);
        opaquePicture_ = RkImageCreate(480, 272, 32);
        RkImageAllocatePixels(grab_);
        RkImageAllocatePixels(picture_);
        RkImageAllocatePixels(opaquePicture_);
        std::mt19937 rng(11);
        for (int y = 0; y < 272; ++y)
            for (int x = 0; x < 480; ++x) {
                reinterpret_cast<uint32_t*>(picture_->pixels + size_t(y) * picture_->stride)[x] = uint32_t(rng());
                reinterpret_cast<uint32_t*>(opaquePicture_->pixels + size_t(y) * opaquePicture_->stride)[x] =
                    uint32_t(rng()) | 0xFF000000u;
            }
        // Full-screen backgrounds: opaque, and opaque but for one pixel of
        // alpha 0 or 128 (or a whole row of them); one wider than the
        // screen, its middle columns shown.
        for (int k = 0; k < 5; ++k) backgrounds_[k] = makeBackground(k, rng);
        page_ = glyphPage();
        for (RkIm3DReplay*& r : text_) r = RkIm3DReplayCreate();
    }
    ~HeldClears() {
        for (RkIm3DReplay* r : text_) RkIm3DReplayDestroy(r);
        RkRasterDestroy(page_);
        RkCameraSetRaster(scene_.camera, scene_.raster);
        for (int i = 1; i < 3; ++i) RkCameraDestroy(cameras_[i]);
        for (RkRaster* r : {other_, otherZ_, small_}) RkRasterDestroy(r);
        for (RkRaster* r : backgrounds_) RkRasterDestroy(r);
        RkImageDestroy(grab_);
        RkImageDestroy(picture_);
        RkImageDestroy(opaquePicture_);
    }

    // Background k with texels from rng.
    static RkRaster* makeBackground(int k, std::mt19937& rng) {
        const int width = k == 4 ? kWide : 480;
        RkRaster* r = RkRasterCreate(width, 272, 32, rkRASTERTYPETEXTURE);
        auto* px = reinterpret_cast<uint32_t*>(RkRasterGetPixels(r));
        for (int i = 0; i < width * 272; ++i) px[i] = uint32_t(rng()) | 0xFF000000u;
        if (k == 1) px[130 * 480 + 479] &= 0x00FFFFFFu;
        if (k == 2) px[271 * 480 + 200] &= 0x80FFFFFFu;
        if (k == 3)
            for (int x = 0; x < 480; ++x) px[x] &= 0x00FFFFFFu;
        return r;
    }

    // What the sequence of `seed` shows and reads, one hash a look (the
    // step it was taken at beside it), with clears held back or not.
    std::vector<std::pair<int, uint64_t>> run(unsigned seed, bool held) {
        rkinternal::setLazyClear(held);
        rkinternal::setLazyShow(held);
        RkIm3DReplaySetEnabled(held);
        static const RkPspDriver effectDriver = {swapWithEffect, nullptr};
        RkPspSetDriver(&effectDriver);
        effect_ = 0;
        std::vector<std::pair<int, uint64_t>> seen;
        seen_ = &seen;
        std::mt19937 rng(seed);
        // The same start: pixels, depths, graphics memory and its buffers.
        for (RkRaster* r : {scene_.raster, other_, small_, scene_.zRaster, otherZ_})
            std::memset(RkRasterGetPixels(r), 0, size_t(r->stride) * r->height);
        std::memset(grab_->pixels, 0, size_t(grab_->stride) * grab_->height);
        std::fill_n(static_cast<uint32_t*>(sceGeEdramGetAddr()), 2 * 0x88000 / 4, 0x5A5A5A5Au);
        g_pspGfx.drawOffset = 0;
        g_pspGfx.displayOffset = 0x88000;
        EXPECT_EQ(sceDisplaySetFrameBuf(static_cast<uint8_t*>(sceGeEdramGetAddr()) + 0x88000, 512,
                                        SCE_DISPLAY_PIXEL_RGBA8888, 0), 0);
        static const uint32_t colours[] = {0, rgba(0, 0, 0), rgba(10, 200, 30, 0), rgba(255, 255, 255),
                                           rgba(1, 2, 3, 128)};
        auto pick = [&] { return colours[rng() % 5]; };
        auto clear = [&](RkCamera* c, bool depth = false) {
            const uint32_t v = pick();
            const RkRGBA colour = {RkUInt8(v), RkUInt8(v >> 8), RkUInt8(v >> 16), RkUInt8(v >> 24)};
            const bool z = c != cameras_[2] && (depth || rng() % 2);
            return RkCameraClear(c, &colour, rkCAMERACLEARIMAGE | (z ? rkCAMERACLEARZ : 0)) != nullptr;
        };
        // The shown buffer as the display gives it.
        auto lookAtShown = [&](int step) {
            void* shown = nullptr;
            int width = 0, format = -1;
            EXPECT_EQ(sceDisplayGetFrameBuf(&shown, &width, &format, 0), 0);
            seen.emplace_back(step, hash(shown, 512 * 272 * 4));
        };
        // Background k changed: 0, its texels written (a row made to hold
        // one clear texel, or all opaque); 1, set from a picture, opaque or
        // not; 2, made anew.
        auto changeBackground = [&](int kind, int k) {
            changesHeld_ += holdsTexelsOf(backgrounds_[k]);
            if (kind == 0) {
                auto* px = reinterpret_cast<uint32_t*>(RkRasterGetPixels(backgrounds_[k]));
                const int width = backgrounds_[k]->width, y = int(rng() % 272);
                for (int x = 0; x < width; ++x) px[y * width + x] = (px[y * width + x] + 0x010203u) | 0xFF000000u;
                if (rng() % 2) px[y * width + int(rng() % unsigned(width))] &= 0x00FFFFFFu;
            } else if (kind == 1) {
                EXPECT_TRUE(RkRasterSetFromImage(backgrounds_[k], rng() % 2 ? opaquePicture_ : picture_));
            } else {
                RkRasterDestroy(backgrounds_[k]);
                backgrounds_[k] = makeBackground(k, rng);
            }
        };
        // Shown, now and then with an effect on the shown buffer: the raster
        // stays as drawn. Looked at now, later, or after the background
        // last drawn changed.
        auto show = [&](RkCamera* c, int step) {
            const RkRaster* r = RkCameraGetRaster(c);
            effect_ = rng() % 3 == 0 ? int(1 + rng() % 3) : 0;
            auto* vram = static_cast<uint8_t*>(sceGeEdramGetAddr());
            for (int k = 0; k < 30; ++k) {
                const size_t buffer = rng() % 2 * 0x88000;
                reinterpret_cast<uint32_t*>(vram + buffer)[rng() % (512 * 272)] = uint32_t(rng()) | 1u;
            }
            showsHeld_ += r->clearPending ? 1 : 0;
            showsTexels_ += r->heldOwner ? 1 : 0;
            showsWhole_ += wholeTexels(r);
            EXPECT_TRUE(RkCameraShowRaster(c, nullptr, 0));
            switch (rng() % 4) {
            case 0:
            case 1:
                lookAtShown(step);
                break;
            case 2:
                // (the wide one is not set from a picture)
                changeBackground(int(rng() % (lastBackground_ == 4 ? 2 : 3)) * (lastBackground_ == 4 ? 2 : 1), lastBackground_);
                lookAtShown(step);
                break;
            default:
                break;
            }
        };
        // The second camera's rasters made anew, as at a kit restart.
        auto remakeOther = [&] {
            restartsHeld_ += other_->heldOwner ? 1 : 0;
            RkRasterDestroy(other_);
            RkRasterDestroy(otherZ_);
            other_ = RkRasterCreate(480, 272, 32, rkRASTERTYPECAMERA);
            otherZ_ = RkRasterCreate(480, 272, 32, rkRASTERTYPEZBUFFER);
            RkCameraSetRaster(cameras_[1], other_);
            RkCameraSetZRaster(cameras_[1], otherZ_);
        };
        // Graphics memory read by one of its readers, or after a kit restart.
        auto lookAtMemory = [&](int step) {
            switch (rng() % 6) {
            case 0:
                lookAtShown(step);
                break;
            case 1:  // both buffers
                seen.emplace_back(step, hash(sceGeEdramGetAddr(), 2 * 0x88000));
                break;
            case 2: {  // a copy out of the buffer drawn into
                std::vector<uint8_t> copy(0x88000);
                const auto* vram = static_cast<const uint8_t*>(pspHostEdramBase());
                EXPECT_EQ(sceDmacMemcpy(copy.data(), vram + g_pspGfx.drawOffset, 0x88000), 0);
                seen.emplace_back(step, hash(copy.data(), copy.size()));
                break;
            }
            case 3: {  // the frame last presented
                const psp::control::Frame f = psp::control::shownFrame();
                seen.emplace_back(step, hash(f.pixels.data(), f.pixels.size() * 4));
                break;
            }
            case 4: {  // a frame of one opaque background, the background changed before the look
                RkCamera* c = cameras_[rng() % 2];
                const int k = rng() % 2 ? 0 : 4;
                EXPECT_TRUE(clear(c, true));
                EXPECT_TRUE(RkCameraBeginUpdate(c));
                EXPECT_TRUE(background(rng, k));
                RkCameraEndUpdate(c);
                showsWhole_ += wholeTexels(RkCameraGetRaster(c));
                effect_ = 0;
                EXPECT_TRUE(RkCameraShowRaster(c, nullptr, 0));
                changeBackground(k == 4 ? 2 * int(rng() % 2) : int(rng() % 3), k);
                lookAtShown(step);
                break;
            }
            default:
                ++restarts_;
                if (rng() % 2) {  // its rows holding a background's texels
                    EXPECT_TRUE(clear(cameras_[1], true));
                    EXPECT_TRUE(RkCameraBeginUpdate(cameras_[1]));
                    EXPECT_TRUE(background(rng, rng() % 2 ? 0 : 4));
                    RkCameraEndUpdate(cameras_[1]);
                }
                EXPECT_TRUE(RkEngineStop());
                remakeOther();
                EXPECT_TRUE(RkEngineStart());
                lookAtShown(step);
                break;
            }
        };
        std::mt19937 texels(seed + 100);
        std::mt19937 more(seed + 200);  // what is drawn over backgrounds
        for (int k = 0; k < 5; ++k) {
            RkRasterDestroy(backgrounds_[k]);
            backgrounds_[k] = makeBackground(k, texels);
        }
        for (int step = 0; step < 400; ++step) {
            const int which = int(rng() % 3);
            RkCamera* c = cameras_[which];
            RkRaster* r = RkCameraGetRaster(c);
            switch (rng() % 17) {
            case 0:
            case 1:
                EXPECT_TRUE(clear(c));
                break;
            case 16: {  // a few columns of some rows: points and small sprites far apart, and at the last columns
                EXPECT_TRUE(RkCameraBeginUpdate(c));
                const float y = float(rng() % 260), z = float(int(rng() % 3) - 1) * 30.0f;
                std::vector<RkV3d> at = {{0.5f, y + 0.5f, z}, {479.5f, y + 0.5f, z}, {float(rng() % 480) + 0.5f, y + 0.5f, z}};
                if (rng() % 2) at.push_back({float(rng() % 480) + 0.5f, float(rng() % 272) + 0.5f, -z});
                const uint32_t v = pick() | 0x80000000u;
                tank(at, std::vector<RkRGBA>(at.size(), RkRGBA{RkUInt8(v), RkUInt8(v >> 8), RkUInt8(v >> 16), RkUInt8(v >> 24)}),
                     1.0f, rng() % 2);
                for (int n = int(rng() % 3); n > 0; --n) {
                    const float x = rng() % 3 == 0 ? 450.0f : float(rng() % 440);
                    EXPECT_TRUE(sprite(x, y + float(rng() % 8), float(4 + rng() % 30), rng() % 2 ? page_ : backgrounds_[rng() % 4]));
                }
                fewColumnsOverHeld_ += r->clearPending && r->heldCount > 0;
                RkCameraEndUpdate(c);
                break;
            }
            case 10: {  // fixed text, now and then over a quad
                EXPECT_TRUE(RkCameraBeginUpdate(c));
                if (rng() % 3 == 0) {
                    EXPECT_TRUE(quad(rng, pick() | 0xFF000000u, nullptr));
                }
                const bool rowsHeld = r->clearPending && r->heldCount > 0;
                const long before = rkinternal::replayedDraws();
                EXPECT_TRUE(fixedText(text_[which], page_, which == 2 ? 20.5f : 180.5f, which == 2 ? 20.0f : 120.0f, 0));
                if (rkinternal::replayedDraws() > before && rowsHeld) ++textOverHeld_;
                RkCameraEndUpdate(c);
                break;
            }
            case 2: {  // an update that draws, now and then with a clear or a show in the middle
                EXPECT_TRUE(RkCameraBeginUpdate(c));
                EXPECT_TRUE(quad(rng, pick() | 0x40000000u, nullptr));
                if (const unsigned middle = rng() % 6; middle < 2) {
                    EXPECT_TRUE(clear(c));
                    EXPECT_TRUE(quad(rng, pick() | 0x80000000u, nullptr));
                } else if (middle == 2) {
                    // As another thread's show between this thread's drawing calls.
                    show(c, step);
                    ++showsInUpdate_;
                    EXPECT_TRUE(quad(rng, pick() | 0x80000000u, nullptr));
                }
                RkCameraEndUpdate(c);
                break;
            }
            case 3:  // an update that draws nothing
                EXPECT_TRUE(RkCameraBeginUpdate(c));
                RkCameraEndUpdate(c);
                break;
            case 4: {  // another camera's raster drawn as a texture
                RkRaster* texture = RkCameraGetRaster(cameras_[(which + 1 + rng() % 2) % 3]);
                EXPECT_TRUE(RkCameraBeginUpdate(c));
                EXPECT_TRUE(quad(rng, 0xFFFFFFFFu, texture));
                RkCameraEndUpdate(c);
                break;
            }
            case 8:
            case 14: {  // a full-screen background, now and then off by a little; a frame: cleared first, shown after
                const bool frame = rng() % 2;
                if (frame) {
                    EXPECT_TRUE(clear(c, true));
                }
                EXPECT_TRUE(RkCameraBeginUpdate(c));
                // Particles or a square of geometry first (over the clear),
                // or over the background, now and then after its texels
                // were written within the update.
                const int kind = int(more() % 8);
                const auto drawMore = [&] {
                    if (kind == 3) {
                        const int k = int(more() % 5);
                        changesHeld_ += holdsTexelsOf(backgrounds_[k]);
                        reinterpret_cast<uint32_t*>(RkRasterGetPixels(backgrounds_[k]))[more() % 480] |= 0xFF000000u;
                    }
                    const uint32_t v = colours[more() % 5] | 0x80000000u;
                    const RkRGBA colour = {RkUInt8(v), RkUInt8(v >> 8), RkUInt8(v >> 16), RkUInt8(v >> 24)};
                    const float x = float(more() % 480), y = float(more() % 272);
                    drawsOverHeld_ += r->clearPending && r->heldCount > 0;
                    if (kind % 2) particles({{x, y, 0.0f}, {y, x / 2.0f, 0.0f}}, colour);
                    else geometrySquare(x, y, 0.0f, colour);
                };
                if (kind >= 6) drawMore();
                EXPECT_TRUE(background(rng));
                if (rng() % 2) {
                    EXPECT_TRUE(quad(rng, pick() | 0x80000000u, nullptr));
                }
                if (kind < 4) drawMore();
                RkCameraEndUpdate(c);
                if (frame && rng() % 2) show(c, step);
                break;
            }
            case 5:
                show(c, step);
                break;
            case 15:
                lookAtMemory(step);
                break;
            case 6:
                EXPECT_TRUE(RkImageSetFromRaster(grab_, r));
                seen.emplace_back(step, hash(grab_->pixels, size_t(grab_->stride) * grab_->height));
                break;
            case 7:
                if (r == small_) {  // made anew
                    RkRasterDestroy(small_);
                    small_ = RkRasterCreate(100, 50, 32, rkRASTERTYPECAMERA);
                    RkCameraSetRaster(c, small_);
                } else if (r == other_ && rng() % 2) {
                    remakeOther();
                } else {
                    EXPECT_TRUE(RkRasterSetFromImage(r, picture_));
                }
                break;
            case 9: {  // the pixels handed out, read, now and then written through
                auto* px = reinterpret_cast<uint32_t*>(RkRasterGetPixels(r));
                seen.emplace_back(step, hash(px, size_t(r->stride) * r->height));
                if (rng() % 2)
                    for (int k = 0; k < 8; ++k) px[rng() % (size_t(r->stride) / 4 * r->height)] ^= 0x00FFFFFFu;
                break;
            }
            case 11:
                changeBackground(0, int(rng() % 5));
                break;
            case 12:
                changeBackground(1, int(rng() % 4));
                break;
            case 13:
                changeBackground(2, int(rng() % 5));
                break;
            default: {  // the depths as later drawing finds them
                RkRaster* z = RkCameraGetZRaster(c);
                if (z) seen.emplace_back(step, hash(RkRasterGetPixels(z), size_t(z->stride) * z->height));
                break;
            }
            }
        }
        for (RkRaster* r : {scene_.raster, other_, small_})
            seen.emplace_back(-1, hash(RkRasterGetPixels(r), size_t(r->stride) * r->height));
        seen.emplace_back(-1, hash(sceGeEdramGetAddr(), 2 * 0x88000));
        seen_ = nullptr;
        rkinternal::setLazyClear(true);
        rkinternal::setLazyShow(true);
        RkIm3DReplaySetEnabled(TRUE);
        RkPspSetDriver(nullptr);
        return seen;
    }

    int showsHeld_ = 0;
    int showsTexels_ = 0;   // of rasters whose held rows hold a background's texels
    int changesHeld_ = 0;   // backgrounds changed while such rows held them
    int restartsHeld_ = 0;  // camera rasters made anew while such rows held texels
    int textOverHeld_ = 0;  // text drawn again from what it kept over rows held back
    int drawsOverHeld_ = 0; // particles and geometry drawn over rows held back
    int showsInUpdate_ = 0; // shows between drawing calls of an update
    int hooked_[2] = {};    // the kit's swap hook and display hook run
    int restarts_ = 0;
    int showsWhole_ = 0;  // shows of rasters whose every row holds a background's texels
    int fewColumnsOverHeld_ = 0;  // points and small sprites drawn over rows held back
    int lastBackground_ = 0;

private:
    // Whether a camera's held rows hold the background's texels.
    bool holdsTexelsOf(const RkRaster* background) const {
        for (RkCamera* c : cameras_)
            if (RkCameraGetRaster(c)->heldOwner == background) return true;
        return false;
    }

    static bool wholeTexels(const RkRaster* r) {
        return r->clearPending && r->heldCount == r->height && r->heldOwner;
    }

    // The buffer to be shown turned into its negative.
    static void negative(uint32_t* p, uint32_t stride) {
        for (int y = 0; y < 272; ++y)
            for (int x = 0; x < 512; ++x) p[size_t(y) * stride + x] ^= 0x00FFFFFFu;
    }
    static void onSwap(uint32_t* pixels, uint32_t stride, uint32_t, uint32_t) {
        ++self_->hooked_[0];
        negative(pixels, stride);
    }
    // Reads the buffer about to be shown, graphics memory asked for first.
    static void onDisplay(void* vramBase, uint32_t offset, uint32_t, uint32_t) {
        ++self_->hooked_[1];
        EXPECT_EQ(sceGeEdramGetAddr(), vramBase);
        self_->seen_->emplace_back(-2, hash(static_cast<uint8_t*>(vramBase) + offset, 512 * 272 * 4));
    }
    // The swap, by effect_: the kit's own; after the driver's effect,
    // which asks for graphics memory as an effect does; or the kit's swap
    // with its hooks, the swap hook's (copied out and back) or the display
    // hook's.
    static unsigned swapWithEffect() {
        switch (effect_) {
        case 1:
            negative(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(sceGeEdramGetAddr()) + g_pspGfx.drawOffset), 512);
            return RkPspDefaultSwapBuffers();
        case 2:
        case 3: {
            if (effect_ == 2) setSwapBufferCallback(onSwap);
            else setDisplaySetFrameBufferCallback(onDisplay);
            const unsigned drawn = RkPspDLSwapBuffers();
            setSwapBufferCallback(nullptr);
            setDisplaySetFrameBufferCallback(nullptr);
            return drawn;
        }
        default:
            return RkPspDefaultSwapBuffers();
        }
    }

    // One of the backgrounds over the whole screen, 1:1 (the depth test and
    // depth writes on or off, in front of the depth held or not), or off by
    // a fraction of a pixel, scaled, tinted, a pixel short, or with
    // another blend.
    // Background `opaque` (0 or 4) 1:1 when given.
    bool background(std::mt19937& rng, int opaque = -1) {
        float x0 = 0, y0 = 0, x1 = 480, y1 = 272, z = 0;
        uint32_t colour = 0xFFFFFFFFu;
        const int variant = opaque >= 0 ? 0 : int(rng() % 16);
        const int k = opaque >= 0 ? opaque : int(rng() % 5);
        lastBackground_ = k;
        // The wide one's middle columns, texel for pixel.
        const float u0 = k == 4 ? float(kWide - 480) / 2.0f / kWide : 0.0f, u1 = k == 4 ? 1.0f - u0 : 1.0f;
        switch (variant) {
        case 1: x0 += 0.5f, x1 += 0.5f; break;
        case 2: y1 -= 0.25f; break;
        case 3: x1 = 481.5f; break;
        case 4: x1 = 479.0f; break;
        case 5: y0 = 1.0f; break;
        case 6: colour = 0xFFF0F0F0u; break;
        case 7: z = 30.0f; break;
        case 8: z = -30.0f; break;
        default: break;
        }
        RkIm3DVertex v[4] = {};
        const float corners[4][4] = {{x0, y0, u0, 1}, {x1, y0, u1, 1}, {x1, y1, u1, 0}, {x0, y1, u0, 0}};
        for (int i = 0; i < 4; ++i) {
            v[i].x = corners[i][0];
            v[i].y = corners[i][1];
            v[i].z = z;
            v[i].color = colour;
            v[i].u = corners[i][2];
            v[i].v = corners[i][3];
        }
        auto set = [](RkRenderState s, intptr_t value) { RkRenderStateSet(s, reinterpret_cast<void*>(value)); };
        if (variant == 9) set(rkRENDERSTATEZTESTENABLE, FALSE);
        if (variant == 10) set(rkRENDERSTATEZWRITEENABLE, FALSE);
        if (variant == 11) set(rkRENDERSTATEDESTBLEND, rkBLENDONE);
        set(rkRENDERSTATETEXTURERASTER, reinterpret_cast<intptr_t>(backgrounds_[k]));
        static const RkUInt16 list[6] = {0, 1, 2, 0, 2, 3};
        static const RkUInt16 strip[5] = {0, 0, 1, 3, 2};
        bool ok = RkIm3DTransform(v, 4, nullptr, rkIM3D_VERTEXUV) != nullptr;
        if (ok) {
            ok = rng() % 2 ? RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRILIST, list, 6)
                           : RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRISTRIP, strip, 5);
            RkIm3DEnd();
        }
        set(rkRENDERSTATETEXTURERASTER, 0);
        set(rkRENDERSTATEZTESTENABLE, TRUE);
        set(rkRENDERSTATEZWRITEENABLE, TRUE);
        set(rkRENDERSTATEDESTBLEND, rkBLENDINVSRCALPHA);
        return ok;
    }

    // A side x side sprite at (x, y), z = 0, of the texture's top left
    // texels one to one, blended over what is there.
    bool sprite(float x, float y, float side, RkRaster* texture) {
        const float du = side / float(texture->width), dv = side / float(texture->height);
        RkIm3DVertex v[4] = {};
        const float corners[4][4] = {{x, y, 0, 1}, {x + side, y, du, 1}, {x + side, y + side, du, 1 - dv}, {x, y + side, 0, 1 - dv}};
        for (int i = 0; i < 4; ++i) v[i] = RkIm3DVertex{corners[i][2], corners[i][3], 0xFFFFFFFFu, 0, 0, 0, corners[i][0], corners[i][1], 0};
        static const RkUInt16 list[6] = {0, 1, 2, 0, 2, 3};
        RkRenderStateSet(rkRENDERSTATETEXTURERASTER, texture);
        if (!RkIm3DTransform(v, 4, nullptr, rkIM3D_VERTEXUV)) return false;
        const bool ok = RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRILIST, list, 6);
        RkIm3DEnd();
        RkRenderStateSet(rkRENDERSTATETEXTURERASTER, nullptr);
        return ok;
    }

    // A quad somewhere on the screen at z = 0, blended over what is there.
    bool quad(std::mt19937& rng, uint32_t colour, RkRaster* texture) {
        const float x = float(rng() % 400), y = float(rng() % 200);
        const float w = float(10 + rng() % 200), h = float(10 + rng() % 120);
        RkIm3DVertex v[4] = {};
        const float corners[4][4] = {{x, y, 0, 1}, {x + w, y, 1, 1}, {x + w, y + h, 1, 0}, {x, y + h, 0, 0}};
        for (int i = 0; i < 4; ++i) {
            v[i].x = corners[i][0];
            v[i].y = corners[i][1];
            v[i].color = colour;
            v[i].u = corners[i][2];
            v[i].v = corners[i][3];
        }
        static const RkUInt16 list[6] = {0, 1, 2, 0, 2, 3};
        RkRenderStateSet(rkRENDERSTATETEXTURERASTER, texture);
        if (!RkIm3DTransform(v, 4, nullptr, texture ? rkIM3D_VERTEXUV : 0)) return false;
        const bool ok = RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRILIST, list, 6);
        RkIm3DEnd();
        RkRenderStateSet(rkRENDERSTATETEXTURERASTER, nullptr);
        return ok;
    }

    KitScene& scene_;
    RkRaster* other_ = nullptr;
    RkRaster* otherZ_ = nullptr;
    RkRaster* small_ = nullptr;
    RkCamera* cameras_[3] = {};
    RkImage* grab_ = nullptr;
    RkImage* picture_ = nullptr;
    RkImage* opaquePicture_ = nullptr;
    static constexpr int kWide = 512;
    RkRaster* backgrounds_[5] = {};
    RkRaster* page_ = nullptr;
    RkIm3DReplay* text_[3] = {};  // a camera's line of text
    static inline int effect_ = 0;
    static inline HeldClears* self_ = nullptr;
    std::vector<std::pair<int, uint64_t>>* seen_ = nullptr;
};

TEST(DrawDisplay, ClearsHeldBackShowAndReadAsClearsFilledAtOnce) {
    KitScene scene;
    ASSERT_TRUE(scene.open());
    {
        HeldClears clears(scene);
        for (unsigned seed = 1; seed <= 6; ++seed) {
            const auto filled = clears.run(seed, false);
            const auto held = clears.run(seed, true);
            ASSERT_EQ(held.size(), filled.size());
            for (size_t i = 0; i < held.size(); ++i)
                ASSERT_EQ(held[i], filled[i]) << "seed " << seed << ", look " << i << " (step " << held[i].first << ")";
        }
        // Most shows found a clear held back, some rows holding a
        // background's texels; some backgrounds changed while held.
        EXPECT_GT(clears.showsHeld_, 40);
        EXPECT_GT(clears.showsTexels_, 10);
        EXPECT_GT(clears.changesHeld_, 3);
        EXPECT_GT(clears.restartsHeld_, 1);
        EXPECT_GT(clears.textOverHeld_, 10);
        EXPECT_GT(clears.drawsOverHeld_, 10);
        EXPECT_GT(clears.showsInUpdate_, 5);
        // Both hooks of the kit's swap ran, and the kit was restarted.
        EXPECT_GT(clears.hooked_[0], 2);
        EXPECT_GT(clears.hooked_[1], 2);
        EXPECT_GT(clears.restarts_, 2);
        EXPECT_GT(clears.showsWhole_, 3);
        EXPECT_GT(clears.fewColumnsOverHeld_, 10);
    }
    scene.close();
}

// Draws that leave out a depth test their depths pass everywhere (a batch
// at one distance, not below any depth held) against draws that test every
// pixel: the same random sequences of clears, updates drawing sprite strips,
// turned quads, list quads and tilted ones (several distances), at layer
// depths that tie and differ, with the depth test and write each on or off,
// clear, half-clear and opaque texels, particle tanks, depths written
// through the raster's pixels, and lines of fixed text drawn from what they
// computed before (with sprites behind and in front of them after) give the
// same colour and depth pixels, bit for bit, as every depth tested and
// every draw drawn afresh. Tanks of particles at one distance (a layer's)
// or at several, in front of and behind what was drawn, in clusters (a group
// of particles over its own pixels), off the screen and on its edges, turned
// or not.
class DepthCeilings {
public:
    explicit DepthCeilings(KitScene& scene) : scene_(scene) {
        texture_ = RkRasterCreate(8, 8, 32, rkRASTERTYPETEXTURE);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const uint32_t a = (x + y) % 3 == 0 ? 0 : (x + y) % 3 == 1 ? 128 : 255;
                reinterpret_cast<uint32_t*>(texture_->pixels + size_t(y) * texture_->stride)[x] =
                    rgba(30 * x, 255 - 30 * y, 90, int(a));
            }
        page_ = glyphPage();
        for (RkIm3DReplay*& r : text_) r = RkIm3DReplayCreate();
    }
    ~DepthCeilings() {
        for (RkIm3DReplay* r : text_) RkIm3DReplayDestroy(r);
        RkRasterDestroy(page_);
        RkRasterDestroy(texture_);
    }

    long replays_ = 0;  // text drawn from what it kept

    // One hash of the colour and depth pixels after each step of `seed`.
    std::vector<uint64_t> run(unsigned seed, bool ceilings) {
        rkinternal::setDepthCeilings(ceilings);
        RkIm3DReplaySetEnabled(ceilings);
        const long replaysBefore = rkinternal::replayedDraws();
        std::vector<uint64_t> seen;
        std::mt19937 rng(seed);
        RkRaster* r = scene_.raster;
        RkRaster* z = scene_.zRaster;
        zeroRasters(scene_);
        const RkRGBA black = {0, 0, 0, 0};
        EXPECT_TRUE(RkCameraClear(scene_.camera, &black, rkCAMERACLEARIMAGE | rkCAMERACLEARZ));
        for (int step = 0; step < 120; ++step) {
            switch (rng() % 12) {
            case 0:
                EXPECT_TRUE(RkCameraClear(scene_.camera, &black, rkCAMERACLEARZ | (rng() % 2 ? rkCAMERACLEARIMAGE : 0)));
                break;
            case 1: {  // depths written through the pixels, nearer or farther
                float* depths = reinterpret_cast<float*>(RkRasterGetPixels(z));
                const float value = rng() % 2 ? 1.0f / 150.0f : 1.0f / 400.0f;
                const size_t first = rng() % (size_t(z->width) * (z->height - 40));
                std::fill_n(depths + first, 480 * 30, value);
                break;
            }
            default: {
                EXPECT_TRUE(RkCameraBeginUpdate(scene_.camera));
                for (int k = 0; k < 6; ++k) draw(rng);
                RkCameraEndUpdate(scene_.camera);
                break;
            }
            }
            // The depths read as they are (handing them out would let
            // anything be written).
            rkinternal::writePendingRows(z);
            seen.push_back(hash(RkRasterGetPixels(r), size_t(r->stride) * r->height) ^
                           hash(z->pixels, size_t(z->stride) * z->height) * 3);
        }
        rkinternal::setDepthCeilings(true);
        RkIm3DReplaySetEnabled(TRUE);
        replays_ += rkinternal::replayedDraws() - replaysBefore;
        return seen;
    }

private:
    void state(RkRenderState s, intptr_t v) { RkRenderStateSet(s, reinterpret_cast<void*>(v)); }

    void draw(std::mt19937& rng) {
        // Layer depths that tie and differ: world z 0 lies 240 in front.
        static const float layers[] = {0.0f, 0.0f, 40.0f, -40.0f, 90.0f};
        if (rng() % 4 == 0) {  // one of two lines of text, at 0 and 40
            const int k = int(rng() % 2);
            EXPECT_TRUE(fixedText(text_[k], page_, k ? 250.5f : 100.5f, k ? 150.0f : 60.0f, layers[2 * k]));
            return;
        }
        const float zw = layers[rng() % 5];
        state(rkRENDERSTATEZTESTENABLE, rng() % 5 != 0);
        state(rkRENDERSTATEZWRITEENABLE, rng() % 5 != 0);
        state(rkRENDERSTATESRCBLEND, rkBLENDSRCALPHA);
        state(rkRENDERSTATEDESTBLEND, rng() % 4 ? rkBLENDINVSRCALPHA : rkBLENDONE);
        const bool textured = rng() % 3 != 0;
        RkRenderStateSet(rkRENDERSTATETEXTURERASTER, textured ? texture_ : nullptr);
        const float x = float(rng() % 420), y = float(rng() % 220), w = float(8 + rng() % 60), h = float(8 + rng() % 50);
        const uint32_t colour = rgba(int(rng() % 256), int(rng() % 256), int(rng() % 256), int(rng() % 2 ? 255 : 160));
        RkIm3DVertex v[5] = {};
        const float corners[4][4] = {{x, y, 0, 1}, {x + w, y, 1, 1}, {x + w, y + h, 1, 0}, {x, y + h, 0, 0}};
        const int kind = int(rng() % 12);
        for (int i = 0; i < 4; ++i) {
            v[i].x = corners[i][0];
            v[i].y = corners[i][1];
            v[i].z = zw;
            v[i].u = corners[i][2];
            v[i].v = corners[i][3];
            v[i].color = colour;
        }
        if (kind == 2) {  // turned: triangles at one distance
            for (int i = 0; i < 4; ++i) v[i].x += float(i % 2 ? 7 : -3) * float(i);
        } else if (kind == 3) {  // tilted: depths along it
            v[1].z = v[2].z = zw + 30.0f;
        }
        v[4] = v[0];
        if (kind == 4) v[4].z = zw + 5.0f;  // a batch vertex no index takes, at another distance
        static const RkUInt16 strip[5] = {4, 0, 3, 1, 2};
        static const RkUInt16 list[6] = {0, 1, 2, 0, 2, 3};
        if (kind == 1 || kind == 4) {
            ASSERT_TRUE(RkIm3DTransform(v, 5, nullptr, textured ? rkIM3D_VERTEXUV : 0));
            EXPECT_TRUE(RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRILIST, list, 6));
        } else {
            ASSERT_TRUE(RkIm3DTransform(v, 5, nullptr, textured ? rkIM3D_VERTEXUV : 0));
            EXPECT_TRUE(RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRISTRIP, strip, 5));
        }
        RkIm3DEnd();
        // Particles and a geometry, nearer or farther than the sprites.
        const float far = rng() % 2 ? 60.0f : -60.0f;
        if (rng() % 12 == 0) particles({{float(rng() % 480), float(rng() % 272), far}, {240, 136, -far}}, {9, 99, 9, 255});
        if (rng() % 12 == 0) geometrySquare(float(rng() % 440), float(rng() % 230), far, {200, 40, 90, 255});
        if (rng() % 5 == 0) layer(rng, zw);
    }

    void layer(std::mt19937& rng, float zw) {
        static const float layers[] = {0.0f, 40.0f, -40.0f, 90.0f, 130.0f, 160.0f};
        static const float edges[2][6] = {{-0.5f, 0.0f, 479.5f, 480.0f, -30.0f, 500.0f},
                                          {-0.5f, 0.0f, 271.5f, 272.0f, -30.0f, 300.0f}};
        static const float sizes[] = {1.0f, 1.0f, 2.5f, 12.0f};
        const bool one = rng() % 3 != 0;
        const size_t n = 1 + rng() % 40;
        const float cx = float(rng() % 470), cy = float(rng() % 262);
        std::vector<RkV3d> at(n);
        std::vector<RkRGBA> colours(n);
        for (size_t i = 0; i < n; ++i) {
            float p[2];
            for (int a = 0; a < 2; ++a) {
                const unsigned kind = rng() % 8;
                p[a] = kind == 0   ? edges[a][rng() % 6]
                       : kind < 6 ? (a ? cy : cx) + float(rng() % 6) + 0.25f * float(rng() % 4)  // a cluster
                                  : float(rng() % (a ? 272 : 480)) + 0.5f * float(rng() % 2);
            }
            at[i] = RkV3d{p[0], p[1], one ? zw : layers[rng() % 6]};
            colours[i] = RkRGBA{RkUInt8(rng()), RkUInt8(rng()), RkUInt8(rng()),
                                RkUInt8(rng() % 4 == 0 ? 160 : rng() % 8 == 0 ? 0 : 255)};
        }
        const float size = sizes[rng() % 4];
        const bool vertexAlpha = rng() % 2;
        tank(at, colours, size, vertexAlpha, rng() % 4 == 0 ? 0.5f : 0.0f);  // turned: the quads in batches
    }

    // A square of a geometry, nearer or farther than the sprites.
    void atomic(std::mt19937& rng) {
        RkGeometry* g = RkGeometryCreate(4, 2, 0x6f);
        RkV3d* pos = RkMorphTargetGetVertices(RkGeometryGetMorphTarget(g, 0));
        const float x = float(rng() % 440), y = float(rng() % 230), z = rng() % 2 ? 60.0f : -60.0f;
        const float c[4][2] = {{x, y}, {x + 40, y}, {x + 40, y + 40}, {x, y + 40}};
        for (int i = 0; i < 4; ++i) pos[i] = RkV3d{c[i][0], c[i][1], z};
        RkTriangle* t = RkGeometryGetTriangles(g);
        RkMaterial* m = RkMaterialCreate();
        RkGeometryTriangleSetVertexIndices(g, &t[0], 0, 1, 2);
        RkGeometryTriangleSetVertexIndices(g, &t[1], 0, 2, 3);
        RkGeometryTriangleSetMaterial(g, &t[0], m);
        RkGeometryTriangleSetMaterial(g, &t[1], m);
        for (int i = 0; i < 4; ++i) RkGeometryGetPreLightColors(g)[i] = RkRGBA{200, 40, 90, 255};
        RkGeometryUnlock(g);
        RkAtomic* a = RkAtomicCreate();
        RkFrame* f = RkFrameCreate();
        RkAtomicSetFrame(a, f);
        RkAtomicSetGeometry(a, g, 0);
        EXPECT_TRUE(RkAtomicRender(a));
        RkAtomicSetFrame(a, nullptr);
        RkFrameDestroy(f);
        RkAtomicDestroy(a);
        RkGeometryDestroy(g);
        RkMaterialDestroy(m);
    }

    KitScene& scene_;
    RkRaster* texture_ = nullptr;
    RkRaster* page_ = nullptr;
    RkIm3DReplay* text_[2] = {};
};

// A sprite-like strip: an opaque square at world height z (0 lies 240 in
// front of the camera), with the depth test and write on.
// A frame shown from the raster's own rows stays as it was shown until
// graphics memory is read, whatever the raster does first: drawn into with
// or without a clear before, cleared within an update, written through its
// handed-out pixels, set from a picture, freed and made anew, the kit
// restarted, shown again first; frames shown one after the other from
// cleared rasters. Each case against its steps with every frame written
// out at its show.
TEST(DrawDisplay, FramesShownFromTheRasterStayAsShown) {
    KitScene scene;
    ASSERT_TRUE(scene.open());
    RkImage* picture = RkImageCreate(480, 272, 32);
    ASSERT_TRUE(picture && RkImageAllocatePixels(picture));
    for (int i = 0; i < 480 * 272; ++i) reinterpret_cast<uint32_t*>(picture->pixels)[i] = uint32_t(i * 2654435761u);
    auto* vram = static_cast<uint8_t*>(pspHostEdramBase());
    const auto look = [&] { return hash(sceGeEdramGetAddr(), 2 * 0x88000); };
    const auto square = [&](std::mt19937& rng, bool clear) {
        if (clear) {
            const RkRGBA c = {RkUInt8(rng()), RkUInt8(rng()), RkUInt8(rng()), 255};
            EXPECT_TRUE(RkCameraClear(scene.camera, &c, rkCAMERACLEARIMAGE | rkCAMERACLEARZ));
        }
        EXPECT_TRUE(RkCameraBeginUpdate(scene.camera));
        geometrySquare(float(rng() % 440), float(rng() % 232), 0.0f, RkRGBA{RkUInt8(rng()), 90, 200, 160});
        RkCameraEndUpdate(scene.camera);
    };
    constexpr int kCases = 10;
    for (int k = 0; k < kCases; ++k) {
        std::vector<uint64_t> seen[2];
        for (int lazy = 0; lazy < 2; ++lazy) {
            rkinternal::setLazyShow(lazy);
            std::mt19937 rng(unsigned(k + 1));
            std::memset(vram, 0x5A, 2 * 0x88000);
            g_pspGfx.drawOffset = 0;
            g_pspGfx.displayOffset = 0x88000;
            RkRaster* r = scene.raster;
            auto* px = reinterpret_cast<uint32_t*>(RkRasterGetPixels(r));
            for (int i = 0; i < 480 * 272; ++i) px[i] = uint32_t(rng());
            square(rng, false);
            ASSERT_TRUE(RkCameraShowRaster(scene.camera, nullptr, 0));
            EXPECT_EQ(rkinternal::rowsShownFrom(r), lazy == 1) << "case " << k;
            switch (k) {
            case 0: square(rng, false); break;
            case 1: square(rng, true); break;
            case 2:  // frames of cleared rasters, none read
                for (int n = 0; n < 4; ++n) {
                    square(rng, true);
                    ASSERT_TRUE(RkCameraShowRaster(scene.camera, nullptr, 0));
                }
                square(rng, true);
                break;
            case 3: {  // cleared within an update
                EXPECT_TRUE(RkCameraBeginUpdate(scene.camera));
                const RkRGBA c = {1, 2, 3, 255};
                EXPECT_TRUE(RkCameraClear(scene.camera, &c, rkCAMERACLEARIMAGE));
                geometrySquare(100.0f, 100.0f, 0.0f, RkRGBA{9, 90, 200, 160});
                RkCameraEndUpdate(scene.camera);
                break;
            }
            case 4:
                px = reinterpret_cast<uint32_t*>(RkRasterGetPixels(r));
                for (int i = 0; i < 480 * 272; i += 7) px[i] ^= 0x00FFFFFFu;
                break;
            case 5: EXPECT_TRUE(RkRasterSetFromImage(r, picture)); break;
            case 6:  // freed and made anew, then drawn into
                RkRasterDestroy(scene.raster);
                scene.raster = RkRasterCreate(480, 272, 32, rkRASTERTYPECAMERA);
                RkCameraSetRaster(scene.camera, scene.raster);
                square(rng, rng() % 2);
                break;
            case 7:
                EXPECT_TRUE(RkEngineStop());
                EXPECT_TRUE(RkEngineStart());
                square(rng, true);
                break;
            case 8:
            case 9:  // shown again: two frames from the same rows
                ASSERT_TRUE(RkCameraShowRaster(scene.camera, nullptr, 0));
                square(rng, k == 9);
                break;
            }
            seen[lazy].push_back(look());
            ASSERT_TRUE(RkCameraShowRaster(scene.camera, nullptr, 0));
            square(rng, true);
            seen[lazy].push_back(look());
        }
        EXPECT_EQ(seen[1], seen[0]) << "case " << k;
    }
    rkinternal::setLazyShow(true);
    RkImageDestroy(picture);
    scene.close();
}

void opaqueSquare(float x, float y, float z, uint32_t colour) {
    RkRenderStateSet(rkRENDERSTATETEXTURERASTER, nullptr);
    RkRenderStateSet(rkRENDERSTATEZTESTENABLE, reinterpret_cast<void*>(TRUE));
    RkRenderStateSet(rkRENDERSTATEZWRITEENABLE, reinterpret_cast<void*>(TRUE));
    RkIm3DVertex v[5] = {};
    const float c[4][2] = {{x, y}, {x + 40, y}, {x + 40, y + 40}, {x, y + 40}};
    for (int i = 0; i < 4; ++i) v[i] = RkIm3DVertex{0, 0, colour, 0, 0, 0, c[i][0], c[i][1], z};
    v[4] = v[0];
    static const RkUInt16 strip[5] = {4, 0, 3, 1, 2};
    ASSERT_TRUE(RkIm3DTransform(v, 5, nullptr, 0));
    ASSERT_TRUE(RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRISTRIP, strip, 5));
    RkIm3DEnd();
}

// Whatever else writes depths (a geometry, a particle tank, the raster's
// pixels handed out) lifts the ceiling: a sprite behind what it wrote stays
// hidden although it is nearer than every sprite before it.
TEST(DrawDisplay, DepthsWrittenOtherwiseKeepTheirSpritesInFront) {
    KitScene scene;
    ASSERT_TRUE(scene.open());
    const uint32_t grey = rgba(90, 90, 90), red = rgba(255, 0, 0);
    const std::function<void()> nearer[] = {
        [] { geometrySquare(220, 116, 60.0f, {90, 90, 90, 255}); },
        [] { particles({{240, 136, 60.0f}}, {90, 90, 90, 255}); },
        [] {  // a layer of one-pixel particles at one distance, the centre's in the second group
            std::vector<RkV3d> at;
            for (int i = 0; i < 20; ++i) at.push_back(RkV3d{float(100 + 3 * i), 30.0f, 60.0f});
            at[11] = RkV3d{240.5f, 136.5f, 60.0f};
            tank(at, std::vector<RkRGBA>(at.size(), RkRGBA{90, 90, 90, 255}), 1.0f, true);
        },
        [] {  // farther particles, then the nearer one
            std::vector<RkV3d> at;
            for (int i = 0; i < 12; ++i) at.push_back(RkV3d{float(100 + 3 * i), 30.0f, -40.0f});
            at.push_back(RkV3d{240.5f, 136.5f, 60.0f});
            tank(at, std::vector<RkRGBA>(at.size(), RkRGBA{90, 90, 90, 255}), 3.0f, false);
        },
        [&] {  // nearer depths written into the raster, a grey square drawn untested
            float* depths = reinterpret_cast<float*>(RkRasterGetPixels(scene.zRaster));
            for (int y = 0; y < 272; ++y) std::fill_n(depths + size_t(y) * 480, 480, 1.0f / 180.0f);
            RkRenderStateSet(rkRENDERSTATEZTESTENABLE, reinterpret_cast<void*>(FALSE));
            RkRenderStateSet(rkRENDERSTATEZWRITEENABLE, reinterpret_cast<void*>(FALSE));
            RkIm3DVertex v[4] = {};
            const float c[4][2] = {{220, 116}, {260, 116}, {260, 156}, {220, 156}};
            for (int i = 0; i < 4; ++i) v[i] = RkIm3DVertex{0, 0, rgba(90, 90, 90), 0, 0, 0, c[i][0], c[i][1], 0};
            static const RkUInt16 list[6] = {0, 1, 2, 0, 2, 3};
            ASSERT_TRUE(RkIm3DTransform(v, 4, nullptr, 0));
            ASSERT_TRUE(RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRILIST, list, 6));
            RkIm3DEnd();
        },
    };
    for (size_t k = 0; k < 2 * std::size(nearer); ++k) {
        SCOPED_TRACE(k);
        rkinternal::setDepthCeilings(k % 2);
        ASSERT_TRUE(scene.begin());
        ASSERT_NO_FATAL_FAILURE(opaqueSquare(20, 20, -40.0f, red));  // far: the ceiling is its depth
        nearer[k / 2]();
        // Nearer than the first sprite, farther than the grey square.
        ASSERT_NO_FATAL_FAILURE(opaqueSquare(220, 116, 0.0f, red));
        RkCameraEndUpdate(scene.camera);
        const auto* pixels = reinterpret_cast<const uint32_t*>(RkRasterGetPixels(scene.raster));
        EXPECT_EQ(pixels[135 * 480 + 240], grey);
    }
    scene.close();
}

TEST(DrawDisplay, DepthTestsLeftOutWhereTheyPassDrawAsTestedOnes) {
    KitScene scene;
    ASSERT_TRUE(scene.open());
    {
        DepthCeilings draws(scene);
        for (unsigned seed = 1; seed <= 8; ++seed) {
            const auto tested = draws.run(seed, false);
            const auto ceilings = draws.run(seed, true);
            ASSERT_NO_FATAL_FAILURE(expectSameSteps(ceilings, tested, seed));
        }
        EXPECT_GT(draws.replays_, 300);
    }
    scene.close();
}

// Depths of 1:1 sprites drawn without a depth test (nearer than all
// drawn before) held as marked columns of their rows, written when a draw
// first reads a row, against depths written at once: the same random
// sequences of sprites of odd and even sizes at three distances (farther
// after nearer, ties), placed in, across and off the raster's edges, with
// the depth test and write each on or off, rows covered end to end, clear,
// half-clear and opaque texels, particles nearer and farther, a turned
// camera, depths written through the raster's pixels, and updates with and
// without clears of colour, depth or both give the same colour and depth
// pixels, bit for bit.
class MarkedDepths {
public:
    explicit MarkedDepths(KitScene& scene) : scene_(scene) {
        sprite_ = RkRasterCreate(64, 64, 32, rkRASTERTYPETEXTURE);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const int edge = std::min({x, y, 63 - x, 63 - y});
                const int a = edge < 3 ? 0 : edge < 6 ? 140 : (x * 7 + y) % 11 == 0 ? 0 : 255;
                reinterpret_cast<uint32_t*>(sprite_->pixels + size_t(y) * sprite_->stride)[x] =
                    rgba(4 * x, 255 - 4 * y, 60 + x, a);
            }
        // Rows of clear and opaque texels (an arrow's), a few clear ones and one
        // of another alpha among them.
        arrow_ = RkRasterCreate(64, 64, 32, rkRASTERTYPETEXTURE);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool inside = y < 56 && std::abs(2 * x - 63) <= y;
                const int a = y == 40 && x == 31 ? 90 : inside && (x + y) % 13 != 0 ? 255 : 0;
                reinterpret_cast<uint32_t*>(arrow_->pixels + size_t(y) * arrow_->stride)[x] =
                    rgba(3 * x, 200 - 2 * y, 90, a);
            }
        wide_ = RkRasterCreate(512, 4, 32, rkRASTERTYPETEXTURE);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 512; ++x)
                reinterpret_cast<uint32_t*>(wide_->pixels + size_t(y) * wide_->stride)[x] = rgba(x / 2, 90 * y, 30);
        turned_ = RkCameraCreate();
        turnedFrame_ = RkFrameCreate();
        RkCameraSetRaster(turned_, scene.raster);
        RkCameraSetZRaster(turned_, scene.zRaster);
        RkV2d window{1.0f, 0.56666666f};
        RkCameraSetViewWindow(turned_, &window);
        RkV3d yAxis{0, 1, 0}, zAxis{0, 0, 1}, pos{240, 136, 240};
        RkFrameSetIdentity(turnedFrame_);
        RkFrameRotate(turnedFrame_, &yAxis, 180.0f, rkCOMBINEPOSTCONCAT);
        RkFrameRotate(turnedFrame_, &zAxis, 7.0f, rkCOMBINEPOSTCONCAT);
        RkFrameTranslate(turnedFrame_, &pos, rkCOMBINEPOSTCONCAT);
        RkCameraSetFrame(turned_, turnedFrame_);
        RkCameraSetNearClipPlane(turned_, 0.05f);
        RkCameraSetFarClipPlane(turned_, 10000.0f);
    }
    ~MarkedDepths() {
        RkCameraDestroy(turned_);
        RkFrameDestroy(turnedFrame_);
        RkRasterDestroy(wide_);
        RkRasterDestroy(arrow_);
        RkRasterDestroy(sprite_);
    }

    long marked_ = 0;
    // Sprites of the arrow's texels instead of the sprite's.
    bool arrows_ = false;  // rows found holding marked columns before a read

    // Hashes of the colour pixels after each step of `seed`, and of the
    // depths every third step (the marks left held between the others).
    std::vector<uint64_t> run(unsigned seed, bool marked) {
        RkCameraSetDepthMarks(marked);
        std::vector<uint64_t> seen;
        std::mt19937 rng(seed);
        RkRaster* r = scene_.raster;
        RkRaster* z = scene_.zRaster;
        zeroRasters(scene_);
        const RkRGBA black = {0, 0, 0, 0};
        for (int step = 0; step < 90; ++step) {
            const unsigned kind = rng() % 10;
            if (kind == 0) {
                EXPECT_TRUE(RkCameraClear(scene_.camera, &black, rkCAMERACLEARZ | (rng() % 2 ? rkCAMERACLEARIMAGE : 0)));
            } else if (kind == 1) {
                EXPECT_TRUE(RkCameraClear(scene_.camera, &black, rkCAMERACLEARIMAGE));
            } else if (kind == 2) {  // depths written through the pixels
                float* depths = reinterpret_cast<float*>(RkRasterGetPixels(z));
                const size_t first = rng() % (size_t(z->width) * (z->height - 40));
                std::fill_n(depths + first, 480 * 20, rng() % 2 ? 1.0f / 150.0f : 1.0f / 400.0f);
            } else {
                RkCamera* camera = kind == 3 ? turned_ : scene_.camera;
                EXPECT_TRUE(RkCameraBeginUpdate(camera));
                for (int k = 0; k < 8; ++k) draw(rng);
                RkCameraEndUpdate(camera);
            }
            for (int j = 0; j < z->height; ++j) marked_ += z->pendingRows[j] == rkdraw::kDepthSpansHeld;
            uint64_t h = hash(RkRasterGetPixels(r), size_t(r->stride) * r->height);
            if (step % 3 == 2) {
                rkinternal::writePendingRows(z);
                h ^= hash(z->pixels, size_t(z->stride) * z->height) * 3;
            }
            seen.push_back(h);
        }
        RkCameraSetDepthMarks(TRUE);
        return seen;
    }

private:
    void state(RkRenderState s, intptr_t v) { RkRenderStateSet(s, reinterpret_cast<void*>(v)); }

    // A quad of world corners at distance d from the viewer that shows
    // pixels (col, row) .. (col + w, row + h) from the bottom, 1:1 with
    // texels (u0, v0) .. of `texture` (size tw x th).
    void oneToOne(float col, float row, float w, float h, float d, int tw, int th, float u0, uint32_t colour) {
        const float f = d / 240.0f;  // world units a pixel
        const float x0 = 240.0f + (col - 240.0f) * f, y0 = 136.0f + (row - 136.0f) * f;
        const float x1 = x0 + w * f, y1 = y0 + h * f, zw = 240.0f - d;
        const float u1 = u0 + w / float(tw), v1 = h / float(th);
        RkIm3DVertex v[4] = {};
        const float c[4][4] = {{x0, y0, u0, v1}, {x1, y0, u1, v1}, {x1, y1, u1, 0}, {x0, y1, u0, 0}};
        for (int i = 0; i < 4; ++i) v[i] = RkIm3DVertex{c[i][2], c[i][3], colour, 0, 0, 0, c[i][0], c[i][1], zw};
        static const RkUInt16 strip[4] = {0, 1, 3, 2};
        ASSERT_TRUE(RkIm3DTransform(v, 4, nullptr, rkIM3D_VERTEXUV));
        EXPECT_TRUE(RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRISTRIP, strip, 4));
        RkIm3DEnd();
    }

    void draw(std::mt19937& rng) {
        static const float distances[] = {240.0f, 240.0f, 120.0f, 480.0f};
        static const float sizes[] = {1, 2, 5, 16, 17, 31, 32, 33, 48, 64};
        const float d = distances[rng() % 4];
        state(rkRENDERSTATEZTESTENABLE, rng() % 6 != 0);
        state(rkRENDERSTATEZWRITEENABLE, rng() % 6 != 0);
        state(rkRENDERSTATESRCBLEND, rkBLENDSRCALPHA);
        state(rkRENDERSTATEDESTBLEND, rng() % 6 ? rkBLENDINVSRCALPHA : rkBLENDONE);
        const unsigned kind = rng() % 10;
        if (kind == 0) {  // rows covered end to end
            RkRenderStateSet(rkRENDERSTATETEXTURERASTER, wide_);
            oneToOne(0.0f, float(rng() % 268), 480.0f, float(1 + rng() % 4), d, 512, 4, 0.0f, 0xFFFFFFFFu);
        } else if (kind == 1) {  // particles nearer or farther
            const float far = rng() % 2 ? 60.0f : -60.0f;
            particles({{float(rng() % 480), float(rng() % 272), far}}, {9, 99, 9, 255});
        } else {
            RkRenderStateSet(rkRENDERSTATETEXTURERASTER, arrows_ ? arrow_ : sprite_);
            const float w = sizes[rng() % 10], h = sizes[rng() % 10];
            const float col = float(int(rng() % 560) - 40), row = float(int(rng() % 350) - 40);
            const float u0 = float(rng() % 8) / 64.0f;
            const uint32_t colour = rng() % 4 ? 0xFFFFFFFFu : rgba(200, 255, 120, 200);
            oneToOne(col, row, w, h, d, 64, 64, u0, colour);
        }
    }

    KitScene& scene_;
    RkRaster* sprite_ = nullptr;
    RkRaster* arrow_ = nullptr;
    RkRaster* wide_ = nullptr;
    RkCamera* turned_ = nullptr;
    RkFrame* turnedFrame_ = nullptr;
};

TEST(DrawDisplay, DepthsMarkedUntilReadDrawAsDepthsWrittenAtOnce) {
    KitScene scene;
    ASSERT_TRUE(scene.open());
    {
        MarkedDepths draws(scene);
        for (unsigned seed = 1; seed <= 10; ++seed) {
            const auto written = draws.run(seed, false);
            const long before = draws.marked_;
            const auto marked = draws.run(seed, true);
            EXPECT_GT(draws.marked_, before) << "seed " << seed;
            ASSERT_NO_FATAL_FAILURE(expectSameSteps(marked, written, seed));
        }
    }
    scene.close();
}

// Texel rows all clear left out, and rows of clear and opaque texels
// copied, against every row blended: the same random sequences of sprites
// (of an arrow: rows of clear and opaque texels, clear ones, one of another
// alpha; and of the sprite of the test above), depths marked or written,
// give the same colour and depth pixels, bit for bit; and so do the rows
// whose depths are marked through their own loop and through the general one.
TEST(DrawDisplay, ClearAndOpaqueTexelRowsDrawAsBlendedOnes) {
    KitScene scene;
    ASSERT_TRUE(scene.open());
    {
        MarkedDepths draws(scene);
        for (unsigned seed = 1; seed <= 16; ++seed) {
            draws.arrows_ = seed % 4 != 0;
            const bool marked = seed % 2 == 0 || seed > 12;
            rkdraw::setClearOrOpaqueRows(false);
            const auto blended = draws.run(seed, marked);
            rkdraw::setClearOrOpaqueRows(true);
            rkdraw::setMarkedRowsLoop(false);
            const auto general = draws.run(seed, marked);
            rkdraw::setMarkedRowsLoop(true);
            const auto kinds = draws.run(seed, marked);
            ASSERT_NO_FATAL_FAILURE(expectSameSteps(kinds, blended, seed));
            ASSERT_NO_FATAL_FAILURE(expectSameSteps(kinds, general, seed));
        }
    }
    scene.close();
}

// A sprite drawn without a depth test leaves its depth rows unwritten,
// marked; a read writes its key where its texels are not clear and the
// clear's depth elsewhere.
TEST(DrawDisplay, AnUntestedSpritesDepthsWaitForAReader) {
    KitScene scene;
    ASSERT_TRUE(scene.open());
    RkRaster* t = RkRasterCreate(8, 8, 32, rkRASTERTYPETEXTURE);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            reinterpret_cast<uint32_t*>(t->pixels + size_t(y) * t->stride)[x] = rgba(200, 10, 10, x == 3 ? 0 : 255);
    RkCameraSetDepthMarks(TRUE);
    ASSERT_TRUE(scene.begin());
    RkRenderStateSet(rkRENDERSTATETEXTURERASTER, t);
    RkRenderStateSet(rkRENDERSTATEZTESTENABLE, reinterpret_cast<void*>(TRUE));
    RkRenderStateSet(rkRENDERSTATEZWRITEENABLE, reinterpret_cast<void*>(TRUE));
    RkRenderStateSet(rkRENDERSTATESRCBLEND, reinterpret_cast<void*>(rkBLENDSRCALPHA));
    RkRenderStateSet(rkRENDERSTATEDESTBLEND, reinterpret_cast<void*>(rkBLENDINVSRCALPHA));
    RkIm3DVertex v[4] = {};
    const float c[4][4] = {{100, 50, 0, 1}, {108, 50, 1, 1}, {108, 58, 1, 0}, {100, 58, 0, 0}};
    for (int i = 0; i < 4; ++i) v[i] = RkIm3DVertex{c[i][2], c[i][3], 0xFFFFFFFFu, 0, 0, 0, c[i][0], c[i][1], 0};
    static const RkUInt16 strip[4] = {0, 1, 3, 2};
    ASSERT_TRUE(RkIm3DTransform(v, 4, nullptr, rkIM3D_VERTEXUV));
    ASSERT_TRUE(RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRISTRIP, strip, 4));
    RkIm3DEnd();
    RkCameraEndUpdate(scene.camera);
    const RkRaster* z = scene.zRaster;
    // Rows 271 - 57 .. 271 - 50 from the top.
    for (int j = 214; j <= 221; ++j) EXPECT_EQ(z->pendingRows[j], rkdraw::kDepthSpansHeld) << j;
    EXPECT_NE(z->pendingRows[213], rkdraw::kDepthSpansHeld);
    const auto* depth = reinterpret_cast<const float*>(RkRasterGetPixels(scene.zRaster));
    const float key = depth[214 * 480 + 100];
    EXPECT_NEAR(key, 1.0f / 240.0f, 1e-7f);
    for (int j = 213; j <= 222; ++j)
        for (int i = 98; i <= 109; ++i) {
            const bool covered = j >= 214 && j <= 221 && i >= 100 && i < 108 && i != 103;
            EXPECT_EQ(depth[size_t(j) * 480 + i], covered ? key : 0.0f) << i << ", " << j;
        }
    RkRasterDestroy(t);
    scene.close();
}

// A strip drawn in one call against its transform, draw and end: random
// strips of 3 to 20 vertices (rectangles at one distance and 1:1 or
// stretched, turned and tilted ones, at the layer and nearer or farther),
// through world matrices or none, textured or not, with the depth test
// and write on or off and two blends, give the same colour and depth
// pixels after every strip, bit for bit; outside an update neither draws.
TEST(DrawDisplay, AStripDrawnInOneCallDrawsAsTransformDrawAndEnd) {
    KitScene scene;
    ASSERT_TRUE(scene.open());
    RkRaster* t = RkRasterCreate(16, 16, 32, rkRASTERTYPETEXTURE);
    for (int k = 0; k < 256; ++k)
        reinterpret_cast<uint32_t*>(t->pixels)[k] = rgba(k, 255 - k, 7 * k % 256, k % 5 == 0 ? 0 : k % 3 ? 255 : 100);
    auto run = [&](unsigned seed, bool oneCall) {
        std::vector<uint64_t> seen;
        std::mt19937 rng(seed);
        zeroRasters(scene);
        EXPECT_TRUE(scene.begin());
        for (int step = 0; step < 60; ++step) {
            auto state = [](RkRenderState s, intptr_t v) { RkRenderStateSet(s, reinterpret_cast<void*>(v)); };
            state(rkRENDERSTATEZTESTENABLE, rng() % 4 != 0);
            state(rkRENDERSTATEZWRITEENABLE, rng() % 4 != 0);
            state(rkRENDERSTATESRCBLEND, rkBLENDSRCALPHA);
            state(rkRENDERSTATEDESTBLEND, rng() % 3 ? rkBLENDINVSRCALPHA : rkBLENDONE);
            state(rkRENDERSTATETEXTURERASTER, reinterpret_cast<intptr_t>(t));
            const int n = 3 + int(rng() % 18);
            const float x = float(int(rng() % 500) - 10), y = float(int(rng() % 290) - 10);
            const float w = rng() % 2 ? 16.0f : float(1 + rng() % 40), z = float(int(rng() % 3) * 40 - 40);
            const unsigned shape = rng() % 3;  // upright, turned, tilted
            std::vector<RkIm3DVertex> v(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                const float cx = x + (i % 2 ? w : 0.0f) + (shape == 1 ? float(i) : 0.0f);
                const float cy = y + float(i / 2) * 8.0f;
                v[size_t(i)] = RkIm3DVertex{i % 2 ? 1.0f : 0.0f, float(i / 2) * 0.5f, rng() % 4 ? 0xFFFFFFFFu : rgba(90, 200, 255, 180),
                                            0, 0, 0, cx, cy, z + (shape == 2 ? float(i) : 0.0f)};
            }
            RkMatrix m;
            RkMatrixSetIdentity(&m);
            const RkV3d by{float(rng() % 5), float(rng() % 3), 0.0f};
            RkMatrixTranslate(&m, &by, rkCOMBINEREPLACE);
            const RkMatrix* world = rng() % 2 ? &m : nullptr;
            const RkUInt32 flags = rng() % 5 ? rkIM3D_VERTEXUV : 0;
            if (oneCall) {
                EXPECT_TRUE(RkIm3DDrawStrip(v.data(), n, world, flags));
            } else {
                std::vector<RkUInt16> order(static_cast<size_t>(n));
                for (int i = 0; i < n; ++i) order[size_t(i)] = RkUInt16(i);
                EXPECT_TRUE(RkIm3DTransform(v.data(), n, world, flags));
                EXPECT_TRUE(RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRISTRIP, order.data(), n));
                RkIm3DEnd();
            }
            rkinternal::writePendingRows(scene.zRaster);
            seen.push_back(hash(RkRasterGetPixels(scene.raster), size_t(scene.raster->stride) * scene.raster->height) ^
                           3 * hash(scene.zRaster->pixels, size_t(scene.zRaster->stride) * scene.zRaster->height));
        }
        RkCameraEndUpdate(scene.camera);
        return seen;
    };
    for (unsigned seed = 1; seed <= 6; ++seed) ASSERT_NO_FATAL_FAILURE(expectSameSteps(run(seed, true), run(seed, false), seed));
    const RkIm3DVertex v[3] = {};
    EXPECT_FALSE(RkIm3DDrawStrip(v, 3, nullptr, 0));
    RkRasterDestroy(t);
    scene.close();
}

// One textured rectangle strip drawn again and again at a few places that
// differ in depth alone (its columns and rows the same), among other draws:
// the rectangles filled from kept columns and rows give the frames (colour
// and depth) of rectangles set up every time.
// A parallel view of one world unit a pixel, the frame's axes exact (a
// move along z leaves the window's columns and rows as they were), moved
// by `change` (a frame transform) before it is placed.
void pixelView(KitScene& scene, const std::function<void(RkFrame*)>& change = nullptr) {
    RkCameraSetProjection(scene.camera, rkPARALLEL);
    const RkV2d window{240.0f, 136.0f};
    RkCameraSetViewWindow(scene.camera, &window);
    const RkV3d mirror{-1.0f, 1.0f, -1.0f}, pos{240, 136, 240};
    RkFrameSetIdentity(scene.frame);
    RkFrameScale(scene.frame, &mirror, rkCOMBINEPOSTCONCAT);
    if (change) change(scene.frame);
    RkFrameTranslate(scene.frame, &pos, rkCOMBINEPOSTCONCAT);
}

TEST(DrawDisplay, RectanglesFilledByAxisTakeEachDrawsDepth) {
    KitScene scene;
    ASSERT_TRUE(scene.open());
    pixelView(scene);
    RkRaster* t = RkRasterCreate(16, 16, 32, rkRASTERTYPETEXTURE);
    for (int k = 0; k < 256; ++k)
        reinterpret_cast<uint32_t*>(t->pixels)[k] = rgba(k, 255 - k, 7 * k % 256, k % 7 == 0 ? 0 : k % 3 ? 255 : 120);
    RkIm3DVertex v[4] = {};
    for (int i = 0; i < 4; ++i)
        v[i] = RkIm3DVertex{i % 2 ? 1.0f : 0.0f, i / 2 ? 1.0f : 0.0f, 0xFFFFFFFFu, 0, 0, 0, i % 2 ? 8.0f : -8.0f,
                            i / 2 ? 8.0f : -8.0f, 0.0f};
    const RkV3d low{-8.0f, -8.0f, 0.0f}, high{8.0f, 8.0f, 0.0f};
    const float xs[] = {0.0f, 3.5f, 231.25f}, ys[] = {0.0f, -2.0f, 120.0f};
    const float zs[] = {0.0f, -0.0f, 40.0f, -40.0f, 100.5f, -120.0f};
    auto run = [&](unsigned seed, bool byAxis) {
        RkIm3DRectsByAxis(byAxis ? TRUE : FALSE);
        std::vector<uint64_t> seen;
        std::mt19937 rng(seed);
        zeroRasters(scene);
        EXPECT_TRUE(scene.begin());
        auto state = [](RkRenderState s, intptr_t value) { RkRenderStateSet(s, reinterpret_cast<void*>(value)); };
        for (int step = 0; step < 120; ++step) {
            state(rkRENDERSTATEZTESTENABLE, rng() % 4 != 0);
            state(rkRENDERSTATEZWRITEENABLE, rng() % 4 != 0);
            state(rkRENDERSTATESRCBLEND, rkBLENDSRCALPHA);
            state(rkRENDERSTATEDESTBLEND, rkBLENDINVSRCALPHA);
            state(rkRENDERSTATETEXTURERASTER, reinterpret_cast<intptr_t>(t));
            RkMatrix m;
            RkMatrixSetIdentity(&m);
            const RkV3d by{xs[rng() % 3], ys[rng() % 3], zs[rng() % 6]};
            RkMatrixTranslate(&m, &by, rkCOMBINEREPLACE);
            if (rng() % 5 == 0) {
                // Another strip (an untextured square at some depth) between two draws.
                RkIm3DVertex o[4] = {};
                const float oz = zs[rng() % 6];
                for (int i = 0; i < 4; ++i)
                    o[i] = RkIm3DVertex{0, 0, rgba(90, 90, 90), 0, 0, 0, i % 2 ? 12.0f : -12.0f, i / 2 ? 12.0f : -12.0f, oz};
                EXPECT_TRUE(RkIm3DDrawStrip(o, 4, &m, 0));
            } else {
                RkIm3DDrawStripInBox(v, 4, &m, rkIM3D_VERTEXUV, &low, &high);
            }
            rkinternal::writePendingRows(scene.zRaster);
            seen.push_back(hash(RkRasterGetPixels(scene.raster), size_t(scene.raster->stride) * scene.raster->height) ^
                           3 * hash(scene.zRaster->pixels, size_t(scene.zRaster->stride) * scene.zRaster->height));
        }
        RkCameraEndUpdate(scene.camera);
        RkIm3DRectsByAxis(TRUE);
        return seen;
    };
    for (unsigned seed = 1; seed <= 6; ++seed) ASSERT_NO_FATAL_FAILURE(expectSameSteps(run(seed, true), run(seed, false), seed));
    RkRasterDestroy(t);
    scene.close();
}

// Sprites drawn through RkIm3DDrawStripInBox as the toolkit draws them (a
// kept strip through a world matrix that scales and places it): rectangles
// filled from columns and rows worked out from their x and y alone, from
// those kept only, and set up every time give the same frames (colour and
// depth). 1:1, scaled by 1.5, a third and 2.5, flipped; strips of four and
// of five vertices; at places of every kind (whole, 1/16 and other
// fractions, past the edges, huge, infinite, not a number, zeros of either
// sign), under the camera as placed, moved, turned a quarter, a half and
// by 30 degrees, mirrored and scaled (as the screen effects move it); both
// filters, depth test and write on or off, other draws between.
TEST(DrawDisplay, RectanglesFromSpansWorkedOutDrawAsSetUp) {
    KitScene scene;
    ASSERT_TRUE(scene.open());
    RkRaster* t = RkRasterCreate(16, 16, 32, rkRASTERTYPETEXTURE);
    for (int k = 0; k < 256; ++k)
        reinterpret_cast<uint32_t*>(t->pixels)[k] =
            rgba(k, 255 - k, 7 * k % 256, k % 7 == 0 ? 0 : k % 5 == 0 ? 40 * (k % 6) : 255);
    // Corners TL, TR, BL, BR as a strip; five: the first of no area.
    std::vector<RkIm3DVertex> four, five;
    for (int i = 0; i < 4; ++i)
        four.push_back(RkIm3DVertex{i % 2 ? 1.0f : 0.0f, i / 2 ? 0.0f : 1.0f, 0xFFFFFFFFu, 0, 0, 0,
                                    i % 2 ? 8.0f : -8.0f, i / 2 ? -8.0f : 8.0f, 0.0f});
    five = four;
    five.insert(five.begin(), four[0]);
    const RkV3d low{-8.0f, -8.0f, 0.0f}, high{8.0f, 8.0f, 0.0f};
    // Whole, 1/16 and other fractions, halves of a 1/16 (where the
    // position's rounding parts), past the edges, huge, not finite, zeros.
    const float places[] = {0.0f,     3.5f,      231.25f, 17.0625f, 100.3f, -16.5f, 495.9f, -250.0f, 1e7f,  -3.4e38f,
                            INFINITY, -INFINITY, NAN,     -0.0f,    1e-40f, 240.123f, 17.03125f, 64.78125f, -7.21875f,
                            136.53125f};
    const float scales[] = {1.0f, 1.0f, 1.5f, 1.0f / 3.0f, 2.5f, -1.5f, 1.0f};
    auto camera = [&](unsigned how) {
        pixelView(scene, [how](RkFrame* f) {
            const RkV3d z{0, 0, 1}, by{3.25f, -7.5f, 0.0f}, flip{-1.0f, 1.0f, 1.0f}, zoom{1.25f, 0.75f, 1.0f};
            const float turns[] = {0.0f, 0.0f, 90.0f, 180.0f, 30.0f};
            if (how == 1) RkFrameTranslate(f, &by, rkCOMBINEPOSTCONCAT);
            if (how >= 2 && how <= 4) RkFrameRotate(f, &z, turns[how], rkCOMBINEPOSTCONCAT);
            if (how >= 5) RkFrameScale(f, how == 5 ? &flip : &zoom, rkCOMBINEPOSTCONCAT);
        });
    };
    // how: 0 worked out, 1 kept only, 2 set up every time.
    auto run = [&](unsigned seed, int how) {
        RkIm3DRectsByAxis(how != 2 ? TRUE : FALSE);
        RkIm3DSpansWorkedOut(how == 0 ? TRUE : FALSE);
        std::vector<uint64_t> seen;
        std::mt19937 rng(seed);
        zeroRasters(scene);
        camera(seed % 7);
        EXPECT_TRUE(scene.begin());
        auto state = [](RkRenderState s, intptr_t value) { RkRenderStateSet(s, reinterpret_cast<void*>(value)); };
        state(rkRENDERSTATETEXTURERASTER, reinterpret_cast<intptr_t>(t));
        state(rkRENDERSTATESRCBLEND, rkBLENDSRCALPHA);
        state(rkRENDERSTATEDESTBLEND, rkBLENDINVSRCALPHA);
        const std::vector<RkIm3DVertex>& strip = seed % 3 == 2 ? five : four;
        const float scale = scales[seed % 7];
        float x = 100.0f, y = 80.0f;
        for (int step = 0; step < 150; ++step) {
            if (step == 0 || rng() % 16 == 0) {
                state(rkRENDERSTATEZTESTENABLE, rng() % 3 == 0);
                state(rkRENDERSTATEZWRITEENABLE, rng() % 4 != 0);
                state(rkRENDERSTATETEXTUREFILTER, rng() % 4 ? rkFILTERNEAREST : rkFILTERLINEAR);
            }
            // Near the last place, or a place of any kind, on each axis.
            auto place = [&](float last) {
                static const float moves[] = {1.0f, 0.5f, 0.0625f, 0.37f};
                return rng() % 3 ? last + float(int(rng() % 9) - 4) * moves[rng() % 4] : places[rng() % 20];
            };
            x = place(std::isfinite(x) && std::fabs(x) < 1000.0f ? x : 100.0f);
            y = place(std::isfinite(y) && std::fabs(y) < 1000.0f ? y : 80.0f);
            RkMatrix m;
            const RkV3d by{x, y, rng() % 8 ? 0.0f : 40.0f}, size{scale, rng() % 4 ? std::fabs(scale) : 1.5f, 1.0f};
            RkMatrixScale(&m, &size, rkCOMBINEREPLACE);
            RkMatrixTranslate(&m, &by, rkCOMBINEPOSTCONCAT);
            if (rng() % 12 == 0) {
                RkIm3DVertex o[4] = {};
                for (int i = 0; i < 4; ++i)
                    o[i] = RkIm3DVertex{0, 0, rgba(90, 90, 90), 0, 0, 0, i % 2 ? 12.0f : -12.0f, i / 2 ? 12.0f : -12.0f, 0};
                EXPECT_TRUE(RkIm3DDrawStrip(o, 4, &m, 0));
            } else {
                RkIm3DDrawStripInBox(strip.data(), RkInt32(strip.size()), &m, rkIM3D_VERTEXUV, &low, &high);
            }
            rkinternal::writePendingRows(scene.zRaster);
            seen.push_back(hash(RkRasterGetPixels(scene.raster), size_t(scene.raster->stride) * scene.raster->height) ^
                           3 * hash(scene.zRaster->pixels, size_t(scene.zRaster->stride) * scene.zRaster->height));
        }
        RkCameraEndUpdate(scene.camera);
        RkIm3DRectsByAxis(TRUE);
        RkIm3DSpansWorkedOut(TRUE);
        return seen;
    };
    for (unsigned seed = 1; seed <= 21; ++seed) {
        const auto setUp = run(seed, 2);
        ASSERT_NO_FATAL_FAILURE(expectSameSteps(run(seed, 1), setUp, seed));
        ASSERT_NO_FATAL_FAILURE(expectSameSteps(run(seed, 0), setUp, seed));
    }
    RkRasterDestroy(t);
    scene.close();
}

#ifdef VANTOR_HAVE_SDL
// Unless headless is asked for, the window opens with graphics memory (the
// kit's start-up), before a frame is drawn or timed.
TEST(DrawDisplay, TheWindowOpensBeforeTheFirstFrame) {
    // Of a process's first frame: ctest runs each case alone; the whole
    // program has shown frames by now.
    if (psp::control::shownFrameCount() != 0) GTEST_SKIP() << "frames were shown before this case";
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    psp::control::setSetting("VANTOR_VIDEO", "");
    auto* vram = static_cast<uint8_t*>(sceGeEdramGetAddr());
    const bool early = backend::videoActiveMode() == "sdl";
    ASSERT_EQ(sceDisplaySetFrameBuf(vram, 512, SCE_DISPLAY_PIXEL_RGBA8888, 0), 0);
    const bool open = backend::videoActiveMode() == "sdl";
    psp::control::clearSettings();
    if (!open) GTEST_SKIP() << "no SDL video driver";
    EXPECT_TRUE(early) << "the window opened with the first frame";
}

TEST(DrawDisplay, ClosingTheWindowRequestsExit) {
    // A window without a display: SDL's off-screen driver.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    psp::control::setSetting("VANTOR_VIDEO", "sdl");
    static int exits = 0;
    const SceUID cb = sceKernelCreateCallback("exit", [](int, int, void*) { return ++exits, 0; }, nullptr);
    ASSERT_GT(cb, 0);
    ASSERT_EQ(sceKernelRegisterExitCallback(cb), 0);
    auto* vram = static_cast<uint8_t*>(sceGeEdramGetAddr());
    ASSERT_EQ(sceDisplaySetFrameBuf(vram, 512, SCE_DISPLAY_PIXEL_RGBA8888, 0), 0);
    const bool open = backend::videoActiveMode() == "sdl";
    if (open) {
        SDL_Event ev{};
        ev.type = SDL_WINDOWEVENT;
        ev.window.event = SDL_WINDOWEVENT_CLOSE;
        ASSERT_EQ(SDL_PushEvent(&ev), 1);
        ASSERT_EQ(sceDisplayWaitVblankStartCB(), 0);  // pumps the window, then runs callbacks
        // The close is an interrupt: the exit request comes from another
        // thread and its callback runs at one of the next waits.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (exits == 0 && std::chrono::steady_clock::now() < deadline)
            ASSERT_EQ(sceDisplayWaitVblankStartCB(), 0);
        EXPECT_EQ(exits, 1);
    }
    sceKernelDeleteCallback(cb);
    psp::control::clearSettings();
    if (!open) GTEST_SKIP() << "no SDL video driver";
}
#endif

}  // namespace
