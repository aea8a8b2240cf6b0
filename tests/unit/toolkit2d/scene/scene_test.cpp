// Objects, scenes, shapes and pick regions: transforms, depth order, colours, drawing.
#include "scene_env.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

using namespace tk2d;

using namespace scenetest;

namespace {

// All four corners get the same colour, so any vertex of a drawing made with this brush can stand
// for the whole. The caller owns the reference it gets back and must drop it with
// Tk2dBrushDestroy.
Tk2dBrush* solidBrush(RkRGBA c) {
    Tk2dBrush* brush = Tk2dBrushCreate();
    Tk2dBrushSetRGBA(brush, &c, &c, &c, &c);
    return brush;
}

// The path comes back still editable. A caller that wants the compact form has to unlock it before
// adding it to a shape, as texturedRect does.
Tk2dPath* rectPath(RkReal x, RkReal y, RkReal w, RkReal h) {
    Tk2dPath* path = Tk2dPathCreate();
    Tk2dPathRect(path, x, y, w, h);
    return path;
}

// A filled rectangle node in a new shape; the shape keeps the brush's second reference.
Tk2dObject* addRect(Tk2dObject* shape, RkRGBA c, RkReal x, RkReal y, RkReal w, RkReal h) {
    Tk2dBrush* brush = solidBrush(c);
    Tk2dShapeAddNode(shape, 1, rectPath(x, y, w, h), brush);
    Tk2dBrushDestroy(brush);
    return shape;
}

// Reads the first vertex alone, which is enough for the one-coloured brushes of solidBrush. The
// batch must hold at least one vertex.
RkRGBA batchColour(const Batch& b) { return unpack(b.vertices[0].color); }

const RkRGBA kRed = {255, 0, 0, 255};
const RkRGBA kGreen = {0, 255, 0, 255};
const RkRGBA kBlue = {0, 0, 255, 255};
const RkRGBA kWhite = {255, 255, 255, 255};

}  // namespace

TEST_F(SceneTest, NewObjectsAndBaseOperations) {
    Tk2dObject* shape = Tk2dShapeCreate();
    ASSERT_NE(shape, nullptr);
    // The depth tests lean on this starting value: a child given 700 sorts after a sibling left at
    // 666.
    EXPECT_EQ(Tk2dObjectGetDepth(shape), 666);
    EXPECT_TRUE(Tk2dObjectIsVisible(shape));
    EXPECT_TRUE(shape->flags & tk2dOBJECTFLAGMTMCHANGED);
    EXPECT_TRUE(Tk2dObjectIsShape(shape));
    EXPECT_FALSE(Tk2dObjectIsScene(shape));
    // The setter does not take every non-zero value as true: 2 hides the object, and 1 shows it
    // again.
    Tk2dObjectSetVisible(shape, 2);
    EXPECT_FALSE(Tk2dObjectIsVisible(shape));
    Tk2dObjectSetVisible(shape, 1);
    EXPECT_TRUE(Tk2dObjectIsVisible(shape));

    RkRGBAReal offset = {0.5f, 0, 0, 1};
    Tk2dObjectSetColorOffset(shape, &offset);
    // Offsets go in on a 0..1 scale and are stored on a 0..255 scale: 0.5 becomes 127.5 and 1
    // becomes 255. The getter scales back, so callers see 0.5 again.
    EXPECT_FLOAT_EQ(shape->colorOffset.red, 127.5f);
    EXPECT_FLOAT_EQ(shape->colorOffset.alpha, 255.0f);
    EXPECT_NEAR(Tk2dObjectGetColorOffset(shape)->red, 0.5f, 1e-6f);
    EXPECT_TRUE(shape->flags & tk2dOBJECTFLAGCOLORCHANGED);

    // A translation acts in the object's own rotated axes.
    Tk2dObjectMTMRotate(shape, 90);
    Tk2dObjectMTMTranslate(shape, 10, 0);
    // The quarter turn carries the object's x axis onto y, so a move of (10, 0) ends at (0, 10).
    // The tolerance is there because the cosine of 90 degrees does not come out as an exact zero
    // in floats.
    EXPECT_NEAR(Tk2dObjectGetMTM(shape)->pos.x, 0.0f, 1e-4f);
    EXPECT_NEAR(Tk2dObjectGetMTM(shape)->pos.y, 10.0f, 1e-4f);
    EXPECT_TRUE(Tk2dShapeDestroy(shape));
    EXPECT_FALSE(Tk2dShapeDestroy(nullptr));

    // A kind outside 1..4 destructs and draws as nothing.
    Tk2dObject* odd = _tk2dObjectInit(_tk2dObjectCreate(), 9);
    EXPECT_EQ(_tk2dObjectRender(odd, &_tk2dColorMultUnity, &_tk2dColorOffsZero), nullptr);
    EXPECT_EQ(_tk2dObjectStreamGetSize(odd, nullptr), 0u);
    EXPECT_FALSE(_tk2dObjectDestroy(odd));
}

// An object's MTM set to a translation at once (an image placed) holds the
// bits of the identity translated by the kit's product, whatever the MTM
// held before: whole and fractional positions, signed zeros beside other
// values, large and tiny ones, infinities and NaN.
TEST_F(SceneTest, TranslationSetAtOnceIsTheIdentityTranslated) {
    const float inf = INFINITY, nan = NAN;
    // Sixteen values give 256 pairs. 0x1p-149 is the smallest float above zero and 3.4e38 lies
    // just below the largest finite one, so both ends of the range are covered.
    const float values[] = {0.0f, -0.0f, 1.0f, -3.0f, 240.0f, 100.25f, 1.0f / 3.0f, -479.875f, 0x1p40f, -0x1p40f,
                            0x1p-120f, -0x1p-149f, 3.4e38f, inf, -inf, nan};
    Tk2dObject* once = Tk2dShapeCreate();
    Tk2dObject* plain = Tk2dShapeCreate();
    ASSERT_NE(once, nullptr);
    ASSERT_NE(plain, nullptr);
    int n = 0;
    for (float x : values)
        for (float y : values) {
            for (Tk2dObject* o : {once, plain}) {
                // What the MTM held before: turned, scaled or moved.
                Tk2dObjectMTMSetIdentity(o);
                // The divisors 3, 5 and 7 share no factor, so the 256 rounds pass through each mix
                // of the three changes. At n = 52 all of them apply: a turn of 52.5 degrees, then
                // the scale, then the move. At n = 0 none does.
                if (n % 3 == 1) Tk2dObjectMTMRotate(o, float(n % 360) + 0.5f);
                if (n % 5 == 2) Tk2dObjectMTMScale(o, 2.0f, -0.5f);
                if (n % 7 == 3) Tk2dObjectMTMTranslate(o, 3.25f, -7.0f);
                // Cleared on both objects so that the comparison of flags below shows whether each
                // way of setting the matrix raises the flag by itself.
                o->flags &= ~tk2dOBJECTFLAGMTMCHANGED;
            }
            ++n;
            Tk2dObjectMTMSetTranslation(once, x, y);
            Tk2dObjectMTMSetIdentity(plain);
            Tk2dObjectMTMTranslate(plain, x, y);
            // Compared as bytes because float equality would hide a difference between 0 and -0
            // and would fail on a NaN that matches. It also takes in whatever RkMatrix holds
            // beside its floats.
            ASSERT_EQ(std::memcmp(&once->mtm, &plain->mtm, sizeof(RkMatrix)), 0) << x << ", " << y;
            ASSERT_EQ(once->flags, plain->flags) << x << ", " << y;
        }
    Tk2dShapeDestroy(once);
    Tk2dShapeDestroy(plain);
}

