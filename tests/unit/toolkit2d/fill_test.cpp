// Fills: strip order, colours, batches, texture states, triangulation, geometry
// and pixels on the frame buffer.
#include <string>

#include "tk2d_test.h"

using namespace tk2d;

using namespace tk2dtest;

namespace {

const RkRGBA kRed = {255, 0, 0, 255};
const RkRGBA kGreen = {0, 255, 0, 255};
const RkRGBA kBlue = {0, 0, 255, 255};
const RkRGBA kWhite = {255, 255, 255, 255};

Tk2dBrush* solidBrush(RkRGBA c) {
    Tk2dBrush* brush = Tk2dBrushCreate();
    Tk2dBrushSetRGBA(brush, &c, &c, &c, &c);
    return brush;
}

// A closed convex polygon of n nodes (the last repeating the first).
Tk2dPath* circle(int n, float cx, float cy, float r) {
    Tk2dPath* path = Tk2dPathCreate();
    Tk2dPathMoveto(path, cx + r, cy);
    for (int i = 1; i < n - 1; i++) {
        float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(n - 1);
        Tk2dPathLineto(path, cx + r * std::cos(a), cy + r * std::sin(a));
    }
    Tk2dPathClose(path);
    return path;
}

Tk2dPath* polygon(std::initializer_list<RkV2d> points) {
    Tk2dPath* path = Tk2dPathCreate();
    bool first = true;
    for (const RkV2d& p : points) {
        if (first) {
            Tk2dPathMoveto(path, p.x, p.y);
        } else {
            Tk2dPathLineto(path, p.x, p.y);
        }
        first = false;
    }
    Tk2dPathClose(path);
    return path;
}

std::vector<RkUInt32> triangulate(Tk2dPath* path) {
    std::vector<RkUInt32> indices(3 * _tk2dSubPathGetNumNodes(path), 0);
    RkInt32 count = -1;
    _tk2dPathTriangulate(path, &count, indices.data());
    indices.resize(3 * static_cast<size_t>(count));
    return indices;
}

bool samePoint(const RkIm3DVertex& v, float x, float y) {
    return std::fabs(v.x - x) < 1e-4f && std::fabs(v.y - y) < 1e-4f;
}

}  // namespace

TEST_F(Tk2dTest, RectFillsAsAlternatingStrip) {
    Tk2dPath* path = Tk2dPathRect(Tk2dPathCreate(), 0, 0, 10, 5);
    Tk2dBrush* brush = Tk2dBrushCreate();
    RkRGBA white = kWhite;
    Tk2dBrushSetRGBA(brush, &kRed, &kGreen, &kBlue, &white);
    Tk2dDeviceSetLayerDepth(240);
    auto batches = capture([&] { Tk2dPathFill(path, brush); });
    ASSERT_EQ(batches.size(), 1u);
    const Batch& b = batches[0];
    EXPECT_EQ(b.type, rkPRIMTYPETRISTRIP);
    EXPECT_EQ(b.flags, 0u);
    EXPECT_EQ(b.raster, nullptr);
    ASSERT_EQ(b.vertices.size(), 5u);
    EXPECT_EQ(b.indices, (std::vector<RkUInt16>{0, 1, 2, 3, 4}));
    const float order[5][2] = {{0, 0}, {0, 0}, {0, 5}, {10, 0}, {10, 5}};  // nodes 4, 0, 3, 1, 2
    for (int i = 0; i < 5; i++) {
        EXPECT_TRUE(samePoint(b.vertices[i], order[i][0], order[i][1])) << i;
        EXPECT_FLOAT_EQ(b.vertices[i].z, 240.0f);
    }
    EXPECT_TRUE(sameRGBA(unpack(b.vertices[3].color), kGreen));  // (max x, min y)
    EXPECT_TRUE(sameRGBA(unpack(b.vertices[2].color), kWhite));  // (min x, max y)
    EXPECT_TRUE(sameRGBA(unpack(b.vertices[1].color), kRed));
    EXPECT_TRUE(sameRGBA(unpack(b.vertices[4].color), kBlue));

    // Inset 1 fills (1, 1)-(9, 4).
    Tk2dPathInset(path, 1);
    batches = capture([&] { Tk2dPathFill(path, brush); });
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_TRUE(samePoint(batches[0].vertices[1], 1, 1));
    EXPECT_TRUE(samePoint(batches[0].vertices[2], 1, 4));
    EXPECT_TRUE(samePoint(batches[0].vertices[3], 9, 1));
    EXPECT_TRUE(samePoint(batches[0].vertices[4], 9, 4));

    // An open sub-path is not filled.
    Tk2dPath* open = Tk2dPathCreate();
    Tk2dPathMoveto(open, 0, 0);
    Tk2dPathLineto(open, 10, 0);
    Tk2dPathLineto(open, 10, 10);
    EXPECT_TRUE(capture([&] { Tk2dPathFill(open, brush); }).empty());

    // A closed flat line has a box of no height: colours stay finite.
    Tk2dPath* line = polygon({{0, 0}, {10, 0}});
    batches = capture([&] { Tk2dPathFill(line, brush); });
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].vertices.size(), 3u);
    EXPECT_TRUE(sameRGBA(unpack(batches[0].vertices[1].color), kRed));

    Tk2dPathDestroy(line);
    Tk2dPathDestroy(open);
    Tk2dPathDestroy(path);
    Tk2dBrushDestroy(brush);
}

