// Paths: building, normals, queries and flattening.
#include "tk2d_test.h"

using namespace tk2d;

using namespace tk2dtest;

namespace {

// Copies the nodes by value, so a vector taken earlier keeps its contents when the path is emptied
// or changed. The length comes from the getter because the count field reads -1 while a sub-path
// is locked. Nodes of later sub-paths in the chain are not included.
std::vector<Tk2dPathNode> nodesOf(Tk2dPath* sub) {
    Tk2dPathNode* n = _tk2dSubPathGetNodes(sub);
    return std::vector<Tk2dPathNode>(n, n + _tk2dSubPathGetNumNodes(sub));
}

// Checks normals and nothing else. A zero-length segment has no direction, and dividing by its
// length would show up here as NaN or infinity.
bool finiteNormals(Tk2dPath* sub) {
    for (const Tk2dPathNode& n : nodesOf(sub)) {
        if (!std::isfinite(n.nx) || !std::isfinite(n.ny)) return false;
    }
    return true;
}

// A compact sub-path read from bytes: version 1, the nodes and the flags.
Tk2dPath* readPath(const Bytes& payload) {
    Bytes bytes = chunk(tk2dPATHCHUNK, payload);
    RkMemory mem;
    RkStream* s = openRead(bytes, &mem);
    // Stays null when the chunk is not found, so callers assert the result before using it.
    Tk2dPath* path = nullptr;
    if (RkStreamFindChunk(s, tk2dPATHCHUNK, nullptr, nullptr)) path = Tk2dPathStreamRead(s);
    RkStreamClose(s, nullptr);
    return path;
}

// Fields go out in the order type, position, normal, distance, and the reader depends on that
// order. The normal and distance default to 0 for tests that look at positions alone.
Bytes node(int type, float x, float y, float nx = 0, float ny = 0, float d = 0) {
    return testsupport::cat({le32(type), f32(x), f32(y), f32(nx), f32(ny), f32(d)});
}

}  // namespace

TEST_F(Tk2dTest, RectNodesNormalsAndDistances) {
    Tk2dPath* path = Tk2dPathCreate();
    ASSERT_EQ(Tk2dPathRect(path, 0, 0, 10, 5), path);
    auto n = nodesOf(path);
    ASSERT_EQ(n.size(), 5u);
    // Columns are x, y, nx, ny and distance. A corner normal is the sum of the unit normals of the
    // two edges that meet there: (0,-1) and (1,0) give (1,-1) at (10,0). Distance is the running
    // length: 10, 10+5=15, 15+10=25, 25+5=30. The last row repeats the first corner's normal
    // because closing joins the two ends.
    const float expect[5][5] = {{0, 0, -1, -1, 0}, {10, 0, 1, -1, 10}, {10, 5, 1, 1, 15}, {0, 5, -1, 1, 25},
                                {0, 0, -1, -1, 30}};
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(n[i].type, i == 0 ? tk2dPATHNODEMOVE : tk2dPATHNODELINE);
        EXPECT_FLOAT_EQ(n[i].x, expect[i][0]);
        EXPECT_FLOAT_EQ(n[i].y, expect[i][1]);
        EXPECT_FLOAT_EQ(n[i].nx, expect[i][2]);
        EXPECT_FLOAT_EQ(n[i].ny, expect[i][3]);
        EXPECT_FLOAT_EQ(n[i].distance, expect[i][4]);
    }
    EXPECT_EQ(path->closed, 1);
    EXPECT_EQ(path->flat, 1);

    // Closing again on the first point appends nothing.
    Tk2dPathClose(path);
    EXPECT_EQ(_tk2dSubPathGetNumNodes(path), 5);

    // A second move starts a sub-path; emptying removes it.
    Tk2dPathMoveto(path, 20, 20);
    Tk2dPathLineto(path, 30, 20);
    ASSERT_NE(path->next, nullptr);
    // The head's tail must name the last sub-path of the chain, here the one the second move has
    // just started.
    EXPECT_EQ(path->tail, path->next);
    EXPECT_EQ(_tk2dSubPathGetNumNodes(path->next), 2);
    Tk2dPathEmpty(path);
    EXPECT_EQ(path->next, nullptr);
    EXPECT_EQ(_tk2dSubPathGetNumNodes(path), 0);
    // Emptying clears the closed mark too, so the head can be built again from scratch.
    EXPECT_EQ(path->closed, 0);
    Tk2dPathDestroy(path);
}

