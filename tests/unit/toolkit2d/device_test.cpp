// Device, metric, layer depth, flatness and the transform stack.
#include "tk2d_test.h"

#include <random>

using namespace tk2d;

using namespace tk2dtest;

namespace {

// The tests drive the device state and the transform stack, then check the reported vectors,
// matrices, globals or frame buffer pixels against values worked out by hand. They start from the
// fixture's camera and a mapping of 480 by 272 units onto as many pixels, with layer depth 1 and
// flatness 0.5. That state is global, so each step within a test builds on the calls before it.
// Pixel checks follow one path: clear, fill between begin and end, then read. The last test
// instead replays one seeded random sequence twice and compares the matrices of both runs.
bool near(RkV2d v, float x, float y, float eps = 1e-4f) {
    return std::fabs(v.x - x) <= eps && std::fabs(v.y - y) <= eps;
}

RkRGBA red = {255, 0, 0, 255};

// Makes a path for this one fill and destroys it again; the brush stays with the caller. For
// pixels to be read back, call it between begin and end.
void fillRect(float x, float y, float w, float h, Tk2dBrush* brush) {
    Tk2dPath* path = Tk2dPathCreate();
    Tk2dPathRect(path, x, y, w, h);
    Tk2dPathFill(path, brush);
    Tk2dPathDestroy(path);
}

}  // namespace

TEST_F(Tk2dTest, StepIsOnePixelAfterScreenMetric) {
    RkV2d xs, ys, origin;
    ASSERT_TRUE(Tk2dDeviceGetStep(&xs, &ys, &origin));
    EXPECT_TRUE(near(xs, 1, 0)) << xs.x << "," << xs.y;
    EXPECT_TRUE(near(ys, 0, 1)) << ys.x << "," << ys.y;
    EXPECT_TRUE(near(origin, 0, 0)) << origin.x << "," << origin.y;

    // Measured in the current 2D space.
    Tk2dCTMPush();
    // Calls nearer the drawing act first, so x maps to 10 + 2x and y to 20 + 4y. One pixel is then
    // 1/2 by 1/4 unit, and screen (0, 0) comes from x = -10/2 = -5 and y = -20/4 = -5.
    Tk2dCTMTranslate(10, 20);
    Tk2dCTMScale(2, 4);
    ASSERT_TRUE(Tk2dDeviceGetStep(&xs, &ys, &origin));
    EXPECT_TRUE(near(xs, 0.5f, 0));
    EXPECT_TRUE(near(ys, 0, 0.25f));
    EXPECT_TRUE(near(origin, -5, -5));

    // A space scaled flat has no step: zeros, not stale values.
    Tk2dCTMScale(0, 0);
    // The vectors still hold the previous answer here, so the zeros below prove that a failing
    // call writes its outputs too.
    EXPECT_FALSE(Tk2dDeviceGetStep(&xs, &ys, &origin));
    EXPECT_TRUE(near(xs, 0, 0));
    EXPECT_TRUE(near(ys, 0, 0));
    EXPECT_TRUE(near(origin, 0, 0));
    Tk2dCTMPop();
}

TEST_F(Tk2dTest, MetricWithOffsetAndScale) {
    // (100, 50)-(340, 186) onto the screen: one unit is two pixels.
    ASSERT_TRUE(Tk2dDeviceSetMetric(100, 50, 240, 136));
    RkV2d xs, ys, origin;
    Tk2dDeviceGetStep(&xs, &ys, &origin);
    EXPECT_TRUE(near(xs, 0.5f, 0));
    EXPECT_TRUE(near(ys, 0, 0.5f));
    EXPECT_TRUE(near(origin, 100, 50));
    Tk2dBrush* brush = Tk2dBrushCreate();
    // The same colour at all four corners leaves nothing to interpolate, so the pixels can be
    // compared exactly.
    Tk2dBrushSetRGBA(brush, &red, &red, &red, &red);
    Tk2dDeviceSetLayerDepth(240);
    clear();
    begin();
    // The 240 by 136 units cover 480 by 272 pixels, so this one-unit square fills pixels 0 and 1
    // on both axes and must stop before pixel 2.
    fillRect(100, 50, 1, 1, brush);
    end();
    EXPECT_TRUE(sameRGBA(pixel(0, 0), red));
    EXPECT_TRUE(sameRGBA(pixel(1, 1), red));
    EXPECT_EQ(pixel(2, 0).red, 0);
    EXPECT_EQ(pixel(0, 2).red, 0);
    Tk2dBrushDestroy(brush);
}