// A path filled again (its strip is kept) after a change of its brush's
// colours or texture coordinates, of the layer depth, its inset or its
// nodes, or with another brush of the same content, draws the vertices a
// new path and brush of the same content draw.
TEST_F(Tk2dTest, FillAgainDrawsWhatAFreshFillDraws) {
    auto vertexBytes = [](const std::vector<Batch>& batches) {
        std::vector<unsigned char> bytes;
        for (const Batch& b : batches) {
            const auto* p = reinterpret_cast<const unsigned char*>(b.vertices.data());
            bytes.insert(bytes.end(), p, p + b.vertices.size() * sizeof(RkIm3DVertex));
        }
        return bytes;
    };
    struct State {
        float w = 10, h = 5, depth = 240, inset = 0;
        RkRGBA c0 = kRed, c3 = kWhite;
        RkV2d uv0 = {0, 1};
    };
    const RkV2d uv1 = {1, 1}, uv2 = {1, 0}, uv3 = {0, 0};
    auto setUp = [&](Tk2dPath* path, Tk2dBrush* brush, const State& st) {
        Tk2dPathLock(path);
        Tk2dPathEmpty(path);
        Tk2dPathRect(path, 1, 2, st.w, st.h);
        Tk2dPathUnlock(path);
        path->inset = st.inset;
        Tk2dBrushSetRGBA(brush, &st.c0, &kGreen, &kBlue, &st.c3);
        Tk2dBrushSetUV(brush, &st.uv0, &uv1, &uv2, &uv3);
    };
    Tk2dPath* path = Tk2dPathCreate();
    Tk2dBrush* brush = Tk2dBrushCreate();
    std::vector<State> states(1);
    for (int k = 0; k < 12; ++k) {
        State st = states.back();
        switch (k % 6) {
        case 0: st.c0 = RkRGBA{10, 20, 30, RkUInt8(40 + k)}; break;
        case 1: st.uv0 = RkV2d{0.25f * float(k), 1}; break;
        case 2: st.depth = 240.0f + float(k); break;
        case 3: st.w = 3.0f + float(k); break;
        case 4: st.inset = 0.5f * float(k); break;
        default: break;  // unchanged
        }
        states.push_back(st);
    }
    // Fresh paths and brushes live to the end: none takes the place of one
    // filled before.
    std::vector<Tk2dPath*> freshPaths;
    std::vector<Tk2dBrush*> freshBrushes;
    for (size_t k = 0; k < states.size(); ++k) {
        setUp(path, brush, states[k]);
        Tk2dPath* freshPath = freshPaths.emplace_back(Tk2dPathCreate());
        Tk2dBrush* freshBrush = freshBrushes.emplace_back(Tk2dBrushCreate());
        setUp(freshPath, freshBrush, states[k]);
        auto fill = [&](Tk2dPath* p, Tk2dBrush* b) {
            return vertexBytes(capture([&] {
                Tk2dDeviceSetLayerDepth(states[k].depth);
                Tk2dPathFill(p, b);
            }));
        };
        const auto again = fill(path, brush);
        const auto fresh = fill(freshPath, freshBrush);
        ASSERT_FALSE(fresh.empty());
        EXPECT_EQ(again, fresh) << "state " << k;
        // The path with the fresh brush, and the fresh path with the first.
        EXPECT_EQ(fill(path, freshBrush), fresh) << "state " << k;
        EXPECT_EQ(fill(freshPath, brush), fresh) << "state " << k;
    }
    for (Tk2dPath* p : freshPaths) Tk2dPathDestroy(p);
    for (Tk2dBrush* b : freshBrushes) Tk2dBrushDestroy(b);
    Tk2dPathDestroy(path);
    Tk2dBrushDestroy(brush);
}

