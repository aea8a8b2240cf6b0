// Strokes: band vertices, colours along the path, batches, texture coordinates,
// geometry and pixels on the frame buffer.
#include "tk2d_test.h"

using namespace tk2d;

using namespace tk2dtest;

namespace {

const RkRGBA kBlack = {0, 0, 0, 255};
// Black and white share alpha 255, so a blend of the two changes the colour channels and leaves
// alpha alone.
const RkRGBA kWhite = {255, 255, 255, 255};
const RkRGBA kRed = {255, 0, 0, 255};

// Colours c3 to c2 run along the first side of the band, the even vertices, and c0 to c1 along the
// second, the odd ones. The half width is set straight on the struct. The caller destroys the
// brush.
Tk2dBrush* brushWith(RkRGBA c0, RkRGBA c1, RkRGBA c2, RkRGBA c3, float halfWidth) {
    Tk2dBrush* brush = Tk2dBrushCreate();
    Tk2dBrushSetRGBA(brush, &c0, &c1, &c2, &c3);
    brush->halfWidth = halfWidth;
    return brush;
}

// Compares x and y only, with an absolute tolerance that suits the small coordinates used here.
bool at(const RkIm3DVertex& v, float x, float y) {
    return std::fabs(v.x - x) < 1e-4f && std::fabs(v.y - y) < 1e-4f;
}

}  // namespace

TEST_F(Tk2dTest, StrokeBandVertices) {
    Tk2dBrush* brush = brushWith(kRed, kRed, kRed, kRed, 0.5f);
    Tk2dPath* line = Tk2dPathCreate();
    Tk2dPathMoveto(line, 0, 0);
    Tk2dPathLineto(line, 10, 0);
    auto batches = capture([&] { Tk2dPathStroke(line, brush); });
    ASSERT_EQ(batches.size(), 1u);
    // Each node gives a pair of vertices, one per side, so a line of two nodes makes a strip of
    // four.
    ASSERT_EQ(batches[0].vertices.size(), 4u);
    EXPECT_EQ(batches[0].type, rkPRIMTYPETRISTRIP);
    // The line runs along +x, so the sides lie at y = +0.5 and -0.5, the brush's half width.
    EXPECT_TRUE(at(batches[0].vertices[0], 0, 0.5f));
    EXPECT_TRUE(at(batches[0].vertices[1], 0, -0.5f));
    EXPECT_TRUE(at(batches[0].vertices[2], 10, 0.5f));
    EXPECT_TRUE(at(batches[0].vertices[3], 10, -0.5f));
    EXPECT_TRUE(sameRGBA(unpack(batches[0].vertices[2].color), kRed));

    // A closed rectangle: first vertices inside, second outside.
    Tk2dPath* rect = Tk2dPathRect(Tk2dPathCreate(), 0, 0, 10, 5);
    brush->halfWidth = 1.0f;
    batches = capture([&] { Tk2dPathStroke(rect, brush); });
    ASSERT_EQ(batches.size(), 1u);
    // The closing node repeats the first corner and adds a fifth pair, which joins the strip into
    // a ring.
    ASSERT_EQ(batches[0].vertices.size(), 10u);
    // Corners move by the half width on both axes: (10, 0) with normal (1, -1) gives (9, 1) inside
    // and (11, -1) outside. The band is therefore as wide at the corners as along the edges.
    const float inner[5][2] = {{1, 1}, {9, 1}, {9, 4}, {1, 4}, {1, 1}};
    const float outer[5][2] = {{-1, -1}, {11, -1}, {11, 6}, {-1, 6}, {-1, -1}};
    for (int i = 0; i < 5; i++) {
        EXPECT_TRUE(at(batches[0].vertices[2 * i], inner[i][0], inner[i][1])) << i;
        EXPECT_TRUE(at(batches[0].vertices[2 * i + 1], outer[i][0], outer[i][1])) << i;
    }

    // An inset of 0.5 moves the band's centre line inwards.
    Tk2dPathInset(rect, 0.5f);
    batches = capture([&] { Tk2dPathStroke(rect, brush); });
    // Corner (10, 0) first moves to (9.5, 0.5); a half width of 1 then gives (8.5, 1.5) inside and
    // (10.5, -0.5) outside.
    EXPECT_TRUE(at(batches[0].vertices[2], 8.5f, 1.5f));
    EXPECT_TRUE(at(batches[0].vertices[3], 10.5f, -0.5f));

    Tk2dPathDestroy(rect);
    Tk2dPathDestroy(line);
    Tk2dBrushDestroy(brush);
}