// Fills the first and the last pixel of the screen and checks that their inner neighbours stay
// black, so a shift or growth of one pixel shows at either end. The result must not depend on the
// projection or the layer depth.
TEST_F(Tk2dTest, CornersLandOnCornerPixelsAtAnyDepth) {
    struct Case {
        RkCameraProjection projection;
        float depth;
    };
    const Case cases[] = {{rkPERSPECTIVE, 1}, {rkPERSPECTIVE, 240}, {rkPERSPECTIVE, 1000},
                          {rkPARALLEL, 1},    {rkPARALLEL, 240},    {rkPARALLEL, 1000}};
    Tk2dBrush* brush = Tk2dBrushCreate();
    Tk2dBrushSetRGBA(brush, &red, &red, &red, &red);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "projection " << c.projection << " depth " << c.depth);
        // The projection is changed before the camera is handed to the device again, so the device
        // takes the camera in its new state.
        RkCameraSetProjection(camera, c.projection);
        ASSERT_TRUE(Tk2dDeviceSetCamera(camera));
        ASSERT_TRUE(Tk2dDeviceSetLayerDepth(c.depth));
        clear();
        begin();
        fillRect(0, 0, 1, 1, brush);
        fillRect(479, 271, 1, 1, brush);
        end();
        EXPECT_TRUE(sameRGBA(pixel(0, 0), red));
        EXPECT_TRUE(sameRGBA(pixel(479, 271), red));
        EXPECT_EQ(pixel(1, 0).red, 0);
        EXPECT_EQ(pixel(0, 1).red, 0);
        EXPECT_EQ(pixel(478, 271).red, 0);
        EXPECT_EQ(pixel(479, 270).red, 0);
    }
    Tk2dBrushDestroy(brush);
}

// Setting a camera records its view window as the metric without changing the mapping in use.
// Refused values must leave the earlier camera, depth and flatness as they were.
TEST_F(Tk2dTest, CameraSetsRecordedMetricAndRejectsBadInput) {
    float x, y, w, h;
    Tk2dDeviceGetMetric(&x, &y, &w, &h);
    EXPECT_FLOAT_EQ(w, 480.0f);
    ASSERT_TRUE(Tk2dDeviceSetCamera(camera));
    Tk2dDeviceGetMetric(&x, &y, &w, &h);
    EXPECT_FLOAT_EQ(x, 0.0f);
    // The recorded width is the screen's aspect ratio, 480 / 272 = 1.7647059, against a height of
    // 1.
    EXPECT_NEAR(w, 1.7647059f, 1e-5f);
    EXPECT_FLOAT_EQ(h, 1.0f);
    // The mapping stays in force.
    RkV2d xs;
    // Outputs that are not wanted may be null. The step is still one unit per pixel, although the
    // recorded metric now says 1.76 by 1.
    Tk2dDeviceGetStep(&xs, nullptr, nullptr);
    EXPECT_TRUE(near(xs, 1, 0));

    RkCamera* square = extraCamera(rkPERSPECTIVE);
    RkV2d window = {1.0f, 1.0f};
    RkCameraSetViewWindow(square, &window);
    ASSERT_TRUE(Tk2dDeviceSetCamera(square));
    Tk2dDeviceGetMetric(&x, &y, &w, &h);
    EXPECT_FLOAT_EQ(w, 1.0f);
    EXPECT_FLOAT_EQ(h, 1.0f);

    // A camera without a raster is refused, and the square camera set before it stays current.
    RkCamera* noRaster = RkCameraCreate();
    EXPECT_FALSE(Tk2dDeviceSetCamera(noRaster));
    EXPECT_EQ(Tk2dDeviceGetCamera(), square);
    RkCameraDestroy(noRaster);

    EXPECT_FALSE(Tk2dDeviceSetLayerDepth(0));
    EXPECT_FALSE(Tk2dDeviceSetLayerDepth(-3));
    EXPECT_FLOAT_EQ(tk2dGlobals.layerDepth, 1.0f);
    EXPECT_FALSE(Tk2dDeviceSetFlat(-1));
    EXPECT_FLOAT_EQ(tk2dGlobals.flatness, 0.5f);

    // Null also returns false but, unlike the camera without a raster, it does clear the current
    // camera.
    EXPECT_FALSE(Tk2dDeviceSetCamera(nullptr));
    EXPECT_EQ(Tk2dDeviceGetCamera(), nullptr);
}