TEST_F(Tk2dTest, DegenerateJoinsAndMissingMoves) {
    Tk2dPath* path = Tk2dPathCreate();
    // Zero-length segment, then a reversal.
    Tk2dPathMoveto(path, 0, 0);
    Tk2dPathLineto(path, 0, 0);
    Tk2dPathLineto(path, 10, 0);
    Tk2dPathLineto(path, 0, 0);
    Tk2dPathLineto(path, 0, 0);
    Tk2dPathClose(path);
    EXPECT_TRUE(finiteNormals(path));
    // Node 2 is the turning point (10,0). The edge into it has normal (0,-1) and the edge out has
    // (0,1). Their sum is zero and cannot be scaled to a length, hence the special rule checked
    // next.
    auto n = nodesOf(path);
    EXPECT_FLOAT_EQ(n[2].nx, 0.0f);  // reversal keeps the incoming normal
    EXPECT_FLOAT_EQ(n[2].ny, -1.0f);
    Tk2dPathEmpty(path);

    // A line or a curve with nothing before it acts as a move.
    Tk2dPathLineto(path, 3, 4);
    n = nodesOf(path);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].type, tk2dPATHNODEMOVE);
    EXPECT_FLOAT_EQ(n[0].x, 3);
    Tk2dPathEmpty(path);
    // With no current point the control points (1,1) and (2,2) are dropped and the end point (5,6)
    // becomes the move. No curve node is stored, which is why the path still counts as flat.
    Tk2dPathCurveto(path, 1, 1, 2, 2, 5, 6);
    n = nodesOf(path);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].type, tk2dPATHNODEMOVE);
    EXPECT_FLOAT_EQ(n[0].x, 5);
    EXPECT_FLOAT_EQ(n[0].y, 6);
    EXPECT_EQ(path->flat, 1);
    // The relative line starts from that move: 5 + 1 = 6.
    Tk2dPathRLineto(path, 1, 1);
    EXPECT_FLOAT_EQ(nodesOf(path)[1].x, 6);
    Tk2dPathDestroy(path);

    // Building on the compact form is refused.
    Tk2dPath* compact = Tk2dPathUnlock(Tk2dPathRect(Tk2dPathCreate(), 0, 0, 1, 1));
    // Both calls return null and leave the node count at 5, the rectangle's four corners plus the
    // closing point. The path must be locked before it can be built on again.
    EXPECT_EQ(Tk2dPathLineto(compact, 5, 5), nullptr);
    EXPECT_EQ(Tk2dPathMoveto(compact, 5, 5), nullptr);
    EXPECT_EQ(compact->count, 5);
    Tk2dPathDestroy(compact);
}