TEST_F(Tk2dTest, StrokeColoursAlongThePath) {
    // c3 black to c2 white along the first side; c0 red to c1 white along the second.
    Tk2dBrush* brush = brushWith(kRed, kWhite, kWhite, kBlack, 1.0f);
    Tk2dPath* path = Tk2dPathCreate();
    Tk2dPathMoveto(path, 0, 0);
    Tk2dPathLineto(path, 5, 0);
    Tk2dPathLineto(path, 10, 0);
    auto batches = capture([&] { Tk2dPathStroke(path, brush); });
    ASSERT_EQ(batches.size(), 1u);
    // The middle node is at distance 5 of 10, so black to white gives 255 * 0.5 = 127.5, cut down
    // to 127.
    RkRGBA mid = unpack(batches[0].vertices[2].color);
    EXPECT_EQ(mid.red, 127);
    EXPECT_EQ(mid.green, 127);
    EXPECT_EQ(mid.alpha, 255);
    // Vertex 4 ends the first side in c2, and vertex 1 starts the second side in c0.
    EXPECT_TRUE(sameRGBA(unpack(batches[0].vertices[4].color), kWhite));
    EXPECT_TRUE(sameRGBA(unpack(batches[0].vertices[1].color), kRed));

    // A path of no length takes the start colours.
    Tk2dPath* dot = Tk2dPathCreate();
    // Both nodes share one place, so there is neither a length to divide the distance by nor a
    // direction to build a normal from. The checks below require start colours on the end pair
    // too, and finite positions.
    Tk2dPathMoveto(dot, 5, 5);
    Tk2dPathLineto(dot, 5, 5);
    batches = capture([&] { Tk2dPathStroke(dot, brush); });
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].vertices.size(), 4u);
    EXPECT_TRUE(sameRGBA(unpack(batches[0].vertices[2].color), kBlack));
    EXPECT_TRUE(sameRGBA(unpack(batches[0].vertices[3].color), kRed));
    for (const RkIm3DVertex& v : batches[0].vertices) EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y));

    Tk2dPathDestroy(dot);
    Tk2dPathDestroy(path);
    Tk2dBrushDestroy(brush);
}

TEST_F(Tk2dTest, LongStrokeRepeatsTheLastPair) {
    Tk2dBrush* brush = brushWith(kRed, kRed, kRed, kRed, 0.5f);
    Tk2dPath* path = Tk2dPathCreate();
    Tk2dPathMoveto(path, 0, 0);
    // Makes 200 nodes with the move at 0, too many pairs for one batch.
    for (int i = 1; i < 200; i++) Tk2dPathLineto(path, static_cast<float>(i), static_cast<float>(i % 2));
    auto batches = capture([&] { Tk2dPathStroke(path, brush); });
    ASSERT_EQ(batches.size(), 2u);
    // 254 vertices are 127 pairs, nodes 0 to 126. The second batch repeats the last pair and adds
    // nodes 127 to 199, so it has 2 + 2 * 73 = 148.
    EXPECT_EQ(batches[0].vertices.size(), 254u);
    EXPECT_EQ(batches[1].vertices.size(), 2u + 2u * (200 - 127));
    // Node 126's pair starts the second batch.
    EXPECT_EQ(std::memcmp(&batches[1].vertices[0], &batches[0].vertices[252], 2 * sizeof(RkIm3DVertex)), 0);
    // The two sides lie opposite each other around the node, so their midpoint gives back its x.
    EXPECT_NEAR((batches[1].vertices[0].x + batches[1].vertices[1].x) / 2, 126.0f, 1e-3f);
    Tk2dPathDestroy(path);
    Tk2dBrushDestroy(brush);
}

TEST_F(Tk2dTest, TexturedStrokeWritesTextureCoordinates) {
    RkTexture* texture = RkTextureCreate(RkRasterCreate(4, 4, 32, rkRASTERTYPETEXTURE));
    Tk2dBrush* brush = Tk2dBrushCreate();
    Tk2dBrushSetTexture(brush, texture);
    RkV2d uv = {0.25f, 0.75f};
    Tk2dBrushSetUV(brush, &uv, &uv, &uv, &uv);  // constant: the texture bit drops
    EXPECT_EQ(brush->flags & 2u, 0u);
    Tk2dPath* path = Tk2dPathCreate();
    Tk2dPathMoveto(path, 0, 0);
    Tk2dPathLineto(path, 10, 0);
    auto batches = capture([&] { Tk2dPathStroke(path, brush); });
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].flags, 1u);
    // The texture stays bound although the brush's texture bit is clear: that bit tells whether
    // the coordinates vary, not whether there is a texture.
    EXPECT_EQ(batches[0].raster, RkTextureGetRaster(texture));
    for (const RkIm3DVertex& v : batches[0].vertices) {
        EXPECT_FLOAT_EQ(v.u, 0.25f);
        EXPECT_FLOAT_EQ(v.v, 0.75f);
    }
    Tk2dPathDestroy(path);
    Tk2dBrushDestroy(brush);
    RkTextureDestroy(texture);
}