namespace {
// The end-of-update callback that camera a had before the test replaced it. Both counting
// callbacks pass on to it, so the update still ends as usual.
RkCameraCallBack kitEndUpdate = nullptr;
int endedA = 0;
int endedB = 0;
RkCamera* endA(RkCamera* c) {
    endedA++;
    return kitEndUpdate(c);
}
RkCamera* endB(RkCamera* c) {
    endedB++;
    return kitEndUpdate(c);
}
}  // namespace

TEST_F(Tk2dTest, EndUpdateHookForwardsToEachCamerasOwnCallback) {
    RkCamera* a = extraCamera(rkPERSPECTIVE);
    RkCamera* b = extraCamera(rkPERSPECTIVE);
    // This must be read before endA is installed; read afterwards it would be endA itself, which
    // would then call itself without end.
    kitEndUpdate = RkCameraGetEndUpdateCallBack(a);
    RkCameraSetEndUpdateCallBack(a, endA);
    RkCameraSetEndUpdateCallBack(b, endB);
    endedA = endedB = 0;

    ASSERT_TRUE(Tk2dDeviceSetCamera(a));
    RkCameraCallBack hook = RkCameraGetEndUpdateCallBack(a);
    EXPECT_NE(hook, endA);
    // Setting the same camera twice must not take the hook for the camera's own callback, or the
    // hook would forward to itself.
    ASSERT_TRUE(Tk2dDeviceSetCamera(a));  // installed once
    ASSERT_TRUE(Tk2dDeviceSetCamera(b));
    // Both cameras carry the same hook function, so it has to tell from the camera it is given
    // whether endA or endB comes next.
    EXPECT_EQ(RkCameraGetEndUpdateCallBack(b), hook);

    ASSERT_NE(RkCameraBeginUpdate(a), nullptr);
    RkCameraEndUpdate(a);
    EXPECT_EQ(RkCameraGetCurrentCamera(), nullptr);
    ASSERT_NE(RkCameraBeginUpdate(b), nullptr);
    RkCameraEndUpdate(b);
    EXPECT_EQ(endedA, 1);
    EXPECT_EQ(endedB, 1);
    // Back on the first camera: still its own callback.
    ASSERT_TRUE(Tk2dDeviceSetCamera(a));
    ASSERT_NE(RkCameraBeginUpdate(a), nullptr);
    RkCameraEndUpdate(a);
    // Only a's count moves, from 1 to 2; a hook that remembered just the camera set last before
    // this would have called endB.
    EXPECT_EQ(endedA, 2);
    EXPECT_EQ(endedB, 1);
}

TEST_F(Tk2dTest, StackDepthAndPops) {
    // The base level is index 0 and 31 pushes reach index 31, so the stack holds 32 levels. A
    // refused push or pop leaves top alone, and the base level can't be popped.
    for (int i = 0; i < 31; i++) ASSERT_TRUE(Tk2dCTMPush()) << i;
    EXPECT_FALSE(Tk2dCTMPush());
    EXPECT_FALSE(_tk2dCTMPush(nullptr));
    EXPECT_EQ(tk2dGlobals.top, 31);
    for (int i = 0; i < 31; i++) ASSERT_TRUE(Tk2dCTMPop()) << i;
    EXPECT_FALSE(Tk2dCTMPop());
    EXPECT_EQ(tk2dGlobals.top, 0);
}

