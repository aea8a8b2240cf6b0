// Particle tanks of the kit: storage, setters and drawing on the frame
// buffer, with the tank's quads checked against the same quads drawn one
// by one as triangles of a geometry, and its batches against its quads
// drawn one at a time.
#include "kit/engine_internal.h"
#include "kit_scene.h"
#include "pspcontrol/control.h"
#include "pspcontrol/control_display.h"
#include "rk/rk.h"
#include "rk/rkptank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Tanks are filled through their attribute locks, rendered, and judged by known pixels or by a
// second drawing of the same quads. The fixture keeps a camera update open from SetUp on; show()
// ends it and returns the displayed frame, so drawing again takes another begin(). The storage
// test uses no fixture, as it draws nothing. The last test skips show() and compares the bytes of
// the colour and depth rasters directly, since equal pictures could hide different depths.
constexpr uint32_t kBlack = 0xFF000000u;

// Red goes in the lowest byte and alpha is fixed at 255, so rgba(0, 255, 0) is 0xFF00FF00.
// Components must lie in 0..255, or they spill into the next channel.
uint32_t rgba(int r, int g, int b) { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | 0xFF000000u; }

// One particle's texture rectangle. Its four floats fill the 16-byte stride the storage test
// expects, so slot<UV4> can write it in place.
struct UV4 {
    float u0, v0, u1, v1;
};

// Engine, rasters and a camera placed like the main camera.
class PTank : public ::testing::Test, protected KitScene {
protected:
    void SetUp() override {
        ASSERT_TRUE(open());
        ASSERT_TRUE(begin());
    }

    // Tests end in either state: the batch test leaves an update open, the other drawing tests
    // have closed theirs in show(). The update is ended here for both, before the scene closes.
    void TearDown() override {
        RkCameraEndUpdate(camera);
        close();
        psp::control::clearSettings();
    }

    psp::control::Frame show() {
        RkCameraEndUpdate(camera);
        EXPECT_TRUE(RkCameraShowRaster(camera, nullptr, rkRASTERFLIPWAITVSYNC));
        return psp::control::shownFrame();
    }
};

// Steps by the stride the lock reported, not by sizeof(T). T must match the attribute locked, and
// i is not checked against the particle count.
template <typename T>
T* slot(const RkPTankLockStruct& r, int i) {
    return reinterpret_cast<T*>(r.data + size_t(i) * r.stride);
}

// A tank of two particles at the given places and colours, both active.
RkAtomic* twoParticles(RkV3d p0, RkV3d p1, RkRGBA c0, RkRGBA c1, float w, float h) {
    RkAtomic* t = RkPTankAtomicCreate(2, 0x88003, 0);
    RkPTankLockStruct r{};
    RkPTankAtomicLock(t, &r, rkPTANKDFLAGPOSITION, rkPTANKLOCKWRITE);
    *slot<RkV3d>(r, 0) = p0;
    *slot<RkV3d>(r, 1) = p1;
    RkPTankAtomicUnlock(t);
    RkPTankAtomicLock(t, &r, rkPTANKDFLAGCOLOR, rkPTANKLOCKWRITE);
    *slot<RkRGBA>(r, 0) = c0;
    *slot<RkRGBA>(r, 1) = c1;
    RkPTankAtomicUnlock(t);
    RkPTankAtomicSetActiveParticlesCount(t, 2);
    const RkV2d size{w, h};
    RkPTankAtomicSetConstantSize(t, &size);
    return t;
}