TEST_F(Tk2dTest, LongFillContinuesStripAcrossBatches) {
    Tk2dPath* path = circle(300, 240, 136, 100);
    ASSERT_EQ(_tk2dSubPathGetNumNodes(path), 300);
    Tk2dBrush* brush = solidBrush(kRed);
    auto batches = capture([&] { Tk2dPathFill(path, brush); });
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].vertices.size(), 254u);
    EXPECT_EQ(batches[1].vertices.size(), 48u);
    EXPECT_EQ(std::memcmp(&batches[1].vertices[0], &batches[0].vertices[252], 2 * sizeof(RkIm3DVertex)), 0);
    Tk2dPathDestroy(path);
    Tk2dBrushDestroy(brush);
}

TEST_F(Tk2dTest, TexturedFillSetsStatesAndFlags) {
    RkRaster* texels = RkRasterCreate(2, 2, 32, rkRASTERTYPETEXTURE);
    const RkRGBA colours[4] = {kRed, kGreen, kBlue, kWhite};  // rows top first
    std::memcpy(texels->pixels, colours, sizeof colours);
    RkTexture* texture = RkTextureCreate(texels);
    RkTextureSetFilterAddressing(texture, 0x3302);  // linear, clamp, clamp
    Tk2dBrush* brush = Tk2dBrushCreate();
    RkV2d uv0 = {0, 1}, uv1 = {1, 1}, uv2 = {1, 0}, uv3 = {0, 0};
    Tk2dBrushSetUV(brush, &uv0, &uv1, &uv2, &uv3);
    Tk2dBrushSetTexture(brush, texture);
    Tk2dPath* path = Tk2dPathRect(Tk2dPathCreate(), 100, 100, 40, 40);

    auto batches = capture([&] { Tk2dPathFill(path, brush); });
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].flags, 1u);
    EXPECT_EQ(batches[0].raster, texels);
    EXPECT_EQ(batches[0].filter, rkFILTERLINEAR);
    EXPECT_EQ(batches[0].address, rkTEXTUREADDRESSCLAMP);
    EXPECT_FLOAT_EQ(batches[0].vertices[3].u, 1.0f);  // (140, 100)
    EXPECT_FLOAT_EQ(batches[0].vertices[3].v, 1.0f);

    // Differing address modes give the common mode 0, which the kit takes as wrap.
    RkTextureSetFilterAddressing(texture, 0x1301);
    batches = capture([&] { Tk2dPathFill(path, brush); });
    EXPECT_EQ(batches[0].address, rkTEXTUREADDRESSWRAP);
    EXPECT_EQ(batches[0].filter, rkFILTERNEAREST);

    // The texture's pixels land on the frame buffer, texel row 0 on top.
    RkTextureSetFilterAddressing(texture, 0x3301);
    Tk2dDeviceSetLayerDepth(240);
    clear();
    begin();
    Tk2dPathFill(path, brush);
    end();
    EXPECT_TRUE(sameRGBA(pixel(110, 130), kRed));
    EXPECT_TRUE(sameRGBA(pixel(130, 130), kGreen));
    EXPECT_TRUE(sameRGBA(pixel(110, 110), kBlue));
    EXPECT_TRUE(sameRGBA(pixel(130, 110), kWhite));

    // An untextured fill afterwards turns the texture raster off.
    Tk2dBrush* plain = solidBrush(kRed);
    batches = capture([&] { Tk2dPathFill(path, plain); });
    EXPECT_EQ(batches[0].raster, nullptr);
    EXPECT_EQ(batches[0].flags, 0u);

    Tk2dBrushDestroy(plain);
    Tk2dBrushDestroy(brush);
    Tk2dPathDestroy(path);
    RkTextureDestroy(texture);
}