TEST_F(Tk2dTest, FlatteningCounts) {
    struct Case {
        const char* name;
        // Start point, two control points and end point, as x, y pairs.
        float p[8];
        int lines;
    };
    // A straight curve collapses to one line. Four equal points give 128 lines, all of zero
    // length, so this case also puts the normals under strain.
    const Case cases[] = {
        {"straight", {0, 0, 10, 0, 20, 0, 30, 0}, 1},
        {"point", {5, 5, 5, 5, 5, 5, 5, 5}, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tk2dPath* path = Tk2dPathCreate();
        Tk2dPathMoveto(path, c.p[0], c.p[1]);
        Tk2dPathCurveto(path, c.p[2], c.p[3], c.p[4], c.p[5], c.p[6], c.p[7]);
        EXPECT_EQ(path->flat, 0);
        // The result goes into the scratch path, which the test does not destroy; the source keeps
        // its curves.
        Tk2dPath* flat = _tk2dSubPathFlatten(_tk2dScratchPath(), path);
        ASSERT_NE(flat, nullptr);
        // The extra node is the leading move.
        EXPECT_EQ(_tk2dSubPathGetNumNodes(flat), 1 + c.lines);
        EXPECT_TRUE(finiteNormals(flat));
        Tk2dPathDestroy(path);
    }

    // Curves drawn larger get more lines.
    Tk2dPath* oval = Tk2dPathOval(Tk2dPathCreate(), 0, 0, 100, 50);
    // The result is reduced to a number at once, so the comparison does not depend on what a later
    // use of the scratch path does to these nodes.
    int small = _tk2dSubPathGetNumNodes(_tk2dSubPathFlatten(_tk2dScratchPath(), oval));
    Tk2dCTMPush();
    // The number of lines depends on the current transform. The push and pop confine the scale to
    // this one flattening, so the later ones run at the original size.
    Tk2dCTMScale(4, 4);
    int large = _tk2dSubPathGetNumNodes(_tk2dSubPathFlatten(_tk2dScratchPath(), oval));
    Tk2dCTMPop();
    EXPECT_GT(large, small);
    Tk2dPath* flat = _tk2dSubPathFlatten(_tk2dScratchPath(), oval);
    EXPECT_EQ(flat->closed, 1);
    auto n = nodesOf(flat);
    EXPECT_FLOAT_EQ(n.back().x, n.front().x);
    EXPECT_FLOAT_EQ(n.back().y, n.front().y);

    Tk2dBBox box;
    // The box is given as a corner and a size, like the oval's own arguments. The tolerance allows
    // for the oval being made of curves.
    Tk2dPathGetBBox(oval, &box);
    EXPECT_NEAR(box.x, 0, 0.01);
    EXPECT_NEAR(box.y, 0, 0.01);
    EXPECT_NEAR(box.w, 100, 0.01);
    EXPECT_NEAR(box.h, 50, 0.01);

    // Flattening in place keeps the chain and marks the sub-path flat.
    Tk2dPathMoveto(oval, 200, 200);
    Tk2dPathLineto(oval, 210, 200);
    Tk2dPathFlatten(oval);
    EXPECT_EQ(oval->flat, 1);
    EXPECT_EQ(oval->closed, 1);
    // The counts can be compared because both flattenings ran under the same transform, after the
    // pop.
    EXPECT_EQ(_tk2dSubPathGetNumNodes(oval), _tk2dSubPathGetNumNodes(flat));
    ASSERT_NE(oval->next, nullptr);
    EXPECT_EQ(_tk2dSubPathGetNumNodes(oval->next), 2);
    Tk2dPathDestroy(oval);
}

TEST_F(Tk2dTest, CurveCutShortBecomesLines) {
    // The count of 3 matches the nodes that follow: a move and two curve nodes, where a full curve
    // has three. Flattening must not look for the third one past the end of the array.
    Bytes payload = testsupport::cat({le32(1), le32(3), le32(0), f32(0), node(0, 0, 0), node(2, 4, 4), node(2, 8, 0)});
    Tk2dPath* path = readPath(payload);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->flat, 0);
    Tk2dPath* flat = _tk2dSubPathFlatten(_tk2dScratchPath(), path);
    ASSERT_NE(flat, nullptr);
    auto n = nodesOf(flat);
    // The move plus one line to each leftover point, so (4,4) and (8,0) are kept as ordinary line
    // ends.
    ASSERT_EQ(n.size(), 3u);
    EXPECT_EQ(n[1].type, tk2dPATHNODELINE);
    EXPECT_FLOAT_EQ(n[1].x, 4);
    EXPECT_FLOAT_EQ(n[2].x, 8);
    Tk2dPathDestroy(path);
}

TEST_F(Tk2dTest, RoundRectShapes) {
    Tk2dPath* a = Tk2dPathRoundRect(Tk2dPathCreate(), 0, 0, 10, 5, 0);
    Tk2dPath* b = Tk2dPathRect(Tk2dPathCreate(), 0, 0, 10, 5);
    ASSERT_EQ(_tk2dSubPathGetNumNodes(a), _tk2dSubPathGetNumNodes(b));
    // With radius 0 the two shapes must agree byte for byte, normals and distances included.
    EXPECT_EQ(std::memcmp(_tk2dSubPathGetNodes(a), _tk2dSubPathGetNodes(b), 5 * sizeof(Tk2dPathNode)), 0);
    // 2r == w: no horizontal lines; the vertical ones stay.
    Tk2dPath* c = Tk2dPathRoundRect(Tk2dPathCreate(), 0, 0, 10, 20, 5);
    // One move, four corners of three curve nodes and two vertical lines: 1 + 12 + 2 = 15.
    EXPECT_EQ(_tk2dSubPathGetNumNodes(c), 15);
    EXPECT_EQ(c->closed, 1);
    EXPECT_EQ(c->flat, 0);
    Tk2dPathDestroy(a);
    Tk2dPathDestroy(b);
    Tk2dPathDestroy(c);
}