// Lower depths draw first. Equal depths do not simply keep the order they were added in: with 5,
// 3, 3 the equal pair comes out as b, c, but with 2, 2, 1 it comes out as b, a. The table pins
// that order, so a stable sort would fail the second case, giving blue, red, green.
TEST_F(SceneTest, ChildrenDrawInDepthOrder) {
    struct Case {
        int depths[3];
        RkRGBA order[3];
    } cases[] = {
        {{5, 3, 3}, {kGreen, kBlue, kRed}},
        {{2, 2, 1}, {kBlue, kGreen, kRed}},
    };
    for (const Case& c : cases) {
        Tk2dObject* scene = Tk2dSceneCreate();
        const RkRGBA colours[3] = {kRed, kGreen, kBlue};  // a, b, c
        for (int i = 0; i < 3; i++) {
            Tk2dObject* shape = Tk2dSceneGetNewChildShape(scene);
            addRect(shape, colours[i], 10.0f * i, 0, 5, 5);
            Tk2dObjectSetDepth(shape, c.depths[i]);
        }
        // Unlocking has to come before the draw, since a scene in its editable form renders as
        // null and records no batches.
        ASSERT_EQ(Tk2dSceneUnlock(scene), scene);
        auto batches = capture([&] { Tk2dSceneRender(scene); });
        ASSERT_EQ(batches.size(), 3u);
        for (int i = 0; i < 3; i++) EXPECT_TRUE(same(batchColour(batches[i]), c.order[i])) << i;
        Tk2dSceneDestroy(scene);
    }

    // A depth change shows only after the scene is marked.
    Tk2dObject* scene = Tk2dSceneCreate();
    for (RkRGBA colour : {kRed, kGreen}) addRect(Tk2dSceneGetNewChildShape(scene), colour, 0, 0, 5, 5);
    Tk2dSceneUnlock(scene);
    // 700 is above the default of 666, so red now belongs after green. The first draw below still
    // starts with red because the scene goes on using the order it already has.
    Tk2dObjectSetDepth(Tk2dSceneGetChildByIndex(scene, 0), 700);
    auto batches = capture([&] { Tk2dSceneRender(scene); });
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_TRUE(same(batchColour(batches[0]), kRed));
    Tk2dSceneSetDepthDirty(scene);
    batches = capture([&] { Tk2dSceneRender(scene); });
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_TRUE(same(batchColour(batches[0]), kGreen));
    Tk2dSceneDestroy(scene);
}

// A shape can draw in two ways, from its nodes while editable or from the geometry built by
// unlocking, and both must give the same pixels. Multiplier and offset are therefore checked once
// for each way.
TEST_F(SceneTest, ColourMultiplierHalvesWhiteBothWays) {
    for (bool unlocked : {false, true}) {
        SCOPED_TRACE(unlocked ? "geometry" : "node by node");
        Tk2dObject* shape = Tk2dShapeCreate();
        addRect(shape, kWhite, 100, 100, 20, 20);
        if (unlocked) {
            ASSERT_EQ(Tk2dShapeUnlock(shape), shape);
            // Without an atomic the second pass would not be testing the geometry at all, so the
            // test stops here if there is none.
            ASSERT_NE(shape->data.shape.atomic, nullptr);
        }
        RkRGBAReal half = {0.5f, 0.5f, 0.5f, 1};
        Tk2dObjectSetColorMultiplier(shape, &half);
        clear();
        draw([&] { Tk2dShapeRender(shape); });
        // 255 * 0.5 is 127.5, and the fraction is cut off, not rounded up. The alpha multiplier is
        // 1, so alpha stays at 255.
        EXPECT_TRUE(same(pixel(110, 110), (RkRGBA{127, 127, 127, 255}))) << str(pixel(110, 110));
        // The rectangle spans 100 to 120 in x, so 125 lies outside it and must keep the cleared
        // background.
        EXPECT_TRUE(same(pixel(125, 110), kBlack));
        // An offset of 1 in red with multiplier 1 clamps at 255.
        RkRGBAReal one = {1, 1, 1, 1}, redOffset = {1, 0, 0, 0};
        Tk2dObjectSetColorMultiplier(shape, &one);
        Tk2dObjectSetColorOffset(shape, &redOffset);
        clear();
        draw([&] { Tk2dShapeRender(shape); });
        EXPECT_TRUE(same(pixel(110, 110), kWhite)) << str(pixel(110, 110));
        Tk2dShapeDestroy(shape);
    }
}

