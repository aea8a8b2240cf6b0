// Scene, shape, pick-region and object-string chunks against bytes built from
// the layouts, round trips, and damaged streams.
#include "scene_env.h"

using namespace tk2d;

using namespace scenetest;

namespace {

using testsupport::cat;
using testsupport::text;

// An identity matrix as a stream chunk: twelve floats and the flags word, 52 bytes, in a 0x1 chunk
// inside a 0xD chunk. Scenes read from these bytes are written back and compared, so the flags
// must be bits that reading keeps; the tests pass 3.
Bytes identityChunk(uint32_t flags) {
    Bytes m = cat({f32(1), f32(0), f32(0), f32(0), f32(1), f32(0), f32(0), f32(0), f32(1), f32(0), f32(0), f32(0),
                   le32(flags)});
    return chunk(0xD, chunk(0x1, m));
}

// The head of an object, whatever its kind: 44 bytes, then the matrix chunk. The kind is the
// second word, 4 bytes in; here 1 is a scene, 2 a shape, 3 a pick region and 4 a string.
Bytes base(int32_t kind, int32_t depth, uint32_t matrixFlags) {
    return cat({le32(1), le32(static_cast<uint32_t>(kind)), le32(static_cast<uint32_t>(depth)), f32(1), f32(1),
                f32(1), f32(1), f32(0), f32(0), f32(0), f32(0), identityChunk(matrixFlags)});
}

Bytes node(int32_t type, float x, float y, float nx, float ny, float d) {
    return cat({le32(static_cast<uint32_t>(type)), f32(x), f32(y), f32(nx), f32(ny), f32(d)});
}

// Tk2dPathRect(0, 0, 1, 1): closed and flat.
Bytes unitSquarePath() {
    // Four corners take five nodes: the last repeats (0, 0) to close the square, with type 1 in
    // place of 0 and a distance of 4, the whole perimeter.
    return chunk(0x1A1, cat({le32(1), le32(5), le32(3), f32(0), node(0, 0, 0, -1, -1, 0), node(1, 1, 0, 1, -1, 1),
                             node(1, 1, 1, 1, 1, 2), node(1, 0, 1, -1, 1, 3), node(1, 0, 0, -1, -1, 4)}));
}

Bytes shade(float c, float u, float v) { return cat({f32(c), f32(c), f32(c), f32(c), f32(u), f32(v)}); }

// A new brush: white, untextured, half-width 0.5.
Bytes whiteBrush() {
    return chunk(0x1A2, cat({le32(1), shade(255, 0, 0), shade(0, 0, 0), shade(255, 0, 0), shade(0, 0, 0), le32(0),
                             f32(0.5f), le32(0)}));
}

Bytes rep() { return cat({le32(1), le32(1), le32(4), le32(1), unitSquarePath(), whiteBrush()}); }

// Lengths leave out the terminator, but the stream holds it: text of length 2 takes three bytes,
// with no padding before the next field.
Bytes stringData() { return cat({le32(2), f32(12), text("Hi"), le32(2), text("m1"), whiteBrush()}); }

// Offsets of the counts in the scene payload, for damaging them.
struct Layout {
    // Each offset counts from the start of the payload, without the chunk header, and points at a
    // four-byte little-endian word that put32 can replace.
    size_t childCount, poolCount, repNodes, poolIndex, textLength, nameLength, childKind;
};

// The scene: a rep shared by two shapes, a pick region, a string and an empty scene.
Bytes scenePayload(uint32_t matrixFlags, Layout* at = nullptr) {
    // 666 is the depth a new scene starts with: buildScene sets none on the outer scene, and the
    // bytes still have to match.
    Bytes b = base(1, 666, matrixFlags);
    Layout l{};
    l.childCount = b.size();
    b = b + le32(5);
    l.poolCount = b.size();
    b = b + le32(1);
    l.repNodes = b.size() + 4;
    b = b + rep();
    b = b + base(2, 10, matrixFlags);
    l.poolIndex = b.size();
    // Inside a scene a shape holds an index into the pool in place of its rep. Both shapes store
    // 0, which is how sharing survives the stream; with one entry in the pool, 0 is the sole valid
    // index.
    b = b + le32(0);
    b = b + base(2, 20, matrixFlags) + le32(0);
    l.childKind = b.size() + 4;
    b = b + base(3, 30, matrixFlags) + unitSquarePath();
    b = b + base(4, 40, matrixFlags);
    l.textLength = b.size();
    // Past the text length and the height, 8 bytes, then "Hi" with its terminator, 3 bytes.
    l.nameLength = b.size() + 8 + 3;
    b = b + stringData();
    // An inner scene without children ends at its child count; no pool count follows it.
    b = b + base(1, 50, matrixFlags) + le32(0);
    if (at) *at = l;
    return b;
}

// Builds through the toolkit's calls what scenePayload spells out in bytes. Children must be added
// in the payload's order, with its depths and sizes, or the comparison fails. The caller owns the
// scene, which comes back unlocked.
Tk2dObject* buildScene() {
    Tk2dObject* scene = Tk2dSceneCreate();
    Tk2dObject* first = Tk2dSceneGetNewChildShape(scene);
    Tk2dBrush* brush = Tk2dBrushCreate();
    Tk2dPath* path = Tk2dPathCreate();
    Tk2dPathRect(path, 0, 0, 1, 1);
    Tk2dShapeAddNode(first, 1, path, brush);
    Tk2dBrushDestroy(brush);
    Tk2dObjectSetDepth(first, 10);
    Tk2dObject* second = _tk2dSceneGetNewChild(scene, tk2dOBJECTSHAPE);
    // The second shape is initialised with the first one's rep, not given a path of its own. Both
    // then point to one rep, and the expected bytes hold it in the pool once.
    _tk2dShapeInit(second, 0, first->data.shape.rep);
    Tk2dObjectSetDepth(second, 20);
    Tk2dObject* region = Tk2dSceneGetNewChildPickRegion(scene);
    Tk2dPathRect(Tk2dPickRegionGetPath(region), 0, 0, 1, 1);
    Tk2dObjectSetDepth(region, 30);
    Tk2dObject* string = Tk2dSceneGetNewChildObjectString(scene, "Hi", "m1");
    Tk2dObjectStringSetHeight(string, 12);
    Tk2dObjectSetDepth(string, 40);
    Tk2dObject* inner = Tk2dSceneGetNewChildScene(scene);
    Tk2dObjectSetDepth(inner, 50);
    Tk2dSceneUnlock(inner);
    Tk2dSceneUnlock(scene);
    return scene;
}

// Takes the payload alone, without the 0x1A5 header that the writer puts in front. Gives null when
// reading fails; otherwise the caller destroys the scene.
Tk2dObject* readScene(const Bytes& payload) {
    return readBytes(payload, [](RkStream* s) { return Tk2dSceneStreamRead(s); });
}

void put32(Bytes& b, size_t at, uint32_t v) {
    Bytes w = le32(v);
    std::copy(w.begin(), w.end(), b.begin() + static_cast<long>(at));
}

}  // namespace