TEST_F(Tk2dTest, PointInPath) {
    Tk2dPath* path = Tk2dPathRect(Tk2dPathCreate(), 0, 0, 10, 5);
    struct Case {
        float x, y;
        bool in;
    };
    // The edges settle the tie rule: y = 0 is outside and y = 5 is inside, so a point on the
    // border between two stacked rectangles belongs to one of them. The left edge, x = 0, is
    // outside as well.
    const Case cases[] = {{5, 2.5f, true}, {5, 0, false}, {11, 2, false}, {-1, 2, false}, {5, 5, true}, {0, 2, false}};
    for (const Case& c : cases) {
        RkV2d p = {c.x, c.y};
        EXPECT_EQ(RkV2dIsInPath(&p, path), c.in ? TRUE : FALSE) << c.x << "," << c.y;
    }
    Tk2dPathDestroy(path);
}

TEST_F(Tk2dTest, CopyMorphLockAndOptimize) {
    Tk2dPath* src = Tk2dPathCreate();
    Tk2dPathRect(src, 0, 0, 10, 5);
    Tk2dPathMoveto(src, 20, 0);
    Tk2dPathCurveto(src, 21, 1, 22, 1, 23, 0);
    // The copy has the same chain of sub-paths and comes back unlocked, so its count and node
    // array can be read directly. The source is read through the getter.
    Tk2dPath* copy = Tk2dPathCreateMorphResultPath(src);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->count, 5);
    ASSERT_NE(copy->next, nullptr);
    EXPECT_EQ(copy->next->count, 4);
    EXPECT_EQ(copy->closed, 1);
    EXPECT_EQ(copy->next->flat, 0);
    EXPECT_EQ(std::memcmp(copy->nodes.array, _tk2dSubPathGetNodes(src), 5 * sizeof(Tk2dPathNode)), 0);

    // Lock and unlock keep the nodes.
    Tk2dPathLock(copy);
    // -1 marks the locked form, and locking reaches the whole chain. The real number of nodes must
    // then come from the getter.
    EXPECT_EQ(copy->count, -1);
    EXPECT_EQ(copy->next->count, -1);
    EXPECT_EQ(_tk2dSubPathGetNumNodes(copy->next), 4);
    Tk2dPathUnlock(copy);
    EXPECT_EQ(std::memcmp(copy->nodes.array, _tk2dSubPathGetNodes(src), 5 * sizeof(Tk2dPathNode)), 0);

    Tk2dPath* big = Tk2dPathCreateMorphResultPath(src);
    // The copy arrives in the compact form, which refuses building, so it is locked first. The new
    // shapes repeat the source's layout, a rectangle and then a curve, so that nodes pair up by
    // index.
    Tk2dPathLock(big);
    Tk2dPathEmpty(big);
    Tk2dPathRect(big, 0, 0, 20, 10);
    Tk2dPathMoveto(big, 40, 0);
    Tk2dPathCurveto(big, 41, 1, 42, 1, 43, 0);
    // Each value moves from the first path towards the second by the given fraction. Halfway,
    // corner 2 goes from (10,5) towards (20,10) and lands on (15,7.5), and the curve's end goes
    // from 23 towards 43 and lands on 33.
    Tk2dPathMorph(copy, src, big, 0.5f);
    EXPECT_FLOAT_EQ(copy->nodes.array[2].x, 15);
    EXPECT_FLOAT_EQ(copy->nodes.array[2].y, 7.5f);
    EXPECT_FLOAT_EQ(copy->next->nodes.array[3].x, 33);
    Tk2dPathMorph(copy, src, big, 1.0f);
    EXPECT_FLOAT_EQ(copy->nodes.array[2].x, 20);

    // Optimising drops lone moves.
    Tk2dPath* loose = Tk2dPathCreate();
    Tk2dPathMoveto(loose, 0, 0);
    Tk2dPathMoveto(loose, 1, 1);  // replaces nothing: the first still holds one node
    Tk2dPathLineto(loose, 2, 2);
    Tk2dPathMoveto(loose, 3, 3);
    // The first sub-path is itself a lone move, so the head of the chain can change. The returned
    // pointer replaces the old one, and the clean-up below destroys that pointer alone.
    Tk2dPath* kept = _tk2dPathOptimize(loose);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->next, nullptr);
    EXPECT_EQ(_tk2dSubPathGetNumNodes(kept), 2);
    // The survivor is the line from (1,1) to (2,2). As the sole sub-path it must be its own tail.
    EXPECT_EQ(kept->tail, kept);

    Tk2dPathDestroy(kept);
    Tk2dPathDestroy(big);
    Tk2dPathDestroy(copy);
    Tk2dPathDestroy(src);
}