TEST(PTankStorage, CreationLocksAndSetters) {
    EXPECT_EQ(RkPTankAtomicCreate(-1, 0x88003, 0), nullptr);
    RkAtomic* empty = RkPTankAtomicCreate(0, 0x88003, 0);
    ASSERT_NE(empty, nullptr);
    RkPTankLockStruct r{};
    // Storage exists also for a tank of no particle.
    ASSERT_TRUE(RkPTankAtomicLock(empty, &r, rkPTANKDFLAGPOSITION, rkPTANKLOCKWRITE));
    EXPECT_NE(r.data, nullptr);
    RkPTankAtomicUnlock(empty);
    // The active count is clamped to the capacity: 3 asked of a tank for 0 gives 0, and further
    // down 9 asked of a tank for 5 gives 5.
    RkPTankAtomicSetActiveParticlesCount(empty, 3);
    EXPECT_EQ(RkPTankAtomicGetActiveParticlesCount(empty), 0);
    EXPECT_TRUE(RkPTankAtomicDestroy(empty));

    RkAtomic* t = RkPTankAtomicCreate(5, 0x8083, 0);
    ASSERT_TRUE(RkPTankAtomicIsPTank(t));
    struct Case {
        RkUInt32 flag;
        RkInt32 stride;
    } cases[] = {{rkPTANKDFLAGPOSITION, 12}, {rkPTANKDFLAGCOLOR, 4}, {rkPTANKDFLAGVTX2TEXCOORDS, 16}};
    // Each expected stride is the size of one element: three floats, four bytes, four floats. An
    // attribute therefore lies packed, with no other data between its elements.
    for (const Case& c : cases) {
        RkPTankLockStruct first{}, second{};
        ASSERT_TRUE(RkPTankAtomicLock(t, &first, c.flag, rkPTANKLOCKWRITE)) << c.flag;
        // Locks overlap; the storage never moves.
        ASSERT_TRUE(RkPTankAtomicLock(t, &second, c.flag, rkPTANKLOCKREAD));
        // The depth counts locks, not attributes, so the same attribute locked twice needs two
        // unlocks to come back to 0.
        EXPECT_EQ(RkPTankAtomicGetLockDepth(t), 2);
        EXPECT_EQ(first.data, second.data);
        EXPECT_EQ(first.stride, c.stride);
        RkPTankAtomicUnlock(t);
        RkPTankAtomicUnlock(t);
    }
    EXPECT_EQ(RkPTankAtomicGetLockDepth(t), 0);
    ASSERT_TRUE(RkPTankAtomicLock(t, &r, rkPTANKDFLAGCOLOR, rkPTANKLOCKREAD));
    for (int i = 0; i < 5; ++i) {
        const RkRGBA c = *slot<RkRGBA>(r, i);
        // The sum reaches 1020 only if each of the four channels is 255, so one comparison proves
        // that new particles are opaque white.
        EXPECT_EQ(c.red + c.green + c.blue + c.alpha, 4 * 255);
    }
    RkPTankAtomicUnlock(t);
    ASSERT_TRUE(RkPTankAtomicLock(t, &r, rkPTANKDFLAGVTX2TEXCOORDS, rkPTANKLOCKREAD));
    // The last particle is looked at, which shows that the default rectangle is filled in up to
    // the end of the storage.
    EXPECT_EQ(slot<UV4>(r, 4)->u1, 1.0f);
    EXPECT_EQ(slot<UV4>(r, 4)->v0, 0.0f);
    RkPTankAtomicUnlock(t);
    RkPTankAtomicSetActiveParticlesCount(t, 9);
    EXPECT_EQ(RkPTankAtomicGetActiveParticlesCount(t), 5);
    const RkV2d size{3.0f, 4.0f};
    RkPTankAtomicSetConstantSize(t, &size);
    EXPECT_EQ(RkPTankAtomicGetConstantSize(t)->y, 4.0f);
    EXPECT_NE(RkPTankAtomicGetMaterial(t), nullptr);
    EXPECT_TRUE(RkMatrixIsIdentity(RkPTankAtomicGetConstantMatrix(t), 0.0f));
    EXPECT_TRUE(RkPTankAtomicDestroy(t));

    // Without colour data a colour lock is refused with no data.
    RkAtomic* bare = RkPTankAtomicCreate(2, rkPTANKDFLAGPOSITION, 0);
    EXPECT_FALSE(RkPTankAtomicLock(bare, &r, rkPTANKDFLAGCOLOR, rkPTANKLOCKWRITE));
    // r still held the pointer of the earlier successful lock, so null here proves that a refused
    // lock clears the data pointer.
    EXPECT_EQ(r.data, nullptr);
    RkPTankAtomicDestroy(bare);
    // Other atomics are not tanks.
    RkAtomic* plain = RkAtomicCreate();
    EXPECT_FALSE(RkPTankAtomicIsPTank(plain));
    EXPECT_FALSE(RkPTankAtomicLock(plain, &r, rkPTANKDFLAGPOSITION, rkPTANKLOCKREAD));
    EXPECT_FALSE(RkPTankAtomicDestroy(plain));
    RkAtomicDestroy(plain);
}