TEST_F(Tk2dTest, FilledRectOnFrameBuffer) {
    Tk2dDeviceSetLayerDepth(240);
    Tk2dPath* path = Tk2dPathRect(Tk2dPathCreate(), 100, 100, 50, 20);
    Tk2dBrush* brush = solidBrush(kRed);
    clear();
    begin();
    Tk2dPathFill(path, brush);
    end();
    EXPECT_TRUE(sameRGBA(pixel(125, 110), kRed));
    EXPECT_TRUE(sameRGBA(pixel(100, 100), kRed));
    EXPECT_TRUE(sameRGBA(pixel(149, 119), kRed));
    EXPECT_TRUE(sameRGBA(pixel(160, 110), RkRGBA{0, 0, 0, 0}));
    EXPECT_TRUE(sameRGBA(pixel(150, 110), RkRGBA{0, 0, 0, 0}));
    EXPECT_TRUE(sameRGBA(pixel(125, 120), RkRGBA{0, 0, 0, 0}));
    EXPECT_TRUE(sameRGBA(pixel(99, 110), RkRGBA{0, 0, 0, 0}));

    // The transform stack moves it.
    clear();
    begin();
    Tk2dCTMPush();
    Tk2dCTMTranslate(200, 0);
    Tk2dPathFill(path, brush);
    Tk2dCTMPop();
    end();
    EXPECT_TRUE(sameRGBA(pixel(325, 110), kRed));
    EXPECT_TRUE(sameRGBA(pixel(125, 110), RkRGBA{0, 0, 0, 0}));
    Tk2dPathDestroy(path);
    Tk2dBrushDestroy(brush);
}