TEST_F(Tk2dTest, StackTransformsActFirstAndPushesCopy) {
    Tk2dCTMTranslate(10, 0);
    Tk2dCTMScale(2, 2);
    RkV3d p = {1, 0, 0};
    // The scale was added last but acts first: 1 * 2 + 10 = 12. The other order would give (1 +
    // 10) * 2 = 22.
    RkV3dTransformPoint(&p, &p, _tk2dCTMGetDirect());
    EXPECT_FLOAT_EQ(p.x, 12.0f);
    EXPECT_FLOAT_EQ(p.y, 0.0f);

    // The inverse takes the steps back: (12 - 10) / 2 = 1.
    RkV2d q = {12, 0};
    RkV2dInvertTransform(&q);
    EXPECT_NEAR(q.x, 1.0f, 1e-6f);
    EXPECT_NEAR(q.y, 0.0f, 1e-6f);

    RkMatrix before = *_tk2dCTMGetDirect();
    ASSERT_TRUE(Tk2dCTMPush());
    // A push copies the top bit for bit, and the pop below must bring the same bits back whatever
    // was done to the pushed level.
    EXPECT_EQ(std::memcmp(_tk2dCTMGetDirect(), &before, sizeof before), 0);
    Tk2dCTMRotate(30);
    Tk2dCTMTranslate(5, 5);
    ASSERT_TRUE(Tk2dCTMPop());
    EXPECT_EQ(std::memcmp(_tk2dCTMGetDirect(), &before, sizeof before), 0);

    // Internal push: matrix acts first, then the previous top.
    RkMatrix* m = RkMatrixCreate();
    RkV3d t = {0, 7, 0};
    RkMatrixTranslate(m, &t, rkCOMBINEREPLACE);
    ASSERT_TRUE(_tk2dCTMPush(m));
    // The point goes through m first, to (1, 7), then through the level below: x = 1 * 2 + 10 = 12
    // and y = 7 * 2 = 14.
    RkV3d r = {1, 0, 0};
    RkV3dTransformPoint(&r, &r, _tk2dCTMGetDirect());
    EXPECT_FLOAT_EQ(r.x, 12.0f);
    EXPECT_FLOAT_EQ(r.y, 14.0f);
    // Set replaces the top with m alone; nothing of the level below is mixed in.
    ASSERT_TRUE(_tk2dCTMSet(m));
    EXPECT_EQ(std::memcmp(_tk2dCTMGetDirect(), m, sizeof *m), 0);
    Tk2dCTMPop();
    Tk2dCTMPop();
    // The base level still holds the translation and scale from the start of the test. With
    // identity below, the pushed product must have m's own right and pos rows.
    Tk2dCTMSetIdentity();
    ASSERT_TRUE(_tk2dCTMPush(m));
    EXPECT_EQ(std::memcmp(&_tk2dCTMGetDirect()->right, &m->right, sizeof(RkV3d)), 0);
    EXPECT_EQ(std::memcmp(&_tk2dCTMGetDirect()->pos, &m->pos, sizeof(RkV3d)), 0);
    Tk2dCTMPop();
    RkMatrixDestroy(m);
}

TEST_F(Tk2dTest, WindingFollowsMirroring) {
    EXPECT_EQ(_tk2dCTMGetWinding(), 0);
    // Negating one axis mirrors the space and turns the winding over, from 0 to 1.
    Tk2dCTMScale(-1, 1);
    EXPECT_EQ(_tk2dCTMGetWinding(), 1);
}