TEST_F(PTank, QuadsAreCentredSizedAndTurned) {
    RkAtomic* t = twoParticles(RkV3d{100.0f, 50.0f, 0.0f}, RkV3d{300.0f, 50.0f, 0.0f}, RkRGBA{255, 255, 255, 255},
                               RkRGBA{0, 255, 0, 255}, 8.0f, 4.0f);
    RkPTankAtomicSetVertexAlpha(t, TRUE);
    ASSERT_TRUE(RkAtomicRender(t));
    psp::control::Frame f = show();
    // Particle 0: columns 96..103, world y 48..51 -> rows 220..223, white.
    EXPECT_EQ(f.at(96, 220), rgba(255, 255, 255));
    EXPECT_EQ(f.at(103, 223), rgba(255, 255, 255));
    EXPECT_EQ(f.at(95, 222), kBlack);
    EXPECT_EQ(f.at(104, 222), kBlack);
    EXPECT_EQ(f.at(100, 219), kBlack);
    EXPECT_EQ(f.at(100, 224), kBlack);
    EXPECT_EQ(f.at(300, 222), rgba(0, 255, 0));

    // A quarter turn, by the 2D rotation or by the matrix: 4 wide, 8 high.
    for (bool byMatrix : {false, true}) {
        ASSERT_TRUE(begin());
        if (byMatrix) {
            const RkV3d zAxis{0, 0, 1};
            // This angle is in degrees, while the constant rotation below takes radians; both
            // passes ask for the same quarter turn.
            RkMatrixRotate(RkPTankAtomicGetConstantMatrix(t), &zAxis, 90.0f, rkCOMBINEREPLACE);
            RkMatrixUpdate(RkPTankAtomicGetConstantMatrix(t));
            // The first pass left a quarter turn in the constant rotation. Unless it is reset, the
            // two turns would add up to a half turn and give the 8 by 4 quad again.
            RkPTankAtomicSetConstantRotate(t, 0.0f);
        } else {
            RkPTankAtomicSetConstantRotate(t, float(M_PI / 2));
        }
        ASSERT_TRUE(RkAtomicRender(t));
        f = show();
        // The turned quad spans x 98 to 102 and world y 46 to 54 around (100, 50). With 272 rows
        // counted from the top, that is columns 98..101 and rows 218..225.
        EXPECT_EQ(f.at(98, 218), rgba(255, 255, 255)) << byMatrix;
        EXPECT_EQ(f.at(101, 225), rgba(255, 255, 255)) << byMatrix;
        EXPECT_EQ(f.at(97, 222), kBlack) << byMatrix;
        EXPECT_EQ(f.at(102, 222), kBlack) << byMatrix;
        EXPECT_EQ(f.at(100, 216), kBlack) << byMatrix;
    }
    EXPECT_EQ(RkAtomicRender(t), nullptr);  // no update in progress
    RkPTankAtomicDestroy(t);
}

TEST_F(PTank, VertexAlphaSwitchesBlending) {
    RkAtomic* t = twoParticles(RkV3d{20.0f, 20.0f, 0.0f}, RkV3d{20.0f, 20.0f, 0.0f}, RkRGBA{200, 0, 0, 255},
                               RkRGBA{0, 0, 200, 128}, 4.0f, 4.0f);
    // Both quads lie at the same place and depth. With the depth test off, the second one is drawn
    // over the first however equal depths would compare.
    RkRenderStateSet(rkRENDERSTATEZTESTENABLE, reinterpret_cast<void*>(intptr_t(FALSE)));
    RkPTankAtomicSetVertexAlpha(t, FALSE);
    ASSERT_TRUE(RkAtomicRender(t));
    psp::control::Frame f = show();
    // Without vertex alpha the second particle's alpha of 128 is ignored and its blue replaces the
    // red. World y 18 to 22 covers rows 250..253, so row 251 is inside.
    EXPECT_EQ(f.at(20, 251), rgba(0, 0, 200));
    ASSERT_TRUE(begin());
    RkPTankAtomicSetVertexAlpha(t, TRUE);
    ASSERT_TRUE(RkAtomicRender(t));
    f = show();
    const uint32_t p = f.at(20, 251);
    // Blending gives blue 200 * 128 / 255, about 100.4, and leaves red 200 * 127 / 255, about
    // 99.6. The tolerance of 2 allows for rounding.
    EXPECT_NEAR(int(p & 0xFF), 100, 2);
    EXPECT_NEAR(int((p >> 16) & 0xFF), 100, 2);
    RkRenderStateSet(rkRENDERSTATEZTESTENABLE, reinterpret_cast<void*>(intptr_t(TRUE)));
    RkPTankAtomicDestroy(t);
}