TEST_F(Tk2dTest, TriangulationExamples) {
    struct Case {
        const char* name;
        std::vector<RkV2d> points;
        std::vector<RkUInt32> expect;
    };
    const Case cases[] = {
        {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {3, 1, 2, 1, 3, 0}},
        {"L", {{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}}, {0, 4, 5, 4, 0, 3, 3, 1, 2, 1, 3, 0}},
        {"clockwise square", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {}},
        // (2, 2) lies on the first ear's diagonal from (4, 0) to (0, 4): it is no
        // intruder, so the ear (4, 0, 1) is cut off first and comes out last.
        {"point on the diagonal", {{0, 0}, {4, 0}, {4, 4}, {2, 2}, {0, 4}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tk2dPath* path = Tk2dPathCreate();
        Tk2dPathMoveto(path, c.points[0].x, c.points[0].y);
        for (size_t i = 1; i < c.points.size(); i++) Tk2dPathLineto(path, c.points[i].x, c.points[i].y);
        Tk2dPathClose(path);
        auto got = triangulate(path);
        if (std::string(c.name) == "point on the diagonal") {
            ASSERT_EQ(got.size(), 9u);
            EXPECT_EQ(std::vector<RkUInt32>(got.begin() + 6, got.end()), (std::vector<RkUInt32>{1, 4, 0}));
        } else {
            EXPECT_EQ(got, c.expect);
        }
        Tk2dPathDestroy(path);
    }
}

TEST_F(Tk2dTest, GeometryFillOfSeveralSubPaths) {
    // Sub-paths of 5 and 7 nodes, linked as a ring (the last points at the first).
    Tk2dPath* a = polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    Tk2dPath* b = polygon({{20, 0}, {30, 0}, {35, 5}, {30, 10}, {20, 10}, {15, 5}});
    ASSERT_EQ(_tk2dSubPathGetNumNodes(a), 5);
    ASSERT_EQ(_tk2dSubPathGetNumNodes(b), 7);
    a->next = b;
    b->next = a;
    RkRGBA c0 = {0, 0, 0, 255}, c1 = {255, 0, 0, 255};
    Tk2dBrush* brush = Tk2dBrushCreate();
    Tk2dBrushSetRGBA(brush, &c0, &c1, &c1, &c0);
    Tk2dDeviceSetLayerDepth(240);

    RkGeometry* geometry = RkGeometryCreate(12, 6, 0x6f);
    RkInt32 vb = 0, tb = 0;
    ASSERT_EQ(_tk2dPathFillCreateGeometry(b, brush, geometry, &vb, &tb), b);
    EXPECT_EQ(vb, 12);
    EXPECT_EQ(tb, 6);
    RkTriangle* tris = RkGeometryGetTriangles(geometry);
    // First sub-path: the square's triangles; second: offset by 5.
    EXPECT_EQ(tris[0].vertIndex[0], 3);
    EXPECT_EQ(tris[1].vertIndex[2], 0);
    for (int t = 2; t < 6; t++) {
        for (int k = 0; k < 3; k++) {
            EXPECT_GE(tris[t].vertIndex[k], 5) << t;
            EXPECT_LT(tris[t].vertIndex[k], 11) << t;
        }
    }
    EXPECT_EQ(RkGeometryGetNumMaterials(geometry), 1);
    RkV3d* pos = RkMorphTargetGetVertices(RkGeometryGetMorphTarget(geometry, 0));
    EXPECT_FLOAT_EQ(pos[6].x, 30);
    EXPECT_FLOAT_EQ(pos[6].z, 240);
    RkRGBA* prelit = RkGeometryGetPreLightColors(geometry);
    EXPECT_EQ(prelit[1].red, 255);  // (10, 0): right edge of the first box
    EXPECT_EQ(prelit[0].red, 0);
    RkGeometryDestroy(geometry);

    // Tiny sub-paths count no triangles: the sizes stay those of the others.
    Tk2dPath* dot = Tk2dPathCreate();
    Tk2dPathMoveto(dot, 1, 1);
    Tk2dPathLineto(dot, 2, 1);
    a->next = dot;
    dot->next = a;
    geometry = RkGeometryCreate(7, 2, 0x6f);
    vb = tb = 0;
    ASSERT_EQ(_tk2dPathFillCreateGeometry(dot, brush, geometry, &vb, &tb), dot);
    EXPECT_EQ(vb, 7);
    EXPECT_EQ(tb, 2);
    // Too small a geometry is refused with nothing written.
    vb = tb = 0;
    RkGeometry* small = RkGeometryCreate(6, 2, 0x6f);
    EXPECT_EQ(_tk2dPathFillCreateGeometry(dot, brush, small, &vb, &tb), nullptr);
    EXPECT_EQ(vb, 0);
    RkGeometryDestroy(small);
    RkGeometryDestroy(geometry);

    a->next = nullptr;
    dot->next = nullptr;
    b->next = nullptr;
    Tk2dPathDestroy(dot);
    Tk2dPathDestroy(a);
    Tk2dPathDestroy(b);
    Tk2dBrushDestroy(brush);
}

namespace {

std::vector<std::string> debugMessages;

void keepDebugMessage(RkDebugType, const RkChar* message) { debugMessages.push_back(message); }

// A flat sub-path of exactly these nodes, closed as a stream gives it (no node added).
Tk2dPath* streamOutline(const std::vector<RkV2d>& nodes) {
    Tk2dPath* path = Tk2dPathCreate();
    Tk2dPathMoveto(path, nodes[0].x, nodes[0].y);
    for (size_t i = 1; i < nodes.size(); i++) Tk2dPathLineto(path, nodes[i].x, nodes[i].y);
    path->closed = 1;
    return path;
}

// The triangles and vertices the fill gives the outline, under `name`.
std::vector<float> fillGeometry(Tk2dPath* path, Tk2dBrush* brush, const RkChar* name) {
    RkInt32 n = _tk2dSubPathGetNumNodes(path);
    RkGeometry* geometry = RkGeometryCreate(n, n > 3 ? n - 3 : 0, 0x6f);
    RkInt32 vb = 0, tb = 0;
    std::vector<float> made;
    if (_tk2dPathFillCreateGeometry(path, brush, geometry, &vb, &tb, name) != path) return made;
    const RkV3d* pos = RkMorphTargetGetVertices(RkGeometryGetMorphTarget(geometry, 0));
    for (RkInt32 i = 0; i < vb; i++) made.insert(made.end(), {pos[i].x, pos[i].y});
    const RkTriangle* tris = RkGeometryGetTriangles(geometry);
    for (RkInt32 t = 0; t < tb; t++) {
        made.insert(made.end(), std::begin(tris[t].vertIndex), std::end(tris[t].vertIndex));
    }
    RkGeometryDestroy(geometry);
    return made;
}

}  // namespace

// A filled outline that does not fill as its nodes say (a stream's nodes:
// the fill takes the last for the first and cuts the corners
// counter-clockwise) is named in one debug message when its geometry is
// built under a name, with why; the geometry is the same without a name.
TEST_F(Tk2dTest, GeometryFillNamesOutlinesThatDoNotFillAsTheySay) {
    struct Case {
        const char* name;
        std::vector<RkV2d> nodes;
        const char* fault;  // null: no message
    };
    const std::vector<RkV2d> ell = {{0, 0}, {30, 0}, {30, 10}, {10, 10}, {10, 30}, {0, 30}, {0, 0}};
    const std::vector<RkV2d> cwell = {{0, 0}, {0, 30}, {10, 30}, {10, 10}, {30, 10}, {30, 0}, {0, 0}};
    const Case cases[] = {
        {"square", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, nullptr},
        {"L", ell, nullptr},
        {"clockwise triangle", {{0, 0}, {5, 10}, {10, 0}, {0, 0}}, nullptr},
        {"four corners in a line", {{0, 0}, {5, 0}, {10, 0}, {20, 0}, {0, 0}}, nullptr},
        {"a corner on an edge", {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, nullptr},
        {"a corner twice", {{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, nullptr},
        {"clockwise square", {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}, "runs clockwise (y up); triangles drawn: 0"},
        {"clockwise L", cwell, "runs clockwise (y up); triangles drawn: 1"},
        {"square not closed", {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
         "does not end on its first node, so its last corner is left out; triangles drawn: 1"},
        {"two corners", {{0, 0}, {10, 0}, {0, 0}}, "has fewer than three corners; triangles drawn: 0"},
        {"bow tie", {{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}}, "crosses or touches itself; triangles drawn: 2"},
    };
    Tk2dBrush* brush = solidBrush(kRed);
    Tk2dDeviceSetLayerDepth(240);
    RkDebugHandler before = RkDebugSetHandler(keepDebugMessage);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tk2dPath* path = streamOutline(c.nodes);
        debugMessages.clear();
        std::vector<float> plain = fillGeometry(path, brush, nullptr);
        EXPECT_TRUE(debugMessages.empty());
        std::vector<float> named = fillGeometry(path, brush, "shape rep 3, node 1");
        EXPECT_EQ(named, plain);
        EXPECT_EQ(plain.size(), 2 * c.nodes.size() + 3 * (c.nodes.size() > 3 ? c.nodes.size() - 3 : 0));
        std::vector<std::string> expected;
        if (c.fault) {
            char from[64];
            std::snprintf(from, sizeof from, "the filled outline of %d nodes from (0, 0) ", int(c.nodes.size()));
            expected.push_back(std::string("tk2d: shape rep 3, node 1: ") + from + c.fault +
                               "; an outline runs counter-clockwise (y up) and ends on its first node");
        }
        EXPECT_EQ(debugMessages, expected);
        Tk2dPathDestroy(path);
    }
    RkDebugSetHandler(before);
    Tk2dBrushDestroy(brush);
}