TEST_F(Tk2dTest, StrokedRectOnFrameBuffer) {
    Tk2dDeviceSetLayerDepth(240);
    Tk2dBrush* brush = brushWith(kRed, kRed, kRed, kRed, 1.5f);
    // The outline runs from 100 to 150 in x and 100 to 120 in y. With 1.5 on either side, the band
    // covers x 98.5 to 101.5 on the left and 148.5 to 151.5 on the right.
    Tk2dPath* path = Tk2dPathRect(Tk2dPathCreate(), 100, 100, 50, 20);
    clear();
    begin();
    Tk2dPathStroke(path, brush);
    end();
    const int edges[][2] = {{125, 100}, {125, 119}, {100, 110}, {149, 110}, {125, 99}, {150, 110}, {98, 110}};
    for (const auto& e : edges) EXPECT_TRUE(sameRGBA(pixel(e[0], e[1]), kRed)) << e[0] << "," << e[1];
    // The first two points lie in the hollow middle, the last two beyond the outer edge; at x =
    // 153 the pixel is past 151.5.
    const int off[][2] = {{125, 110}, {110, 105}, {125, 96}, {153, 110}};
    for (const auto& e : off) EXPECT_EQ(pixel(e[0], e[1]).red, 0) << e[0] << "," << e[1];
    Tk2dPathDestroy(path);
    Tk2dBrushDestroy(brush);
}

TEST_F(Tk2dTest, GeometryStroke) {
    Tk2dBrush* brush = brushWith(kRed, kRed, kRed, kRed, 1.0f);
    Tk2dPath* rect = Tk2dPathRect(Tk2dPathCreate(), 0, 0, 10, 5);
    // The geometry builder takes the sub-paths as a ring, so a single one has to point to itself.
    rect->next = rect;
    // Five nodes give 10 vertices, and the four sections between them two triangles each.
    RkGeometry* geometry = RkGeometryCreate(10, 8, 0x6f);
    // Running counters that the call moves forward: they start at the first free vertex and
    // triangle and come back as the totals used.
    RkInt32 vb = 0, tb = 0;
    ASSERT_EQ(_tk2dPathStrokeCreateGeometry(rect, brush, geometry, &vb, &tb), rect);
    EXPECT_EQ(vb, 10);
    EXPECT_EQ(tb, 8);
    RkTriangle* tris = RkGeometryGetTriangles(geometry);
    // A section with vertices 0 to 3 is split into (0, 1, 2) and (1, 3, 2), which keeps the same
    // winding in both. Triangle 7 is the second one of the last section, (7, 9, 8).
    EXPECT_EQ(tris[0].vertIndex[0], 0);
    EXPECT_EQ(tris[0].vertIndex[1], 1);
    EXPECT_EQ(tris[0].vertIndex[2], 2);
    EXPECT_EQ(tris[1].vertIndex[0], 1);
    EXPECT_EQ(tris[1].vertIndex[1], 3);
    EXPECT_EQ(tris[1].vertIndex[2], 2);
    EXPECT_EQ(tris[7].vertIndex[1], 9);
    RkV3d* pos = RkMorphTargetGetVertices(RkGeometryGetMorphTarget(geometry, 0));
    EXPECT_FLOAT_EQ(pos[2].x, 9);
    EXPECT_FLOAT_EQ(pos[3].x, 11);
    EXPECT_EQ(RkGeometryGetPreLightColors(geometry)[0].red, 255);
    RkGeometryDestroy(geometry);

    // A lone move adds two vertices and no triangle.
    Tk2dPath* dot = Tk2dPathCreate();
    Tk2dPathMoveto(dot, 3, 3);
    // Puts the dot and the rectangle in one ring, so a call that starts at the dot goes through
    // both: 2 + 10 vertices, and 8 triangles from the rectangle alone.
    rect->next = dot;
    dot->next = rect;
    geometry = RkGeometryCreate(12, 8, 0x6f);
    vb = tb = 0;
    ASSERT_EQ(_tk2dPathStrokeCreateGeometry(dot, brush, geometry, &vb, &tb), dot);
    EXPECT_EQ(vb, 12);
    EXPECT_EQ(tb, 8);
    RkGeometryDestroy(geometry);

    // The ring is opened first, so that each path is destroyed on its own and neither still leads
    // to the other.
    rect->next = nullptr;
    dot->next = nullptr;
    Tk2dPathDestroy(dot);
    Tk2dPathDestroy(rect);
    Tk2dBrushDestroy(brush);
}
