// Objects, scenes, shapes and pick regions: transforms, depth order, colours, drawing.
#include "scene_env.h"

using namespace tk2d;

using namespace scenetest;

namespace {

Tk2dBrush* solidBrush(RkRGBA c) {
    Tk2dBrush* brush = Tk2dBrushCreate();
    Tk2dBrushSetRGBA(brush, &c, &c, &c, &c);
    return brush;
}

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

RkRGBA batchColour(const Batch& b) { return unpack(b.vertices[0].color); }

const RkRGBA kRed = {255, 0, 0, 255};
const RkRGBA kGreen = {0, 255, 0, 255};
const RkRGBA kBlue = {0, 0, 255, 255};
const RkRGBA kWhite = {255, 255, 255, 255};

}  // namespace

TEST_F(SceneTest, NewObjectsAndBaseOperations) {
    Tk2dObject* shape = Tk2dShapeCreate();
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(Tk2dObjectGetDepth(shape), 666);
    EXPECT_TRUE(Tk2dObjectIsVisible(shape));
    EXPECT_TRUE(shape->flags & tk2dOBJECTFLAGMTMCHANGED);
    EXPECT_TRUE(Tk2dObjectIsShape(shape));
    EXPECT_FALSE(Tk2dObjectIsScene(shape));
    Tk2dObjectSetVisible(shape, 2);
    EXPECT_FALSE(Tk2dObjectIsVisible(shape));
    Tk2dObjectSetVisible(shape, 1);
    EXPECT_TRUE(Tk2dObjectIsVisible(shape));

    RkRGBAReal offset = {0.5f, 0, 0, 1};
    Tk2dObjectSetColorOffset(shape, &offset);
    EXPECT_FLOAT_EQ(shape->colorOffset.red, 127.5f);
    EXPECT_FLOAT_EQ(shape->colorOffset.alpha, 255.0f);
    EXPECT_NEAR(Tk2dObjectGetColorOffset(shape)->red, 0.5f, 1e-6f);
    EXPECT_TRUE(shape->flags & tk2dOBJECTFLAGCOLORCHANGED);

    // A translation acts in the object's own rotated axes.
    Tk2dObjectMTMRotate(shape, 90);
    Tk2dObjectMTMTranslate(shape, 10, 0);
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

TEST_F(SceneTest, ColourMultiplierHalvesWhiteBothWays) {
    for (bool unlocked : {false, true}) {
        SCOPED_TRACE(unlocked ? "geometry" : "node by node");
        Tk2dObject* shape = Tk2dShapeCreate();
        addRect(shape, kWhite, 100, 100, 20, 20);
        if (unlocked) {
            ASSERT_EQ(Tk2dShapeUnlock(shape), shape);
            ASSERT_NE(shape->data.shape.atomic, nullptr);
        }
        RkRGBAReal half = {0.5f, 0.5f, 0.5f, 1};
        Tk2dObjectSetColorMultiplier(shape, &half);
        clear();
        draw([&] { Tk2dShapeRender(shape); });
        EXPECT_TRUE(same(pixel(110, 110), (RkRGBA{127, 127, 127, 255}))) << str(pixel(110, 110));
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
    EXPECT_EQ(brush->refCount, 2);
    RkRGBAReal quarter = {0.25f, 0.25f, 0.25f, 1};
    Tk2dObjectSetColorMultiplier(shape, &quarter);
    Tk2dBrush before = *brush;
    auto batches = capture([&] { Tk2dShapeRender(shape); });
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_TRUE(same(batchColour(batches[0]), (RkRGBA{50, 25, 12, 255}))) << str(batchColour(batches[0]));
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
    Tk2dObject* b = _tk2dObjectInit(_tk2dObjectCreate(), tk2dOBJECTSHAPE);
    ASSERT_TRUE(_tk2dShapeInit(b, 0, a->data.shape.rep));
    Tk2dShapeRep* rep = a->data.shape.rep;
    EXPECT_EQ(rep->refCount, 2);
    Tk2dShapeDestroy(a);
    EXPECT_EQ(rep->refCount, 1);
    EXPECT_EQ(brush->refCount, 2);
    EXPECT_EQ(Tk2dShapeGetNodeCount(b), 1);
    Tk2dShapeDestroy(b);
    EXPECT_EQ(brush->refCount, 1);
    Tk2dBrushDestroy(brush);
}

TEST_F(SceneTest, MovingAParentMovesItsChildren) {
    Tk2dObject* scene = Tk2dSceneCreate();
    Tk2dObject* inner = Tk2dSceneGetNewChildScene(scene);
    addRect(Tk2dSceneGetNewChildShape(inner), kRed, 10, 10, 10, 10);
    Tk2dSceneUnlock(inner);
    Tk2dSceneUnlock(scene);
    clear();
    draw([&] { Tk2dSceneRender(scene); });
    EXPECT_TRUE(same(pixel(15, 15), kRed));
    Tk2dObjectMTMTranslate(scene, 100, 50);
    clear();
    draw([&] { Tk2dSceneRender(scene); });
    EXPECT_TRUE(same(pixel(15, 15), kBlack));
    EXPECT_TRUE(same(pixel(115, 65), kRed));
    // Unchanged objects draw from their cached placement, whatever the caller's transform.
    clear();
    draw([&] {
        Tk2dCTMPush();
        Tk2dCTMTranslate(200, 0);
        Tk2dSceneRender(scene);
        Tk2dCTMPop();
    });
    EXPECT_TRUE(same(pixel(115, 65), kRed));
    Tk2dSceneDestroy(scene);
}

TEST_F(SceneTest, InvisibleSceneDrawsNothingButUpdatesPickRegions) {
    Tk2dObject* scene = Tk2dSceneCreate();
    addRect(Tk2dSceneGetNewChildShape(scene), kRed, 0, 0, 10, 10);
    Tk2dObject* region = Tk2dSceneGetNewChildPickRegion(scene);
    Tk2dPathRect(Tk2dPickRegionGetPath(region), 0, 0, 1, 1);
    Tk2dObjectMTMScale(region, 2, 2);
    Tk2dSceneUnlock(scene);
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
    Tk2dObjectMTMTranslate(region, 10, 0);
    EXPECT_TRUE(Tk2dPickRegionIsPointIn(region, &p));
    draw([&] { _tk2dObjectRender(region, &_tk2dColorMultUnity, &_tk2dColorOffsZero); });
    EXPECT_FALSE(Tk2dPickRegionIsPointIn(region, &p));
    EXPECT_TRUE(Tk2dPickRegionIsPointIn(region, &moved));
    Tk2dPickRegionDestroy(region);
}

TEST_F(SceneTest, FullTransformStackSkipsDrawingAndKeepsCallersLevel) {
    Tk2dObject* scene = Tk2dSceneCreate();
    addRect(Tk2dSceneGetNewChildShape(scene), kRed, 0, 0, 10, 10);
    Tk2dObject* text = Tk2dSceneGetNewChildObjectString(scene, "A", "text");
    ASSERT_NE(text, nullptr);
    Tk2dSceneUnlock(scene);
    std::vector<Batch> batches;
    RkInt32 top = -1;
    RkInt32 before = -1;
    batches = capture([&] {
        while (Tk2dCTMPush()) {
        }
        before = tk2dGlobals.top;
        Tk2dSceneRender(scene);
        Tk2dShapeRender(Tk2dSceneGetChildByIndex(scene, 0));
        top = tk2dGlobals.top;
        while (Tk2dCTMPop()) {
        }
    });
    EXPECT_EQ(before, 31);
    EXPECT_EQ(top, 31);
    EXPECT_TRUE(batches.empty());
    Tk2dSceneDestroy(scene);
}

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
    Tk2dShapeDestroy(stray);
    Tk2dSceneLock(scene);
    Tk2dObject* again = Tk2dSceneGetChildByIndex(scene, 0);
    EXPECT_NE(again, drawn);
    EXPECT_EQ(Tk2dObjectGetDepth(again), 12);
    EXPECT_EQ(Tk2dSceneRender(scene), nullptr) << "the editable form is not drawn";
    Tk2dSceneUnlock(scene);
    int visits = 0;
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
        for (int kind = 0; kind < 2; kind++) {
            if ((kind == 0 && !c.fill) || (kind == 1 && !c.stroke)) continue;
            Tk2dPath* path = Tk2dPathCreate();
            if (c.open) {
                Tk2dPathMoveto(path, 0, 0);
                Tk2dPathLineto(path, 10, 0);
                Tk2dPathLineto(path, 10, 10);
            } else {
                Tk2dPathRect(path, 0, 0, 10, 10);
            }
            Tk2dShapeAddNode(shape, kind == 0 ? 1 : 0, path, brush);
        }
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
        Tk2dShapeLock(shape);
        EXPECT_EQ(shape->data.shape.atomic, nullptr);
        EXPECT_TRUE(shape->flags & tk2dOBJECTFLAGLOCK);
        Tk2dShapeDestroy(shape);
        Tk2dBrushDestroy(brush);
    }
}