TEST_F(SceneTest, SceneWriterMatchesLayout) {
    Tk2dObject* scene = buildScene();
    const Bytes payload = scenePayload(3);
    EXPECT_EQ(Tk2dSceneStreamGetSize(scene), payload.size());
    Bytes written = writeBytes([&](RkStream* s) { EXPECT_EQ(Tk2dSceneStreamWrite(scene, s), scene); });
    EXPECT_EQ(written, chunk(0x1A5, payload));
    Tk2dSceneDestroy(scene);
}

TEST_F(SceneTest, SceneReadsAndWritesBackTheSameBytes) {
    // Read matrices keep only their type bits.
    const Bytes payload = scenePayload(3);
    Tk2dObject* scene = readScene(payload);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(Tk2dSceneGetChildCount(scene), 5);
    Tk2dObject* a = Tk2dSceneGetChildByIndex(scene, 0);
    Tk2dObject* b = Tk2dSceneGetChildByIndex(scene, 1);
    ASSERT_TRUE(Tk2dObjectIsShape(a));
    EXPECT_EQ(a->data.shape.rep, b->data.shape.rep) << "one rep for both shapes";
    // Two shapes, two references: none is left over from the pool that the indices were looked up
    // in.
    EXPECT_EQ(a->data.shape.rep->refCount, 2);
    EXPECT_NE(a->data.shape.atomic, nullptr);
    EXPECT_NE(a->data.shape.rep->geometry, nullptr);
    Tk2dObject* region = Tk2dSceneGetChildByIndex(scene, 2);
    EXPECT_EQ(_tk2dSubPathGetNumNodes(Tk2dPickRegionGetPath(region)), 5);
    Tk2dObject* string = Tk2dSceneGetChildByIndex(scene, 3);
    EXPECT_STREQ(Tk2dObjectStringGetText(string), "Hi");
    EXPECT_STREQ(Tk2dObjectStringGetFont(string), "m1");
    EXPECT_FLOAT_EQ(Tk2dObjectStringGetHeight(string), 12);
    EXPECT_EQ(string->data.string.capacity, 2);
    EXPECT_FALSE(string->flags & tk2dOBJECTFLAGNOFONT);
    Tk2dObject* inner = Tk2dSceneGetChildByIndex(scene, 4);
    EXPECT_TRUE(Tk2dObjectIsScene(inner));
    EXPECT_EQ(Tk2dSceneGetChildCount(inner), 0);
    // Written back before the scene is scaled below, as scaling changes the matrix that goes into
    // the stream.
    Bytes written = writeBytes([&](RkStream* s) { Tk2dSceneStreamWrite(scene, s); });
    EXPECT_EQ(written, chunk(0x1A5, payload));

    // Drawn, the shared shapes fill the unit square scaled up.
    Tk2dObjectMTMScale(scene, 20, 20);
    clear();
    draw([&] { Tk2dSceneRender(scene); });
    // The scaled square covers 0 to 20 both ways: (10, 10) lies inside it, (25, 10) past its right
    // edge.
    EXPECT_TRUE(same(pixel(10, 10), (RkRGBA{255, 255, 255, 255}))) << str(pixel(10, 10));
    EXPECT_TRUE(same(pixel(25, 10), kBlack));
    Tk2dSceneDestroy(scene);
}