// Random particles drawn by the tank and, from the same numbers, as a
// geometry of two triangles per quad through the atomic's triangle path:
// the frames must be identical.
struct Scene {
    // The comparison geometry uses four vertices a particle with 16-bit indices, so a scene can
    // hold at most 16384 particles; 400 particles need 1600 vertices.
    int count;
    bool textured;
    bool perParticleUV;
    int filter;
    float width, height;
};

class PTankDifferential : public PTank, public ::testing::WithParamInterface<Scene> {};

TEST_P(PTankDifferential, TankEqualsTrianglesOneByOne) {
    const Scene sc = GetParam();
    // The seed depends only on the count, so the three scenes of 200 particles share positions and
    // colours and differ in size, texture coordinates and filter.
    std::mt19937 rng(1234u + unsigned(sc.count));
    std::uniform_real_distribution<float> px(-10.0f, 490.0f), py(-10.0f, 282.0f), pz(-30.0f, 30.0f);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const int n = sc.count;
    std::vector<RkV3d> pos(static_cast<size_t>(n));
    std::vector<RkRGBA> col(static_cast<size_t>(n));
    std::vector<UV4> uv(static_cast<size_t>(n));
    // Positions reach 10 pixels past each edge of the 480 x 272 screen, so some quads are cut off.
    // Particles 1, 5, 9 and so on get half a pixel added to a whole x; 3, 7, 11 stay on whole
    // pixels.
    for (int i = 0; i < n; ++i) {
        // Half the particles on whole or half pixels, the others anywhere.
        pos[size_t(i)] = i % 2 ? RkV3d{std::floor(px(rng)) + 0.5f * (i % 4 == 1), std::floor(py(rng)), 0.0f}
                               : RkV3d{px(rng), py(rng), pz(rng)};
        col[size_t(i)] = RkRGBA{RkUInt8(byte(rng)), RkUInt8(byte(rng)), RkUInt8(byte(rng)), RkUInt8(i % 3 ? 255 : byte(rng))};
        // A start below 0.5 plus a width of 0.5 keeps each rectangle inside the texture.
        const float u0 = unit(rng) * 0.5f, v0 = unit(rng) * 0.5f;
        uv[size_t(i)] = UV4{u0, v0, u0 + 0.5f, v0 + 0.5f};
    }
    RkRaster* texRaster = RkRasterCreate(4, 4, 32, rkRASTERTYPETEXTURE);
    // The texel at x 3, y 0 gets alpha 0x80 and the others stay opaque, so texture alpha takes
    // part in the blend. The stride counts bytes, hence the cast after the row is found.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<uint32_t*>(texRaster->pixels + size_t(y) * texRaster->stride)[x] =
                rgba(60 * x + 20, 60 * y + 20, 255 - 50 * x) & (x == 3 && y == 0 ? 0x80FFFFFFu : 0xFFFFFFFFu);
    RkTexture* texture = RkTextureCreate(texRaster);
    RkTextureSetFilterMode(texture, RkTextureFilterMode(sc.filter));
    // Neither white nor opaque, so a path that failed to apply the material colour would give a
    // different frame.
    const RkRGBA materialColor{255, 200, 255, 230};

    // The tank.
    RkAtomic* t = RkPTankAtomicCreate(n, sc.perParticleUV ? 0x8083 : 0x88003, 0);
    RkPTankLockStruct r{};
    RkPTankAtomicLock(t, &r, rkPTANKDFLAGPOSITION, rkPTANKLOCKWRITE);
    for (int i = 0; i < n; ++i) *slot<RkV3d>(r, i) = pos[size_t(i)];
    RkPTankAtomicLock(t, &r, rkPTANKDFLAGCOLOR, rkPTANKLOCKWRITE);
    for (int i = 0; i < n; ++i) *slot<RkRGBA>(r, i) = col[size_t(i)];
    if (sc.perParticleUV) {
        RkPTankAtomicLock(t, &r, rkPTANKDFLAGVTX2TEXCOORDS, rkPTANKLOCKWRITE);
        for (int i = 0; i < n; ++i) *slot<UV4>(r, i) = uv[size_t(i)];
    } else {
        // A tank without coordinates of its own is expected to show the whole texture on each
        // quad, so the geometry's copy is given the same full rectangle.
        for (UV4& u : uv) u = UV4{0.0f, 0.0f, 1.0f, 1.0f};
    }
    RkPTankAtomicSetActiveParticlesCount(t, n);
    const RkV2d size{sc.width, sc.height};
    RkPTankAtomicSetConstantSize(t, &size);
    RkPTankAtomicSetVertexAlpha(t, TRUE);
    RkMaterial* tankMaterial = RkPTankAtomicGetMaterial(t);
    RkMaterialSetColor(tankMaterial, &materialColor);
    if (sc.textured) RkMaterialSetTexture(tankMaterial, texture);
    ASSERT_TRUE(RkAtomicRender(t));
    const psp::control::Frame tankFrame = show();

    // The same quads as triangles (a, b, c) (a, c, d) of one geometry.
    RkGeometry* g = RkGeometryCreate(4 * n, 2 * n, 0x6f);
    RkMaterial* m = RkMaterialCreate();
    RkMaterialSetColor(m, &materialColor);
    if (sc.textured) RkMaterialSetTexture(m, texture);
    RkV3d* v = RkMorphTargetGetVertices(RkGeometryGetMorphTarget(g, 0));
    RkTexCoords* tc = RkGeometryGetVertexTexCoords(g, 1);
    RkRGBA* pre = RkGeometryGetPreLightColors(g);
    RkTriangle* tri = RkGeometryGetTriangles(g);
    const float hw = sc.width * 0.5f, hh = sc.height * 0.5f;
    for (int i = 0; i < n; ++i) {
        const RkV3d& p = pos[size_t(i)];
        const UV4& u = uv[size_t(i)];
        // Corners run top left, bottom left, bottom right, top right, with v0 at the top because
        // world y grows upwards. A 16 x 16 quad at (100, 50) starts at (92, 58), then (92, 42),
        // (108, 42) and (108, 58).
        const float corner[4][4] = {{-hw, hh, u.u0, u.v0}, {-hw, -hh, u.u0, u.v1}, {hw, -hh, u.u1, u.v1},
                                    {hw, hh, u.u1, u.v0}};
        for (int k = 0; k < 4; ++k) {
            v[4 * i + k] = RkV3d{p.x + corner[k][0], p.y + corner[k][1], p.z + 0.0f};
            tc[4 * i + k] = RkTexCoords{corner[k][2], corner[k][3]};
            pre[4 * i + k] = col[size_t(i)];
        }
        const RkUInt16 b = RkUInt16(4 * i);
        RkGeometryTriangleSetVertexIndices(g, &tri[2 * i], b, RkUInt16(b + 1), RkUInt16(b + 2));
        RkGeometryTriangleSetVertexIndices(g, &tri[2 * i + 1], b, RkUInt16(b + 2), RkUInt16(b + 3));
        RkGeometryTriangleSetMaterial(g, &tri[2 * i], m);
        RkGeometryTriangleSetMaterial(g, &tri[2 * i + 1], m);
    }
    RkGeometryUnlock(g);
    RkAtomic* a = RkAtomicCreate();
    RkAtomicSetGeometry(a, g, 0);
    ASSERT_TRUE(begin());
    ASSERT_TRUE(RkAtomicRender(a));
    const psp::control::Frame plainFrame = show();

    // Counts pixels that are not black, as two empty frames would also be equal.
    int drawn = 0;
    for (int y = 0; y < 272; ++y)
        for (int x = 0; x < 480; ++x) {
            ASSERT_EQ(tankFrame.at(x, y), plainFrame.at(x, y)) << x << "," << y;
            drawn += tankFrame.at(x, y) != kBlack;
        }
    EXPECT_GT(drawn, 0);
    RkAtomicDestroy(a);
    RkGeometryDestroy(g);
    RkMaterialDestroy(m);
    RkPTankAtomicDestroy(t);
    RkTextureDestroy(texture);
}