// The tolerance is the square of the flatness measured in current units: 0.5 * 0.5 = 0.25 at
// first, and (0.5 / 2) squared = 0.0625 under a scale of 2. Under the perspective camera a depth
// of 240 leaves it unchanged.
TEST_F(Tk2dTest, ToleranceFollowsFlatnessScaleDepthAndCamera) {
    EXPECT_FLOAT_EQ(_tk2dGetTolerance(), 0.25f);
    Tk2dCTMPush();
    Tk2dCTMScale(2, 2);
    EXPECT_FLOAT_EQ(_tk2dGetTolerance(), 0.0625f);
    Tk2dCTMPop();
    EXPECT_FLOAT_EQ(_tk2dGetTolerance(), 0.25f);
    Tk2dDeviceSetFlat(1.0f);
    EXPECT_FLOAT_EQ(_tk2dGetTolerance(), 1.0f);
    Tk2dDeviceSetFlat(0.5f);
    Tk2dDeviceSetLayerDepth(240);
    EXPECT_NEAR(_tk2dGetTolerance(), 0.25f, 1e-5f);

    // A camera with half the raster keeps the mapping: half a pixel is a unit.
    RkCamera* coarse = extraCamera(rkPERSPECTIVE);
    RkRaster* small = RkRasterCreate(240, 136, 32, rkRASTERTYPECAMERA);
    RkCameraSetRaster(coarse, small);
    ASSERT_TRUE(Tk2dDeviceSetCamera(coarse));
    // With 240 pixels across 480 units a pixel is two units wide, so the flatness of 0.5 pixel is
    // 1 unit, and its square is 1.
    EXPECT_NEAR(_tk2dGetTolerance(), 1.0f, 1e-4f);
    // The camera gets the fixture's raster back before the small one is destroyed, so it never
    // points to a freed raster.
    RkCameraSetRaster(coarse, raster);
    RkRasterDestroy(small);

    // Under a parallel camera the layer depth scales the tolerance.
    RkCamera* flat = extraCamera(rkPARALLEL);
    ASSERT_TRUE(Tk2dDeviceSetCamera(flat));
    ASSERT_TRUE(Tk2dDeviceSetMetric(0, 0, 480, 272));
    Tk2dDeviceSetLayerDepth(1);
    EXPECT_NEAR(_tk2dGetTolerance(), 0.25f, 1e-5f);
    Tk2dDeviceSetLayerDepth(2);
    // Doubling the depth doubles the length: (0.5 * 2) squared = 1.
    EXPECT_NEAR(_tk2dGetTolerance(), 1.0f, 1e-5f);
}

TEST_F(Tk2dTest, ClipPathAndVisibility) {
    Tk2dPath* clip = Tk2dPathCreate();
    // The clip path comes back as a closed outline of the whole screen in current units, here 480
    // by 272.
    ASSERT_TRUE(Tk2dDeviceGetClippath(clip));
    Tk2dBBox box;
    Tk2dPathGetBBox(clip, &box);
    EXPECT_NEAR(box.x, 0, 1e-3);
    EXPECT_NEAR(box.y, 0, 1e-3);
    EXPECT_NEAR(box.w, 480, 1e-3);
    EXPECT_NEAR(box.h, 272, 1e-3);
    EXPECT_EQ(clip->closed, 1);
    Tk2dPathDestroy(clip);

    Tk2dDeviceSetLayerDepth(240);
    EXPECT_TRUE(Tk2dVisible(10, 10, 20, 20));
    EXPECT_TRUE(Tk2dVisible(-10, -10, 20, 20));  // straddles a corner
    // Each of these four boxes lies wholly beyond one edge: 500 is past 480 and 300 past 272,
    // while -30 + 20 = -10 ends before 0.
    EXPECT_FALSE(Tk2dVisible(500, 10, 20, 20));
    EXPECT_FALSE(Tk2dVisible(-30, 10, 20, 20));
    EXPECT_FALSE(Tk2dVisible(10, 300, 20, 20));
    EXPECT_FALSE(Tk2dVisible(10, -30, 20, 20));
}