TEST_F(SceneTest, SharedBrushKeepsItsColoursAfterDrawing) {
    Tk2dBrush* brush = solidBrush({200, 100, 50, 255});
    Tk2dObject* shape = Tk2dShapeCreate();
    Tk2dShapeAddNode(shape, 1, rectPath(0, 0, 5, 5), brush);
    // One reference belongs to this test and one to the node.
    EXPECT_EQ(brush->refCount, 2);
    RkRGBAReal quarter = {0.25f, 0.25f, 0.25f, 1};
    Tk2dObjectSetColorMultiplier(shape, &quarter);
    // A plain copy of the struct, taken only to compare the colours after the draw. It holds no
    // reference of its own and must not be destroyed.
    Tk2dBrush before = *brush;
    auto batches = capture([&] { Tk2dShapeRender(shape); });
    ASSERT_EQ(batches.size(), 1u);
    // A quarter of 200, 100 and 50 is 50, 25 and 12.5, and the last is cut down to 12.
    EXPECT_TRUE(same(batchColour(batches[0]), (RkRGBA{50, 25, 12, 255}))) << str(batchColour(batches[0]));
    // A tint left behind in the brush would build up from draw to draw, red going from 200 to 50
    // and then to 12, and it would show in other shapes that use the same brush.
    EXPECT_EQ(std::memcmp(brush->shade, before.shade, sizeof before.shade), 0);
    EXPECT_TRUE(same(brush->flat, before.flat)) << "the flat colour is put back too";
    Tk2dShapeDestroy(shape);
    EXPECT_EQ(brush->refCount, 1) << "the caller still owns its brush";
    Tk2dBrushDestroy(brush);
}

TEST_F(SceneTest, SharedRepLivesUntilTheLastShape) {
    Tk2dBrush* brush = solidBrush(kRed);
    Tk2dObject* a = Tk2dShapeCreate();
    Tk2dShapeAddNode(a, 1, rectPath(0, 0, 5, 5), brush);
    // The second shape is put together from the internal calls because _tk2dShapeInit accepts an
    // existing rep, here the one that the first shape holds.
    Tk2dObject* b = _tk2dObjectInit(_tk2dObjectCreate(), tk2dOBJECTSHAPE);
    ASSERT_TRUE(_tk2dShapeInit(b, 0, a->data.shape.rep));
    // Fetched while the first shape still exists. After that shape is destroyed the pointer stays
    // good through the reference held by the second.
    Tk2dShapeRep* rep = a->data.shape.rep;
    EXPECT_EQ(rep->refCount, 2);
    Tk2dShapeDestroy(a);
    EXPECT_EQ(rep->refCount, 1);
    // The nodes belong to the rep and not to the shapes, so sharing the rep added no brush
    // reference, and destroying one of its two shapes releases none.
    EXPECT_EQ(brush->refCount, 2);
    EXPECT_EQ(Tk2dShapeGetNodeCount(b), 1);
    Tk2dShapeDestroy(b);
    // The last shape takes the rep and its node with it, which leaves just the reference of this
    // test.
    EXPECT_EQ(brush->refCount, 1);
    Tk2dBrushDestroy(brush);
}

TEST_F(SceneTest, MovingAParentMovesItsChildren) {
    Tk2dObject* scene = Tk2dSceneCreate();
    Tk2dObject* inner = Tk2dSceneGetNewChildScene(scene);
    addRect(Tk2dSceneGetNewChildShape(inner), kRed, 10, 10, 10, 10);
    // The inner scene is unlocked first, while its pointer is still current. Unlocking the outer
    // scene moves the child records, so the pointer is not used after that.
    Tk2dSceneUnlock(inner);
    Tk2dSceneUnlock(scene);
    clear();
    draw([&] { Tk2dSceneRender(scene); });
    EXPECT_TRUE(same(pixel(15, 15), kRed));
    Tk2dObjectMTMTranslate(scene, 100, 50);
    clear();
    draw([&] { Tk2dSceneRender(scene); });
    EXPECT_TRUE(same(pixel(15, 15), kBlack));
    // The rectangle covered 10 to 20 on both axes. Moved by (100, 50) it covers 110 to 120 by 60
    // to 70, with this pixel in the middle.
    EXPECT_TRUE(same(pixel(115, 65), kRed));
    // Unchanged objects draw from their cached placement, whatever the caller's transform.
    clear();
    draw([&] {
        Tk2dCTMPush();
        // If this shift reached the scene, the rectangle would start at x = 310 and the pixel
        // checked below would be black.
        Tk2dCTMTranslate(200, 0);
        Tk2dSceneRender(scene);
        Tk2dCTMPop();
    });
    EXPECT_TRUE(same(pixel(115, 65), kRed));
    Tk2dSceneDestroy(scene);
}

// Rendering a hidden scene stops before its children are placed, so a pick region in it cannot be
// hit until Tk2dSceneUpdateLTM works out the placements without drawing.
TEST_F(SceneTest, InvisibleSceneDrawsNothingButUpdatesPickRegions) {
    Tk2dObject* scene = Tk2dSceneCreate();
    addRect(Tk2dSceneGetNewChildShape(scene), kRed, 0, 0, 10, 10);
    Tk2dObject* region = Tk2dSceneGetNewChildPickRegion(scene);
    Tk2dPathRect(Tk2dPickRegionGetPath(region), 0, 0, 1, 1);
    // Doubling the unit square makes it reach from 0 to 2, so the point (1.5, 1.5) can be hit only
    // once the scale has been taken into the placement.
    Tk2dObjectMTMScale(region, 2, 2);
    Tk2dSceneUnlock(scene);
    // Unlocking moves the records, so the region has to be fetched again. Its index is 1 because
    // the shape was added before it.
    region = Tk2dSceneGetChildByIndex(scene, 1);
    Tk2dObjectSetVisible(scene, 0);
    auto batches = capture([&] { Tk2dSceneRender(scene); });
    EXPECT_TRUE(batches.empty());
    RkV2d p = {1.5f, 1.5f};
    EXPECT_FALSE(Tk2dPickRegionIsPointIn(region, &p)) << "not placed yet";
    Tk2dSceneUpdateLTM(scene);
    EXPECT_TRUE(Tk2dPickRegionIsPointIn(region, &p));
    Tk2dSceneDestroy(scene);
}