// The fields are count, textured, perParticleUV, filter, width and height. Untextured quads of
// whole and fractional sizes come first, then the full texture on each quad, then a rectangle per
// particle under both filter values.
INSTANTIATE_TEST_SUITE_P(Scenes, PTankDifferential,
                         ::testing::Values(Scene{400, false, false, 1, 1.0f, 1.0f},
                                           Scene{300, false, false, 1, 7.5f, 3.25f},
                                           Scene{200, true, false, 1, 16.0f, 16.0f},
                                           Scene{200, true, true, 1, 12.0f, 9.0f},
                                           Scene{200, true, true, 2, 10.5f, 6.0f}));

// Random tanks drawn with their corners 8, 4 and 1 at a time and one quad
// at a time (each corner transformed alone, each quad through its own
// set-up): every colour and depth bit equal. Counts across the group
// sizes, every data layout and a constant colour, points, sub-pixel, large
// and fractional quads, positions on whole, half, 1/16 and 1/32 pixels and
// outside the guard band, turned and matrix-transformed, depth from the
// camera under both projections, textures, both blends of vertex alpha,
// additive, depth test and write off, culling; then textured quads turned
// a quarter round and wider or taller than the guard band.
TEST_F(PTank, BatchesDrawAsTheirQuadsOneByOne) {
    RkRaster* texRaster = RkRasterCreate(8, 4, 32, rkRASTERTYPETEXTURE);
    std::mt19937 rng(77);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            reinterpret_cast<uint32_t*>(texRaster->pixels + size_t(y) * texRaster->stride)[x] = rng();
    RkTexture* texture = RkTextureCreate(texRaster);
    const int counts[] = {1, 255, 256, 257, 700, 1100, 3};
    const int lanes[] = {0, 1, 4, 8};  // 0: the reference
    struct Special {
        float width, height, turn;
    } const specials[] = {{6, 3, 1.5707963f}, {9000, 2, 0}, {2, 9000, 0}, {9000, 9000, 0}};
    // Seeds 0 to 41 mix the settings through different remainders; seeds 42 to 45 take the four
    // special shapes in order, the turned one with 257 particles and the oversized ones with 3.
    for (unsigned seed = 0; seed < 46; ++seed) {
        // Reseeding here makes each case independent of the ones before it, so a reported seed is
        // enough to reproduce its particles.
        rng.seed(seed);
        const Special* special = seed >= 42 ? &specials[seed - 42] : nullptr;
        const int n = special ? (special->turn != 0 ? 257 : 3) : counts[seed % 7];
        const unsigned flags = seed % 4 == 0   ? 0x8083u
                               : seed % 4 == 1 ? 0x88003u
                               : seed % 4 == 2 ? 0x8003u
                                               : 0x8001u;
        RkAtomic* t = RkPTankAtomicCreate(n, flags, 0);
        std::uniform_real_distribution<float> px(-20.0f, 500.0f), py(-20.0f, 292.0f), unit(0.0f, 1.0f);
        // A parallel projection: w stays 1 where the depth changes.
        const bool parallel = seed % 5 == 2;
        RkPTankLockStruct r{};
        RkPTankAtomicLock(t, &r, rkPTANKDFLAGPOSITION, rkPTANKLOCKWRITE);
        for (int i = 0; i < n; ++i) {
            // Some behind the camera, some in front of the near plane.
            const float z = seed % 5 == 3 || parallel ? unit(rng) * 400.0f - 100.0f : 0.0f;
            const float x = std::floor(px(rng)), y = std::floor(py(rng));
            RkV3d& p = *slot<RkV3d>(r, i);
            switch (i % 6) {
            case 0: p = RkV3d{px(rng), py(rng), z}; break;
            case 1: p = RkV3d{x + 0.5f, y, z}; break;
            case 2: p = RkV3d{x, y + 0.5f, z}; break;
            case 3: p = RkV3d{x + float(rng() % 16) / 16.0f, y + float(rng() % 16) / 16.0f, z}; break;
            case 4: p = RkV3d{x + float(rng() % 32) / 32.0f, y + float(rng() % 32) / 32.0f, z}; break;
            // Remainders 5 and 11 of 30 both have remainder 5 of 6, so they arrive here: one
            // particle in thirty has its x multiplied by 40 and another its y. An x of 300 becomes
            // 12000; the rest sit on whole pixels.
            default: p = RkV3d{i % 30 == 5 ? x * 40.0f : x, i % 30 == 11 ? y * 40.0f : y, z}; break;  // a few far out
            }
        }
        // The lock doubles as the test for the attribute: a layout without colours refuses it and
        // the filling is skipped. Every fifth particle is made opaque, the others take any alpha.
        if (RkPTankAtomicLock(t, &r, rkPTANKDFLAGCOLOR, rkPTANKLOCKWRITE))
            for (int i = 0; i < n; ++i) *slot<uint32_t>(r, i) = i % 5 ? uint32_t(rng()) : uint32_t(rng()) | 0xFF000000u;
        const RkRGBA constant{200, 100, 50, RkUInt8(seed % 2 ? 255 : 140)};
        RkPTankAtomicSetConstantColor(t, &constant);
        if (RkPTankAtomicLock(t, &r, rkPTANKDFLAGVTX2TEXCOORDS, rkPTANKLOCKWRITE))
            for (int i = 0; i < n; ++i) {
                // u starts between -0.5 and 1.5, so many rectangles leave the texture. Every ninth
                // particle has equal v at top and bottom.
                const float u0 = unit(rng) * 2.0f - 0.5f, v0 = unit(rng);
                *slot<UV4>(r, i) = UV4{u0, v0, u0 + unit(rng), v0 + (i % 9 ? 0.25f : 0.0f)};
            }
        RkPTankAtomicSetActiveParticlesCount(t, n);
        const float sizes[][2] = {{1, 1}, {1, 1}, {2, 3}, {0.5f, 0.75f}, {7.5f, 3.25f}, {16, 16}, {0.0625f, 1}};
        // The height's index moves on by one every seven seeds, so widths and heights pair up
        // differently. Seed 9 takes width entry 2 and height entry 3, a quad of 2 by 0.75.
        const RkV2d size = special ? RkV2d{special->width, special->height}
                                   : RkV2d{sizes[seed % 7][0], sizes[(seed / 7 + seed) % 7][1]};
        RkPTankAtomicSetConstantSize(t, &size);
        // The last rotation set wins. Seed 36 first gets a random angle here and then the half
        // turn below; a special's own angle replaces both.
        if (seed % 5 == 1) RkPTankAtomicSetConstantRotate(t, unit(rng) * 6.0f);
        // Turned a half or a quarter round: still aligned.
        if (seed % 11 == 3 || seed % 11 == 9) RkPTankAtomicSetConstantRotate(t, seed % 11 == 3 ? 3.14159265f : 1.5707963f);
        if (special) RkPTankAtomicSetConstantRotate(t, special->turn);
        if (seed % 7 == 3 || (parallel && seed % 3 == 2)) {
            // Tilted about x only, the quads stay aligned under the parallel projection.
            RkMatrix* m = RkPTankAtomicGetConstantMatrix(t);
            const RkV3d axis = parallel ? RkV3d{1.0f, 0.0f, 0.0f} : RkV3d{0.3f, 0.2f, 1.0f}, scale{1.5f, 0.75f, 1.0f};
            // The turn replaces the matrix and the scale is applied after it. With unequal factors
            // this shears quads turned about the tilted axis, so they are no longer rectangles.
            RkMatrixRotate(m, &axis, 25.0f, rkCOMBINEREPLACE);
            RkMatrixScale(m, &scale, rkCOMBINEPOSTCONCAT);
        }
        RkPTankAtomicSetVertexAlpha(t, seed % 6 != 5);
        const RkRGBA materialColor = seed % 3 == 1 ? RkRGBA{255, 255, 255, 255}
                                                   : RkRGBA{255, 220, 200, RkUInt8(seed % 2 ? 255 : 180)};
        RkMaterialSetColor(RkPTankAtomicGetMaterial(t), &materialColor);
        // Specials are textured whatever their remainders: seeds 42 and 45 would otherwise fail
        // the second condition.
        if (special || (seed % 4 != 1 && seed % 3 != 0)) {
            RkMaterialSetTexture(RkPTankAtomicGetMaterial(t), texture);
            RkTextureSetFilterMode(texture, seed % 8 < 4 ? rkFILTERNEAREST : rkFILTERLINEAR);
        }
        // These states are set on the engine, not on the tank. They hold for all four drawings and
        // are put back after them, before the next seed.
        auto set = [](RkRenderState state, intptr_t value) { RkRenderStateSet(state, reinterpret_cast<void*>(value)); };
        set(rkRENDERSTATEDESTBLEND, seed % 9 == 4 ? rkBLENDONE : seed % 13 == 6 ? rkBLENDSRCCOLOR : rkBLENDINVSRCALPHA);
        set(rkRENDERSTATEZTESTENABLE, seed % 10 != 7);
        set(rkRENDERSTATEZWRITEENABLE, seed % 11 != 8);
        set(rkRENDERSTATECULLMODE, seed % 8 == 6 ? rkCULLMODECULLBACK : seed % 8 == 7 ? rkCULLMODECULLFRONT : rkCULLMODECULLNONE);
        const RkV2d window{240.0f, 136.0f};
        if (parallel) {
            RkCameraSetProjection(camera, rkPARALLEL);
            RkCameraSetViewWindow(camera, &window);
        }
        std::vector<uint8_t> frames[4], depths[4];
        for (int w = 0; w < 4; ++w) {
            // An update is open on arrival, from SetUp or from the end of the previous pass. It is
            // closed so that begin() opens one with the projection and window chosen above.
            RkCameraEndUpdate(camera);
            ASSERT_TRUE(begin({10, 20, 30, 40}));
            // The setting takes no tank or camera and so applies to whatever is drawn next; it
            // goes back to 8 after the two renders.
            rkinternal::setTankLanes(lanes[w]);
            ASSERT_TRUE(RkAtomicRender(t));
            ASSERT_TRUE(RkAtomicRender(t));  // over its own depths
            rkinternal::setTankLanes(8);
            RkCameraEndUpdate(camera);
            // Depth rows can hold a value not yet written to memory, so they are written out
            // before the raw bytes are copied.
            rkinternal::writePendingRows(zRaster);
            const RkUInt8* pixels = RkRasterGetPixels(raster);
            // The rasters are reused by the next pass, so their contents are copied, whole rows at
            // their byte stride.
            frames[w].assign(pixels, pixels + size_t(raster->stride) * raster->height);
            depths[w].assign(zRaster->pixels, zRaster->pixels + size_t(zRaster->stride) * zRaster->height);
            // Reopened so that the next pass, the next seed and TearDown all find an update to
            // end.
            ASSERT_TRUE(RkCameraBeginUpdate(camera));
        }
        set(rkRENDERSTATEDESTBLEND, rkBLENDINVSRCALPHA);
        set(rkRENDERSTATEZTESTENABLE, TRUE);
        set(rkRENDERSTATEZWRITEENABLE, TRUE);
        set(rkRENDERSTATECULLMODE, rkCULLMODECULLNONE);
        if (parallel) {
            const RkV2d perspectiveWindow{1.0f, 0.56666666f};
            RkCameraSetProjection(camera, rkPERSPECTIVE);
            RkCameraSetViewWindow(camera, &perspectiveWindow);
        }
        // Pass 0 is the reference for the other three. Comparing inside ASSERT_TRUE keeps the
        // buffers out of a failure message, which names the seed and the lanes instead.
        for (int w = 1; w < 4; ++w) {
            ASSERT_TRUE(frames[w] == frames[0]) << "colour, seed " << seed << ", lanes " << lanes[w];
            ASSERT_TRUE(depths[w] == depths[0]) << "depth, seed " << seed << ", lanes " << lanes[w];
        }
        RkPTankAtomicDestroy(t);
    }
    RkTextureDestroy(texture);
}

}  // namespace