TEST_F(Tk2dTest, HookStillForwardsAfterCloseAndReopen) {
    EXPECT_FALSE(Tk2dClose());
    EXPECT_EQ(Tk2dDeviceGetCamera(), nullptr);
    // The device has let go of the camera, but an update on it must still begin and end normally
    // through whatever callback it now has.
    ASSERT_NE(RkCameraBeginUpdate(camera), nullptr);
    EXPECT_EQ(RkCameraEndUpdate(camera), camera);
    EXPECT_EQ(RkCameraGetCurrentCamera(), nullptr);

    ASSERT_TRUE(Tk2dOpen(camera));
    // The pixel mapping is set again after reopening, so that the square from 10 to 15 covers
    // pixel (12, 12).
    ASSERT_TRUE(Tk2dDeviceSetMetric(0, 0, 480, 272));
    EXPECT_EQ(tk2dGlobals.top, 0);
    EXPECT_FLOAT_EQ(tk2dGlobals.layerDepth, 1.0f);
    RkRGBA red = {255, 0, 0, 255};
    Tk2dBrush* brush = Tk2dBrushCreate();
    Tk2dBrushSetRGBA(brush, &red, &red, &red, &red);
    clear();
    begin();
    fillRect(10, 10, 5, 5, brush);
    end();
    EXPECT_EQ(RkCameraGetCurrentCamera(), nullptr);
    EXPECT_TRUE(sameRGBA(pixel(12, 12), red));
    Tk2dBrushDestroy(brush);
}

namespace {

// A coordinate that rounds, cancels or stands out: whole and fractional
// pixels, large and tiny values, signed zeros, infinities and NaN.
float awkward(std::mt19937& rng) {
    std::uniform_real_distribution<float> any(-600.0f, 600.0f);
    switch (rng() % 12) {
        case 0: return rng() % 2 ? 0.0f : -0.0f;
        case 1: return float(int(rng() % 961) - 480);
        // The size runs from 2^40 to 1.875 * 2^40, large enough for ordinary coordinates added to
        // it to be lost in float rounding.
        case 2: return (rng() % 2 ? 1.0f : -1.0f) * 0x1p40f * (1.0f + float(rng() % 8) / 8.0f);
        case 3: return (rng() % 2 ? 1.0f : -1.0f) * 0x1p-120f;
        case 4: return rng() % 8 ? 1.0f / 3.0f : rng() % 2 ? INFINITY : NAN;
        default: return any(rng);
    }
}

}  // namespace