TEST_F(SceneTest, EveryPrefixOfASceneFailsCleanly) {
    const Bytes payload = scenePayload(3);
    // The cut falls at each byte in turn, also between two whole children. There the child count
    // of 5 still promises more, so even a tidy ending must give null and not a shorter scene.
    for (size_t n = 0; n < payload.size(); n++) {
        Bytes prefix(payload.begin(), payload.begin() + static_cast<long>(n));
        Tk2dObject* scene = readScene(prefix);
        EXPECT_EQ(scene, nullptr) << n;
        if (scene) Tk2dSceneDestroy(scene);
    }
}

TEST_F(SceneTest, DamagedCountsFailCleanly) {
    Layout at;
    const Bytes good = scenePayload(3, &at);
    // Each case breaks one word. With 6 children the bytes run out after the fifth; index 1 is the
    // first past a pool of one; values with the top bit set are negative as signed counts;
    // 0x7FFFFFFF and 0x7FFFFFF0 claim far more than the stream holds, so the read has to fail.
    struct Case {
        const char* name;
        size_t offset;
        uint32_t value;
    } cases[] = {
        {"negative child count", at.childCount, 0xFFFFFFFF},
        {"huge child count", at.childCount, 0x7FFFFFFF},
        {"more children than written", at.childCount, 6},
        {"huge pool", at.poolCount, 0x7FFFFFFF},
        {"negative pool", at.poolCount, 0x80000000},
        {"huge rep", at.repNodes, 0x7FFFFFFF},
        {"pool index past the pool", at.poolIndex, 1},
        {"negative pool index", at.poolIndex, 0xFFFFFFFF},
        {"negative text length", at.textLength, 0xFFFFFFFF},
        {"huge text length", at.textLength, 0x7FFFFFF0},
        {"huge name length", at.nameLength, 0x7FFFFFFF},
        {"unknown kind", at.childKind, 9},
        {"kind zero", at.childKind, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        put32(bad, c.offset, c.value);
        Tk2dObject* scene = readScene(bad);
        EXPECT_EQ(scene, nullptr);
        if (scene) Tk2dSceneDestroy(scene);
    }
}

TEST_F(SceneTest, ObjectChunksOfTheirOwn) {
    // A shape chunk holds its rep inline.
    Bytes shapePayload = base(2, 7, 3) + rep();
    Tk2dObject* shape = readBytes(shapePayload, [](RkStream* s) { return Tk2dShapeStreamRead(s); });
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(Tk2dObjectGetDepth(shape), 7);
    EXPECT_EQ(shape->data.shape.rep->refCount, 1);
    EXPECT_EQ(Tk2dShapeStreamGetSize(shape), shapePayload.size());
    EXPECT_EQ(writeBytes([&](RkStream* s) { Tk2dShapeStreamWrite(shape, s); }), chunk(0x1A4, shapePayload));
    Tk2dShapeDestroy(shape);

    Bytes regionPayload = base(3, 8, 3) + unitSquarePath();
    Tk2dObject* region = readBytes(regionPayload, [](RkStream* s) { return Tk2dPickRegionStreamRead(s); });
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(writeBytes([&](RkStream* s) { Tk2dPickRegionStreamWrite(region, s); }), chunk(0x1A6, regionPayload));
    Tk2dPickRegionDestroy(region);

    Bytes stringPayload = base(4, 9, 3) + stringData();
    Tk2dObject* string = readBytes(stringPayload, [](RkStream* s) { return Tk2dObjectStringStreamRead(s); });
    ASSERT_NE(string, nullptr);
    EXPECT_EQ(writeBytes([&](RkStream* s) { Tk2dObjectStringStreamWrite(string, s); }),
              chunk(0x1A7, stringPayload));
    Tk2dObjectStringDestroy(string);

    // A typed read checks the kind it read.
    EXPECT_EQ(readBytes(regionPayload, [](RkStream* s) { return Tk2dShapeStreamRead(s); }), nullptr);
    // The payloads are the ones that read well above, so a null here comes from the kind alone.
    EXPECT_EQ(readBytes(shapePayload, [](RkStream* s) { return Tk2dPickRegionStreamRead(s); }), nullptr);
    EXPECT_EQ(readBytes(regionPayload, [](RkStream* s) { return Tk2dObjectStringStreamRead(s); }), nullptr);
    EXPECT_EQ(readBytes(stringPayload, [](RkStream* s) { return Tk2dSceneStreamRead(s); }), nullptr);
}

TEST_F(SceneTest, ObjectStringWithoutFontAndSixteenBitText) {
    RkErrorClear();
    Bytes noFont = base(4, 1, 3) + cat({le32(5), f32(3), text("Hello"), le32(4), text("none"), whiteBrush()});
    Tk2dObject* string = readBytes(noFont, [](RkStream* s) { return Tk2dObjectStringStreamRead(s); });
    ASSERT_NE(string, nullptr);
    // A missing font does not fail the read. The object comes back flagged, with room for its
    // text, and an error is recorded beside it.
    EXPECT_TRUE(string->flags & tk2dOBJECTFLAGNOFONT);
    EXPECT_EQ(Tk2dObjectStringGetFont(string), nullptr);
    EXPECT_EQ(string->data.string.capacity, 5);
    RkError error;
    RkErrorGet(&error);
    EXPECT_EQ(error.pluginID, 0x190);
    EXPECT_EQ(error.errorCode, 0);
    auto batches = capture([&] { _tk2dObjectRender(string, &_tk2dColorMultUnity, &_tk2dColorOffsZero); });
    EXPECT_TRUE(batches.empty());
    Tk2dObjectStringDestroy(string);

    // In a unicode font the text is 16-bit: "AB" is four bytes.
    Bytes wide = base(4, 1, 3) + cat({le32(4), f32(13), Bytes{0x41, 0, 0x42, 0, 0}, le32(2), text("m2"),
                                      whiteBrush()});
    string = readBytes(wide, [](RkStream* s) { return Tk2dObjectStringStreamRead(s); });
    ASSERT_NE(string, nullptr);
    EXPECT_EQ(string->data.string.capacity, 4);
    const RkChar* t = Tk2dObjectStringGetText(string);
    EXPECT_EQ(t[0], 'A');
    EXPECT_EQ(t[2], 'B');
    EXPECT_EQ(t[4], 0);
    // The stream ends the wide text with a single zero byte, yet 16-bit text needs two. The
    // storage has the second, and writing back emits just one again.
    EXPECT_EQ(t[5], 0);
    EXPECT_EQ(writeBytes([&](RkStream* s) { Tk2dObjectStringStreamWrite(string, s); }), chunk(0x1A7, wide));
    Tk2dObjectStringDestroy(string);
}

TEST_F(SceneTest, ObjectStringTextAndColour) {
    Tk2dObject* string = Tk2dObjectStringCreate("AB", "text");
    ASSERT_NE(string, nullptr);
    Tk2dObjectStringSetHeight(string, 10);
    char* storage = Tk2dObjectStringGetText(string);
    Tk2dObjectStringSetText(string, "A");
    EXPECT_EQ(Tk2dObjectStringGetText(string), storage) << "a shorter text reuses the storage";
    EXPECT_EQ(string->data.string.capacity, 2);
    Tk2dObjectStringSetText(string, "ABAB");
    EXPECT_STREQ(Tk2dObjectStringGetText(string), "ABAB");
    EXPECT_EQ(string->data.string.capacity, 4);

    // A parent's multiplier does not reach strings; their own does.
    Tk2dObject* scene = Tk2dSceneCreate();
    Tk2dObject* child = Tk2dSceneGetNewChildObjectString(scene, "A", "text");
    Tk2dObjectStringSetHeight(child, 10);
    Tk2dSceneUnlock(scene);
    child = Tk2dSceneGetChildByIndex(scene, 0);
    RkRGBAReal black = {0, 0, 0, 1};
    Tk2dObjectSetColorMultiplier(scene, &black);
    auto batches = capture([&] { Tk2dSceneRender(scene); });
    ASSERT_EQ(batches.size(), 1u);
    // A new brush is white and stays so under the scene's black multiplier; had that come through,
    // this would be 0, 0, 0.
    EXPECT_TRUE(same(unpack(batches[0].vertices[0].color), (RkRGBA{255, 255, 255, 255})));
    RkRGBAReal half = {0.5f, 0.5f, 0.5f, 1};
    Tk2dObjectSetColorMultiplier(child, &half);
    Tk2dBrush before = *Tk2dObjectStringGetBrush(child);
    batches = capture([&] { Tk2dSceneRender(scene); });
    ASSERT_EQ(batches.size(), 1u);
    // 255 times 0.5 is 127.5, cut down to 127.
    EXPECT_TRUE(same(unpack(batches[0].vertices[0].color), (RkRGBA{127, 127, 127, 255})));
    EXPECT_TRUE(same(Tk2dObjectStringGetBrush(child)->flat, before.flat)) << "the brush is put back";
    Tk2dSceneDestroy(scene);
    Tk2dObjectStringDestroy(string);
}

TEST_F(SceneTest, CopiesAreIndependent) {
    const Bytes payload = scenePayload(3);
    Tk2dObject* scene = readScene(payload);
    ASSERT_NE(scene, nullptr);
    Tk2dObject* copy = Tk2dObjectCopy(nullptr, scene);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Tk2dSceneGetChildCount(copy), 5);
    EXPECT_NE(Tk2dSceneGetChildByIndex(copy, 2), Tk2dSceneGetChildByIndex(scene, 2));
    EXPECT_NE(Tk2dPickRegionGetPath(Tk2dSceneGetChildByIndex(copy, 2)),
              Tk2dPickRegionGetPath(Tk2dSceneGetChildByIndex(scene, 2)));
    // Reps are shared and counted: two shapes in the scene and two in its copy make 4. The pick
    // region's path, by contrast, is duplicated.
    EXPECT_EQ(Tk2dSceneGetChildByIndex(scene, 0)->data.shape.rep->refCount, 4);
    // The original goes first, so the copy is written from what it holds itself; its two
    // references keep the rep alive.
    Tk2dSceneDestroy(scene);
    Bytes written = writeBytes([&](RkStream* s) { Tk2dSceneStreamWrite(copy, s); });
    EXPECT_EQ(written, chunk(0x1A5, payload));
    EXPECT_EQ(Tk2dObjectCopy(copy, copy), copy);
    Tk2dSceneDestroy(copy);
}