TEST_F(SceneTest, PickRegionPlacement) {
    // The region starts as the unit square. Scaled by 2, the point 1.5 maps back to 0.75 and hits,
    // while 2.5 maps back to 1.25 and misses. Half a turn carries the square to -1..0 on both
    // axes, so the old middle misses.
    struct Case {
        const char* name;
        RkReal scale;
        RkReal rotate;
        bool visible;
        RkV2d point;
        bool hit;
    } cases[] = {
        {"scaled by 2", 2, 0, true, {1.5f, 1.5f}, true},
        {"scaled by 2, outside", 2, 0, true, {2.5f, 1.5f}, false},
        {"turned half a turn", 1, 180, true, {-0.5f, -0.5f}, true},
        {"turned half a turn, old place", 1, 180, true, {0.5f, 0.5f}, false},
        {"hidden", 1, 0, false, {0.5f, 0.5f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tk2dObject* scene = Tk2dSceneCreate();
        Tk2dObject* region = Tk2dSceneGetNewChildPickRegion(scene);
        Tk2dPathRect(Tk2dPickRegionGetPath(region), 0, 0, 1, 1);
        Tk2dObjectMTMScale(region, c.scale, c.scale);
        Tk2dObjectMTMRotate(region, c.rotate);
        Tk2dSceneUnlock(scene);
        region = Tk2dSceneGetChildByIndex(scene, 0);
        Tk2dObjectSetVisible(region, c.visible ? 1 : 0);
        // Regions take their placement when the scene is rendered, so the hit test has to follow a
        // draw even though a region shows nothing on screen.
        draw([&] { Tk2dSceneRender(scene); });
        EXPECT_EQ(Tk2dPickRegionIsPointIn(region, &c.point), c.hit ? TRUE : FALSE);
        Tk2dSceneDestroy(scene);
    }

    // After the MTM changes hits follow the old placement until the next draw.
    Tk2dObject* region = Tk2dPickRegionCreate();
    Tk2dPathRect(Tk2dPickRegionGetPath(region), 0, 0, 1, 1);
    draw([&] { _tk2dObjectRender(region, &_tk2dColorMultUnity, &_tk2dColorOffsZero); });
    RkV2d p = {0.5f, 0.5f}, moved = {10.5f, 0.5f};
    EXPECT_TRUE(Tk2dPickRegionIsPointIn(region, &p));
    // The square goes from 0..1 to 10..11 in x. The old point must go on hitting until the next
    // render, and after it only the moved point does.
    Tk2dObjectMTMTranslate(region, 10, 0);
    EXPECT_TRUE(Tk2dPickRegionIsPointIn(region, &p));
    draw([&] { _tk2dObjectRender(region, &_tk2dColorMultUnity, &_tk2dColorOffsZero); });
    EXPECT_FALSE(Tk2dPickRegionIsPointIn(region, &p));
    EXPECT_TRUE(Tk2dPickRegionIsPointIn(region, &moved));
    Tk2dPickRegionDestroy(region);
}

// With no free level on the transform stack, a render must give up without drawing and must not
// pop a level that it did not push. An unmatched pop would show as a top of 30 after the calls.
TEST_F(SceneTest, FullTransformStackSkipsDrawingAndKeepsCallersLevel) {
    Tk2dObject* scene = Tk2dSceneCreate();
    addRect(Tk2dSceneGetNewChildShape(scene), kRed, 0, 0, 10, 10);
    // The text child puts a second kind of object through the full stack along with the shape.
    Tk2dObject* text = Tk2dSceneGetNewChildObjectString(scene, "A", "text");
    ASSERT_NE(text, nullptr);
    Tk2dSceneUnlock(scene);
    std::vector<Batch> batches;
    // The -1 marks a value not yet read, so the checks fail if the lambda below does not run.
    RkInt32 top = -1;
    RkInt32 before = -1;
    batches = capture([&] {
        // Pushes until the stack refuses, which happens with the top at 31.
        while (Tk2dCTMPush()) {
        }
        before = tk2dGlobals.top;
        Tk2dSceneRender(scene);
        Tk2dShapeRender(Tk2dSceneGetChildByIndex(scene, 0));
        top = tk2dGlobals.top;
        // Unwinds everything that the first loop pushed, so that the following tests do not begin
        // with a full stack.
        while (Tk2dCTMPop()) {
        }
    });
    EXPECT_EQ(before, 31);
    EXPECT_EQ(top, 31);
    EXPECT_TRUE(batches.empty());
    Tk2dSceneDestroy(scene);
}

// A scene has an editable form, which takes children but does not draw, and a drawing form, which
// draws but takes no children. Going from one to the other moves the child records, so pointers to
// children must be fetched again after each lock or unlock. The children's settings go along.
TEST_F(SceneTest, LockAndUnlockMoveTheRecords) {
    Tk2dObject* scene = Tk2dSceneCreate();
    Tk2dObject* child = Tk2dSceneGetNewChildShape(scene);
    Tk2dObjectSetDepth(child, 12);
    EXPECT_EQ(Tk2dSceneGetChildByIndex(scene, 0), child);
    Tk2dSceneUnlock(scene);
    Tk2dObject* drawn = Tk2dSceneGetChildByIndex(scene, 0);
    EXPECT_NE(drawn, nullptr);
    EXPECT_EQ(Tk2dObjectGetDepth(drawn), 12);
    Tk2dObject* stray = Tk2dShapeCreate();
    EXPECT_EQ(Tk2dSceneAddChild(scene, stray), nullptr) << "the drawing form takes no children";
    // The scene refused the stray shape, so it still belongs to this test and has to be destroyed
    // here.
    Tk2dShapeDestroy(stray);
    Tk2dSceneLock(scene);
    Tk2dObject* again = Tk2dSceneGetChildByIndex(scene, 0);
    EXPECT_NE(again, drawn);
    EXPECT_EQ(Tk2dObjectGetDepth(again), 12);
    EXPECT_EQ(Tk2dSceneRender(scene), nullptr) << "the editable form is not drawn";
    Tk2dSceneUnlock(scene);
    int visits = 0;
    // The callback captures nothing, so the counter reaches it through the data pointer.
    Tk2dSceneForAllChildren(
        scene,
        [](Tk2dObject* c, Tk2dObject*, void* data) {
            (*static_cast<int*>(data))++;
            return c;
        },
        &visits);
    EXPECT_EQ(visits, 1);
    Tk2dSceneDestroy(scene);
}

// A filled rectangle gives 5 vertices and 2 triangles. Its stroke gives twice the vertices, 10,
// and two triangles for each of the four sides, 8. With both nodes the counts add up to 15 and 10.
TEST_F(SceneTest, UnlockedShapeGeometryCounts) {
    struct Case {
        const char* name;
        bool fill, stroke, open;
        RkInt32 vertices, triangles;  // -1: no geometry
    } cases[] = {
        {"fill", true, false, false, 5, 2},
        {"stroke", false, true, false, 10, 8},
        {"fill and stroke", true, true, false, 15, 10},
        {"fill of an open path", true, false, true, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tk2dObject* shape = Tk2dShapeCreate();
        Tk2dBrush* brush = solidBrush(kRed);
        // Kind 0 is the fill and kind 1 the stroke. A case with both adds two nodes that share one
        // brush.
        for (int kind = 0; kind < 2; kind++) {
            if ((kind == 0 && !c.fill) || (kind == 1 && !c.stroke)) continue;
            Tk2dPath* path = Tk2dPathCreate();
            // Three points joined by two lines and left unclosed. Such a path gives the fill
            // nothing to build, so the shape ends up with no geometry.
            if (c.open) {
                Tk2dPathMoveto(path, 0, 0);
                Tk2dPathLineto(path, 10, 0);
                Tk2dPathLineto(path, 10, 10);
            } else {
                Tk2dPathRect(path, 0, 0, 10, 10);
            }
            Tk2dShapeAddNode(shape, kind == 0 ? 1 : 0, path, brush);
        }
        // Unlocking reports success even for the open path. Whether there is anything to draw
        // shows only in the geometry and the atomic.
        ASSERT_EQ(Tk2dShapeUnlock(shape), shape);
        RkGeometry* g = shape->data.shape.rep->geometry;
        if (c.vertices < 0) {
            EXPECT_EQ(g, nullptr);
            EXPECT_EQ(shape->data.shape.atomic, nullptr);
            auto batches = capture([&] { Tk2dShapeRender(shape); });
            EXPECT_TRUE(batches.empty());
        } else {
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(RkGeometryGetNumVertices(g), c.vertices);
            EXPECT_EQ(RkGeometryGetNumTriangles(g), c.triangles);
            EXPECT_NE(shape->data.shape.colorCache, nullptr);
        }
        // Locking drops the atomic built from the nodes and marks the shape as editable again.
        Tk2dShapeLock(shape);
        EXPECT_EQ(shape->data.shape.atomic, nullptr);
        EXPECT_TRUE(shape->flags & tk2dOBJECTFLAGLOCK);
        Tk2dShapeDestroy(shape);
        Tk2dBrushDestroy(brush);
    }
}

namespace {

// Every record of the last capture as bytes: vertices, drawing matrix,
// flags, indices and texture states.
std::vector<std::string> capturedRecords() {
    std::vector<std::string> out;
    for (RkInt32 i = 0; i < RkIm3DCaptureGetCount(); i++) {
        const RkIm3DCapture* c = RkIm3DCaptureGet(i);
        // Built with an explicit length, so zero bytes inside a vertex do not cut the string
        // short. Comparing bytes also lets equal NaN positions match and tells 0 from -0.
        std::string r(reinterpret_cast<const char*>(c->vertices), sizeof(RkIm3DVertex) * size_t(c->numVertices));
        r.append(reinterpret_cast<const char*>(&c->matrix), sizeof c->matrix);
        r.append(reinterpret_cast<const char*>(c->indices), sizeof(RkUInt16) * size_t(c->numIndices));
        // Each field is widened to 64 bits and added by itself, so no padding bytes get into the
        // comparison. The raster counts by its address, so two records match only if their shapes
        // use the same texture.
        for (int64_t v : {int64_t(c->hadMatrix), int64_t(c->flags), int64_t(c->type),
                          int64_t(reinterpret_cast<intptr_t>(c->textureRaster)), int64_t(c->textureAddress),
                          int64_t(c->textureFilter)}) {
            r.append(reinterpret_cast<const char*>(&v), sizeof v);
        }
        out.push_back(r);
    }
    return out;
}

// A textured rectangle of one filled node, its path compact.
Tk2dObject* texturedRect(RkTexture* texture) {
    Tk2dObject* shape = Tk2dShapeCreate();
    Tk2dBrush* brush = Tk2dBrushCreate();
    RkV2d uv0 = {0, 1}, uv1 = {1, 1}, uv2 = {1, 0}, uv3 = {0, 0};
    Tk2dBrushSetUV(brush, &uv0, &uv1, &uv2, &uv3);
    Tk2dBrushSetTexture(brush, texture);
    // Centred on the origin, so turning or scaling the shape leaves its middle where it is. The 16
    // units to each edge decide which positions lie just on or off the screen.
    Tk2dPath* path = rectPath(-16, -16, 32, 32);
    // The path has to be compact for a strip to be kept. With an editable path Tk2dShapeRenderKept
    // draws without keeping anything.
    Tk2dPathUnlock(path);
    Tk2dShapeAddNode(shape, 1, path, brush);
    Tk2dBrushDestroy(brush);
    return shape;
}

// The pointer is borrowed from the node and must not be destroyed by the caller. The shape must
// have at least one node.
Tk2dBrush* firstBrush(Tk2dObject* shape) {
    return static_cast<Tk2dShapeNode*>(rk::_rkSListGetArray(shape->data.shape.rep->nodes))[0].brush;
}

}  // namespace

// A shape drawn from the strip it kept records the draws of the plain drawing
// of the same shape (vertices, drawing matrix, flags, texture states) through
// changes of its place, the layer depth, its colours, the texture's filtering,
// the caller's transformation and its visibility.
TEST_F(SceneTest, KeptStripDrawsWhatThePlainDrawingDraws) {
    RkRaster* texels = RkRasterCreate(2, 2, 32, rkRASTERTYPETEXTURE);
    const RkRGBA colours[4] = {kRed, kGreen, kBlue, {255, 255, 255, 0}};
    std::memcpy(texels->pixels, colours, sizeof colours);
    RkTexture* texture = RkTextureCreate(texels);
    Tk2dObject* kept = texturedRect(texture);
    Tk2dObject* plain = texturedRect(texture);
    // A zeroed strip means that nothing is kept yet, and the first Tk2dShapeRenderKept fills it.
    Tk2dShapeStrip strip{};
    const RkRGBAReal unity = {1, 1, 1, 1}, zero = {0, 0, 0, 0}, half = {0.5f, 0.5f, 0.5f, 1}, red = {0.2f, 0, 0, 0};
    // The steps run in order on the same two shapes and build on each other: "multiplier back"
    // undoes "darker", and "again" changes nothing, to catch a strip that goes wrong on reuse.
    struct Step {
        const char* name;
        std::function<void(Tk2dObject*)> change;
        // Draws inside a level pushed by the caller. The step that sets this also marks the matrix
        // as changed, so the placement takes in the caller's shift. The step after it changes
        // nothing and has to draw from that same placement.
        bool aroundCTM = false;
    } steps[] = {
        {"first", [](Tk2dObject*) {}},
        {"again", [](Tk2dObject*) {}},
        {"moved", [](Tk2dObject* s) { Tk2dObjectMTMTranslate(s, 100.25f, 60.0f); }},
        {"nearer", [](Tk2dObject*) { Tk2dDeviceSetLayerDepth(200.0f); }},
        {"darker", [&](Tk2dObject* s) { Tk2dObjectSetColorMultiplier(s, &half); }},
        {"darker again", [](Tk2dObject*) {}},
        {"multiplier back", [&](Tk2dObject* s) { Tk2dObjectSetColorMultiplier(s, &unity); }},
        {"redder", [&](Tk2dObject* s) { Tk2dObjectSetColorOffset(s, &red); }},
        {"offset back", [&](Tk2dObject* s) { Tk2dObjectSetColorOffset(s, &zero); }},
        {"filtered", [&](Tk2dObject*) { RkTextureSetFilterAddressing(texture, 0x3302); }},
        {"under a moved caller", [](Tk2dObject* s) { Tk2dObjectMTMChanged(s); }, true},
        {"where last drawn", [](Tk2dObject*) {}},
        {"hidden", [](Tk2dObject* s) { Tk2dObjectSetVisible(s, 0); }},
        {"shown", [](Tk2dObject* s) { Tk2dObjectSetVisible(s, 1); }},
        {"turned", [](Tk2dObject* s) { Tk2dObjectMTMRotate(s, 30.0f); }},
        {"default depth", [](Tk2dObject*) { Tk2dDeviceSetLayerDepth(240.0f); }},
    };
    Tk2dDeviceSetLayerDepth(240.0f);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Both shapes get each change. Steps that touch the device or the shared texture just set
        // the same value twice.
        step.change(kept);
        step.change(plain);
        auto record = [&](auto render) {
            capture([&] {
                if (step.aroundCTM) {
                    Tk2dCTMPush();
                    Tk2dCTMTranslate(-7.0f, 3.5f);
                }
                render();
                if (step.aroundCTM) Tk2dCTMPop();
            });
            // Read before the next capture, because the records are those of the latest one.
            return capturedRecords();
        };
        const auto fromStrip = record([&] { Tk2dShapeRenderKept(kept, &strip); });
        const auto drawn = record([&] { Tk2dShapeRender(plain); });
        EXPECT_EQ(fromStrip, drawn);
        // Without this check two empty lists would count as a match. A visible shape must record
        // one batch and a hidden one none.
        EXPECT_EQ(drawn.size(), Tk2dObjectIsVisible(plain) ? 1u : 0u);
    }
    // The kept strip is what was drawn: a brush changed without a reset still
    // draws it; after a reset the change shows.
    ASSERT_GT(strip.count, 0);
    const RkRGBA grey = {90, 90, 90, 255};
    Tk2dBrush* brush = firstBrush(kept);
    Tk2dBrushSetRGBA(brush, &grey, &grey, &grey, &grey);
    capture([&] { Tk2dShapeRenderKept(kept, &strip); });
    // If the capture did not hold exactly one record, a colour of 0 is unpacked instead, so the
    // check fails without reading a record that is not there.
    EXPECT_EQ(unpack(capturedRecords().size() == 1 ? RkIm3DCaptureGet(0)->vertices[0].color : 0).red, 255);
    Tk2dShapeStripReset(&strip);
    capture([&] { Tk2dShapeRenderKept(kept, &strip); });
    EXPECT_EQ(unpack(RkIm3DCaptureGet(0)->vertices[0].color).red, 90);
    Tk2dShapeDestroy(kept);
    Tk2dShapeDestroy(plain);
    RkTextureDestroy(texture);
}

// Kept strips placed without the stack's push and pop record what the push
// and pop record, and leave the same matrices: over a generated run of
// sprites at fractional, negative, off-screen, huge and non-finite places,
// turned or scaled, under a moved caller, other layer depths and metrics, a
// turned camera and back.
TEST_F(SceneTest, KeptStripsPlacedRecordWhatThePushRecords) {
    RkRaster* texels = RkRasterCreate(2, 2, 32, rkRASTERTYPETEXTURE);
    RkTexture* texture = RkTextureCreate(texels);
    RkFrame* eye = RkCameraGetFrame(camera);
    // Copied by value, since the frame's own matrix changes as the run moves and turns the camera.
    const RkMatrix eyeAt = *RkFrameGetMatrix(eye);
    // Half of the draws are spread evenly over -700..700. The other cases give whole numbers from
    // -480 to 480, sixteenths from -125 up to just under 125, sizes from 2^40 to almost 2^41,
    // non-finite values and signed zeros.
    auto place = [](std::mt19937& rng) {
        switch (rng() % 10) {
            case 0: return float(int(rng() % 961) - 480);
            case 1: return float(int(rng() % 4000) - 2000) / 16.0f;
            case 2: return (rng() % 2 ? 1.0f : -1.0f) * 0x1p40f * (1.0f + float(rng() % 8) / 8.0f);
            case 3: return rng() % 3 ? NAN : rng() % 2 ? INFINITY : -INFINITY;
            case 4: return rng() % 2 ? 0.0f : -0.0f;
            default: return std::uniform_real_distribution<float>(-700.0f, 700.0f)(rng);
        }
    };
    // Does the whole run with one setting of the switch. Device, camera, sprites and strips start
    // the same each time, so a difference between two runs can come only from the way the strips
    // are placed.
    auto run = [&](RkBool placed) {
        Tk2dShapeSetPlaceKept(placed);
        RkFrameTransform(eye, &eyeAt, rkCOMBINEREPLACE);
        Tk2dDeviceSetLayerDepth(240.0f);
        Tk2dDeviceSetMetric(0, 0, 480, 272);
        std::vector<std::string> seen;
        std::vector<Tk2dObject*> sprites;
        std::vector<Tk2dShapeStrip> strips(3);
        for (int k = 0; k < 3; ++k) sprites.push_back(texturedRect(texture));
        // The fixed seed gives both runs the same steps. That holds only while no draw from the
        // generator depends on which setting is being run.
        std::mt19937 rng(31);
        int pushed = 0;
        for (int step = 0; step < 600; ++step) {
            Tk2dObject* s = sprites[rng() % 3];
            // Eleven of the 24 values make a special change, and the other 13 give the chosen
            // sprite a new position.
            switch (rng() % 24) {
                case 0: Tk2dDeviceSetLayerDepth(rng() % 2 ? 240.0f : 100.5f); break;
                case 1: {
                    const RkV3d axis = {0, 0, 1};
                    RkFrameRotate(eye, &axis, rng() % 2 ? 180.0f : 90.0f, rkCOMBINEPRECONCAT);
                    break;
                }
                case 2: RkFrameTransform(eye, &eyeAt, rkCOMBINEREPLACE); break;
                case 3: {
                    const RkV3d move = {place(rng), 0.5f, 0};
                    RkFrameTranslate(eye, &move, rkCOMBINEPOSTCONCAT);
                    break;
                }
                case 4:
                    // At most four levels are held, well below the limit of the stack, so the
                    // draws still find room to push. The counter keeps pushes and pops matched.
                    if (pushed < 4) {
                        Tk2dCTMPush();
                        Tk2dCTMTranslate(float(int(rng() % 64)) - 7.25f, 3.5f);
                        ++pushed;
                    }
                    break;
                case 5:
                    if (pushed > 0) Tk2dCTMPop(), --pushed;
                    break;
                case 6: Tk2dObjectMTMRotate(s, float(rng() % 360)); break;
                case 7: Tk2dObjectMTMScale(s, 2.0f, 0.5f); break;
                case 8: Tk2dObjectMTMChanged(s); break;
                case 9: Tk2dDeviceSetMetric(float(rng() % 3), 0, rng() % 2 ? 480.0f : 240.0f, 272); break;
                case 10: Tk2dObjectMTMSetIdentity(s); break;
                default: Tk2dObjectMTMSetTranslation(s, place(rng), place(rng)); break;
            }
            capture([&] {
                for (int k = 0, n = 1 + int(rng() % 3); k < n; ++k) {
                    const size_t i = rng() % 3;
                    Tk2dShapeRenderKept(sprites[i], &strips[i]);
                }
            });
            for (const std::string& r : capturedRecords()) seen.push_back(r);
            // Placing a strip without a push must also leave behind the matrices that a push and
            // pop would leave, since later drawing may read them. They are recorded after each
            // step together with the stack's top and the sprite's flags.
            const RkMatrix* made[] = {_tk2dCTMGetDirect(), _tk2dCTMGet(), &tk2dGlobals.ctm, &s->ltm};
            for (const RkMatrix* m : made) seen.emplace_back(reinterpret_cast<const char*>(m), sizeof *m);
            seen.push_back(std::to_string(tk2dGlobals.top) + " " + std::to_string(s->flags));
        }
        while (pushed > 0) Tk2dCTMPop(), --pushed;
        for (Tk2dObject* s : sprites) Tk2dShapeDestroy(s);
        // The switch is global, so it goes back on for whatever draws after this run.
        Tk2dShapeSetPlaceKept(TRUE);
        return seen;
    };
    const std::vector<std::string> pushedRun = run(FALSE), placedRun = run(TRUE);
    ASSERT_EQ(placedRun.size(), pushedRun.size());
    for (size_t i = 0; i < pushedRun.size(); ++i) ASSERT_EQ(placedRun[i], pushedRun[i]) << "record " << i;
    RkFrameTransform(eye, &eyeAt, rkCOMBINEREPLACE);
    RkTextureDestroy(texture);
}

// Strips placed by axis (positions taken from what the same x and the same
// y gave before) record what positions worked out every time record, and
// leave the same matrices: every x of a table of kinds (whole, fractional,
// at and past the screen's edges, at and past the bound of the tables,
// huge, infinite, not a number, zeros) against every y, twice over, under
// cameras moved, scaled, turned a quarter and a half, the device's metric
// and layer depth changed, and levels pushed moved, scaled and turned; then
// many x under a camera moved and back.
TEST_F(SceneTest, StripsPlacedByAxisRecordWhatWorkedOutPositionsRecord) {
    RkRaster* texels = RkRasterCreate(2, 2, 32, rkRASTERTYPETEXTURE);
    RkTexture* texture = RkTextureCreate(texels);
    RkFrame* eye = RkCameraGetFrame(camera);
    const RkMatrix eyeAt = *RkFrameGetMatrix(eye);
    // The sprite reaches 16 units each way, so on a 480 by 272 screen 16 and -16 put an edge on
    // the near border, and 496 and 288 do so on the far ones. -15.99 and 495.9 leave a sliver
    // inside. 1048576 is 2^20, with 1048577 just past it.
    const float places[] = {16.0f,     16.5f,      100.25f,     -16.0f,    -15.99f,     495.9f,     496.0f,
                            271.5f,    288.0f,     1048576.0f,  -1048576.0f, 1048577.0f, 1e7f,       -3.4e38f,
                            INFINITY,  -INFINITY,  NAN,         0.0f,      -0.0f,       1e-40f,     -0.03125f};
    const RkV3d zAxis = {0, 0, 1}, yAxis = {0, 1, 0};
    struct State {
        const char* name;
        std::function<void()> set;
    } states[] = {
        {"the camera as placed", [] {}},
        {"moved camera", [&] {
             const RkV3d move = {3.25f, -7.5f, 0.0f};
             RkFrameTranslate(eye, &move, rkCOMBINEPOSTCONCAT);
         }},
        {"scaled camera", [&] {
             const RkV3d scale = {2.0f, 0.75f, 1.0f};
             RkFrameScale(eye, &scale, rkCOMBINEPRECONCAT);
         }},
        {"quarter turn", [&] { RkFrameRotate(eye, &zAxis, 90.0f, rkCOMBINEPRECONCAT); }},
        {"half turn", [&] { RkFrameRotate(eye, &zAxis, 180.0f, rkCOMBINEPRECONCAT); }},
        {"turned about y", [&] { RkFrameRotate(eye, &yAxis, 30.0f, rkCOMBINEPRECONCAT); }},
        {"metric and depth", [] {
             Tk2dDeviceSetMetric(2, 0, 240, 272);
             Tk2dDeviceSetLayerDepth(100.5f);
         }},
        {"pushed moved", [] { Tk2dCTMTranslate(-7.25f, 3.5f); }},
        {"pushed scaled", [] { Tk2dCTMScale(0.5f, -3.0f); }},
        {"pushed turned", [] { Tk2dCTMRotate(33.0f); }},
    };
    auto run = [&](RkBool byAxis) {
        Tk2dShapeSetPlaceByAxis(byAxis);
        std::vector<std::string> seen;
        Tk2dObject* sprite = texturedRect(texture);
        for (const State& state : states) {
            // Each state starts again from the placed camera and the default device, so the states
            // do not add up. The pushed level holds the changes of the last three, and the pop
            // after the loops takes them away.
            RkFrameTransform(eye, &eyeAt, rkCOMBINEREPLACE);
            Tk2dDeviceSetLayerDepth(240.0f);
            Tk2dDeviceSetMetric(0, 0, 480, 272);
            Tk2dCTMPush();
            state.set();
            Tk2dShapeStrip strip{};
            EXPECT_TRUE(Tk2dShapeStripMake(sprite, &strip)) << state.name;
            // The second round meets places that the first has already been through, so positions
            // kept from the first get used.
            for (int round = 0; round < 2; ++round)
                for (float x : places)
                    for (float y : places) {
                        RkMatrix mtm;
                        Tk2dMatrixSetTranslation(&mtm, x, y);
                        capture([&] { Tk2dShapeStripRenderAt(&strip, &mtm); });
                        for (const std::string& r : capturedRecords()) seen.push_back(r);
                        // A shape moved there, drawn from its own strip.
                        Tk2dObjectMTMSetTranslation(sprite, x, y);
                        Tk2dObjectMTMChanged(sprite);
                        // The same place is drawn a second way, through an object's own matrix,
                        // because both ways must agree between the two settings. This draw also
                        // sets the sprite's ltm, recorded below.
                        capture([&] { Tk2dShapeRenderKept(sprite, &strip); });
                        for (const std::string& r : capturedRecords()) seen.push_back(r);
                        const RkMatrix* made[] = {_tk2dCTMGetDirect(), _tk2dCTMGet(), &tk2dGlobals.ctm, &sprite->ltm};
                        for (const RkMatrix* m : made) seen.emplace_back(reinterpret_cast<const char*>(m), sizeof *m);
                    }
            Tk2dCTMPop();
        }
        // Many x kept under one camera, then the camera moved and back:
        // no x takes what it gave under the camera before (the tables
        // hold several entries a cache line, all of one making).
        Tk2dShapeStrip strip{};
        EXPECT_TRUE(Tk2dShapeStripMake(sprite, &strip));
        // The low bit of turn moves the camera, so it goes placed, moved, placed, moved. The other
        // bit holds y at 40 for the last two turns, where before it stepped from 40 to 43.
        for (int turn = 0; turn < 4; ++turn) {
            RkFrameTransform(eye, &eyeAt, rkCOMBINEREPLACE);
            const RkV3d move = {turn & 1 ? 5.5f : 0.0f, turn & 1 ? -2.0f : 0.0f, 0.0f};
            RkFrameTranslate(eye, &move, rkCOMBINEPOSTCONCAT);
            for (int i = 0; i < 600; ++i) {
                // The 600 values of x run from -20 to 504.125, from left of the screen to past its
                // right edge, and come back unchanged in each turn. A position wrongly kept from
                // the camera before would show in the records.
                const float x = -20.0f + 0.875f * float(i), y = turn & 2 ? 40.0f : 40.0f + 0.5f * float(i % 7);
                RkMatrix mtm;
                Tk2dMatrixSetTranslation(&mtm, x, y);
                capture([&] { Tk2dShapeStripRenderAt(&strip, &mtm); });
                for (const std::string& r : capturedRecords()) seen.push_back(r);
            }
        }
        Tk2dShapeDestroy(sprite);
        Tk2dShapeSetPlaceByAxis(TRUE);
        return seen;
    };
    // The run that works out each position comes first and serves as the reference for the other.
    const std::vector<std::string> worked = run(FALSE), byAxis = run(TRUE);
    ASSERT_EQ(byAxis.size(), worked.size());
    for (size_t i = 0; i < worked.size(); ++i) ASSERT_EQ(byAxis[i], worked[i]) << "record " << i;
    RkFrameTransform(eye, &eyeAt, rkCOMBINEREPLACE);
    RkTextureDestroy(texture);
}

// Shapes no strip is kept for draw the plain way every time: a brush changed
// between two draws shows at once.
TEST_F(SceneTest, StripsAreKeptOnlyForOneFilledNodeItsColoursLeave) {
    RkRaster* texels = RkRasterCreate(2, 2, 32, rkRASTERTYPETEXTURE);
    RkTexture* texture = RkTextureCreate(texels);
    const RkRGBAReal half = {0.5f, 0.5f, 0.5f, 1};
    struct Case {
        const char* name;
        std::function<Tk2dObject*()> make;
    } cases[] = {
        {"two nodes", [&] { return addRect(texturedRect(texture), kRed, 0, 0, 8, 8); }},
        {"a stroke", [] {
             Tk2dObject* shape = Tk2dShapeCreate();
             Tk2dBrush* brush = solidBrush(kRed);
             // Unlocked so that the stroke is what rules the strip out. An editable path would do
             // that on its own, as the last case shows.
             Tk2dShapeAddNode(shape, 0, Tk2dPathUnlock(rectPath(0, 0, 8, 8)), brush);
             Tk2dBrushDestroy(brush);
             return shape;
         }},
        {"colours that change the brush", [&] {
             Tk2dObject* shape = texturedRect(texture);
             // Half of every colour means the draw has to change what the brush gives, so a kept
             // strip would not follow the brush.
             Tk2dObjectSetColorMultiplier(shape, &half);
             return shape;
         }},
        {"an editable path", [] { return addRect(Tk2dShapeCreate(), kRed, 0, 0, 8, 8); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tk2dObject* shape = c.make();
        Tk2dShapeStrip strip{};
        capture([&] { Tk2dShapeRenderKept(shape, &strip); });
        EXPECT_EQ(strip.count, 0);
        const RkRGBA grey = {90, 90, 90, 255};
        Tk2dBrush* brush = firstBrush(shape);
        Tk2dBrushSetRGBA(brush, &grey, &grey, &grey, &grey);
        capture([&] { Tk2dShapeRenderKept(shape, &strip); });
        ASSERT_GE(RkIm3DCaptureGetCount(), 1);
        const RkUInt8 got = unpack(RkIm3DCaptureGet(0)->vertices[0].color).red;
        // Only the case whose name starts with 'c' has the multiplier of a half, which turns 90
        // into 45. Renaming the cases can break this choice.
        EXPECT_EQ(got, c.name[0] == 'c' ? 45 : 90);
        Tk2dShapeDestroy(shape);
    }
    RkTextureDestroy(texture);
}