// Sprites drawn one after another differ in their position only: M, the
// drawing matrix and a pushed level then have only their position rows
// worked out. Along sequences of sprites, moves of the top level, other
// entries changed, pushes and pops, camera moves, depth and metric changes
// and kit restarts, every matrix is the one made whole, bit for bit.
TEST_F(Tk2dTest, PositionRowsAloneGiveTheMatricesMadeWhole) {
    // Plays the whole sequence with row reuse on or off and appends every matrix to seen. No
    // choice depends on a computed matrix, so both runs take the same steps even if their results
    // differ.
    auto run = [&](bool reuse, std::vector<RkMatrix>& seen) {
        _tk2dCTMReuseRows(reuse);
        // Adds three matrices per call in a fixed order; the failure message at the end relies on
        // this to turn an index into a record and a matrix.
        auto record = [&] {
            seen.push_back(*_tk2dCTMGetDirect());
            seen.push_back(*_tk2dCTMGet());
            seen.push_back(tk2dGlobals.ctm);
        };
        // The fixed seed gives both runs the same actions and values.
        std::mt19937 rng(23);
        RkMatrix sprite;
        RkMatrixSetIdentity(&sprite);
        // Counts the levels pushed by action 11 and still open, so the pops stay matched and the
        // restart can unwind them.
        int pushed = 0;
        for (int step = 0; step < 1500; ++step) {
            if (step == 500 || step == 1000) {
                // Kit restart: the toolkit, the camera and the engine anew.
                while (pushed > 0) Tk2dCTMPop(), --pushed;
                TearDown();
                EXPECT_TRUE(RkEngineStop());
                EXPECT_TRUE(RkEngineClose());
                EXPECT_TRUE(RkEngineTerm());
                // SetUp makes the fixture's objects anew, and later steps reach the frame through
                // the fixture, so they move the new one. Anything kept from before the restart
                // must not be reused.
                SetUp();
                record();
            }
            const unsigned action = rng() % 16;
            // Half of the actions draw a sprite. Its rows change about once in ten times, which
            // gives runs of sprites that differ in position only.
            if (action < 8) {
                // A sprite: its rows kept for a while, its position new.
                if (rng() % 10 == 0) {
                    RkMatrixSetIdentity(&sprite);
                    const RkV3d axis = {0, 0, 1}, scale = {awkward(rng), awkward(rng), 1};
                    if (rng() % 2) RkMatrixRotate(&sprite, &axis, float(rng() % 360) + 0.25f, rkCOMBINEPOSTCONCAT);
                    if (rng() % 3 == 0) RkMatrixScale(&sprite, &scale, rkCOMBINEPOSTCONCAT);
                }
                sprite.pos = RkV3d{awkward(rng), awkward(rng), rng() % 4 ? 0.0f : awkward(rng)};
                ASSERT_TRUE(_tk2dCTMPush(&sprite));
                record();
                Tk2dCTMPop();
                // Recorded again after the pop, to check that the level below is back and no row
                // of the sprite is left in the results.
                record();
            } else if (action < 10) {
                Tk2dCTMTranslate(awkward(rng), awkward(rng));
                record();
            } else if (action == 10) {
                if (rng() % 2) Tk2dCTMRotate(float(rng() % 720) / 8.0f);
                else Tk2dCTMScale(awkward(rng), awkward(rng));
                record();
            } else if (action == 11) {
                // At most eight levels are open at once, far from the stack's limit. With eight
                // open this pops; with none open and an even draw it does nothing.
                if (pushed < 8 && rng() % 2) {
                    ASSERT_TRUE(Tk2dCTMPush());
                    ++pushed;
                } else if (pushed > 0) {
                    Tk2dCTMPop();
                    --pushed;
                }
                record();
            } else if (action == 12) {
                // The camera moved, or turned.
                const RkV3d move = {awkward(rng), awkward(rng), 0}, axis = {0, 0, 1};
                // Three times in four the camera only moves, which leaves its rotation rows as
                // they were; otherwise it turns by 90 degrees and they change too.
                if (rng() % 4) RkFrameTranslate(frame, &move, rkCOMBINEPOSTCONCAT);
                else RkFrameRotate(frame, &axis, 90.0f, rkCOMBINEPOSTCONCAT);
                record();
            } else if (action == 13) {
                const float depths[] = {1.0f, 240.0f, 1000.0f, 0.5f};
                Tk2dDeviceSetLayerDepth(depths[rng() % 4]);
                record();
            } else if (action == 14) {
                // The offset is 0, 1 or 2 and the width 480 or 240, so a new metric may change the
                // position alone, the scale, both or nothing.
                Tk2dDeviceSetMetric(float(rng() % 3), 0, rng() % 2 ? 480.0f : 240.0f, 272);
                record();
            } else {
                Tk2dCTMSetIdentity();
                record();
            }
        }
    };
    // Each run from a fresh kit, the camera where the fixture puts it.
    TearDown();
    SetUp();
    std::vector<RkMatrix> whole, rows;
    // A failed ASSERT inside the lambda only leaves the lambda; this wrapper makes it end the test
    // as well. The run without reuse comes first and is the reference.
    ASSERT_NO_FATAL_FAILURE(run(false, whole));
    TearDown();
    SetUp();
    ASSERT_NO_FATAL_FAILURE(run(true, rows));
    // Equal lengths are checked first, because the loop uses one index for both lists.
    ASSERT_EQ(whole.size(), rows.size());
    // The bytes are compared, not the floats: NaN never equals itself, and 0.0 equals -0.0
    // although their bits differ.
    for (size_t i = 0; i < whole.size(); ++i)
        ASSERT_EQ(std::memcmp(&whole[i], &rows[i], sizeof(RkMatrix)), 0) << "matrix " << i % 3 << " of record " << i / 3;
}
