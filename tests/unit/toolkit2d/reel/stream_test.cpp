// Reel streams: the layout against hand-built bytes, round trips, the state after
// reading, bad data and the generated reel files.
#include "reel_env.h"

using namespace tk2d;

using namespace reeltest;

namespace {

using testsupport::text;

// Builds reel streams byte by byte, reads them into reels and compares both the resulting state
// and the bytes written back. SetUp makes the scene chunk that payload() embeds, and payload()
// lays out the sections in stream order, with a Layout to alter single values. The tests cover a
// valid reel, tolerated variations, refused values, cut streams, and reels built through the API
// or read from fixtures. Tests of failing reads also look at the pool counts, to see that no
// object is left behind.
Bytes i32s(std::initializer_list<int32_t> values) {
    Bytes out;
    // The cast keeps the bit pattern, so -1 becomes four 0xff bytes.
    for (int32_t v : values) out = out + le32(static_cast<uint32_t>(v));
    return out;
}

Bytes f32s(std::initializer_list<float> values) {
    Bytes out;
    for (float v : values) out = out + f32(v);
    return out;
}

// Matrix chunk of a translation, flags 3.
Bytes matrixChunk(float x, float y) {
    // Twelve floats, three for each axis and three for the position, plus the flags word make 52
    // bytes. With the two nested 12-byte chunk headers the result is 76 bytes.
    return chunk(rkID_MATRIX, chunk(rkID_STRUCT, f32s({1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, 0}) + i32s({3})));
}

// What a test stream holds; the defaults give a valid reel.
struct Layout {
    int32_t slots = 32;
    int32_t messageType = 2;
    uint32_t listStamp = testsupport::kChunkStamp;
    // Child of node 0's scene that the second node is tied to: 0 is the nested scene, 2 the pick
    // region, and 3 is past the last child.
    int32_t nestedObject = 0;
    int32_t visible = 1;
    Bytes labelName = text("spin");
    // Sets the count word alone; payload() writes two labels whatever it says.
    int32_t labelCount = 2;
    // Extra bytes between the scene's size word and its chunk; the size word does not count them.
    Bytes beforeScene;
    Bytes beforeList;
};

class StreamTest : public ReelTest {
protected:
    // Made by SetUp and embedded unchanged by payload(), so a reel written back can be compared
    // byte for byte.
    Bytes sceneChunk;

    // Root: child 0 a scene holding one scene (nested node), child 1 a button
    // scene (hit area, up and down images), child 2 a pick region.
    void SetUp() override {
        ReelTest::SetUp();
        Tk2dObject* root = Tk2dSceneCreate();
        Tk2dSceneGetNewChildScene(Tk2dSceneGetNewChildScene(root));
        Tk2dObject* button = Tk2dSceneGetNewChildScene(root);
        for (int i = 0; i < 3; i++) Tk2dSceneGetNewChildScene(button);
        Tk2dPathRect(Tk2dPickRegionGetPath(Tk2dSceneGetNewChildPickRegion(root)), 0, 0, 1, 1);
        finishScene(root);
        Bytes built = writeBytes([&](RkStream* s) { ASSERT_NE(Tk2dSceneStreamWrite(root, s), nullptr); });
        Tk2dSceneDestroy(root);
        // A scene as streams carry it (matrix flags as read).
        RkMemory mem;
        RkStream* in = openRead(built, &mem);
        // Moves past the chunk header, since the scene reader starts at the payload.
        ASSERT_TRUE(RkStreamFindChunk(in, tk2dSCENECHUNK, nullptr, nullptr));
        Tk2dObject* read = Tk2dSceneStreamRead(in);
        RkStreamClose(in, nullptr);
        ASSERT_NE(read, nullptr);
        // The first write still carried matrix flags that reading drops. Writing the scene that
        // was read gives bytes that a further read and write reproduce, which the byte comparisons
        // of whole reels rely on.
        sceneChunk = writeBytes([&](RkStream* s) { ASSERT_NE(Tk2dSceneStreamWrite(read, s), nullptr); });
        Tk2dSceneDestroy(read);
        ASSERT_FALSE(sceneChunk.empty());
    }

    // Sections in stream order: a leading word, the box, labels, scene, buttons, message lists,
    // messages, then the node count and the two nodes. Only the scene, matrices, animations and
    // key-frame lists are wrapped in chunks; the rest is plain words known by position alone, so
    // one word too many or too few shifts what follows.
    Bytes payload(const Layout& l) {
        Bytes labels = i32s({l.labelCount});
        // A label is its name length, the name bytes and two words. The default "spin" counts its
        // terminator, so its length is 5.
        labels = labels + i32s({static_cast<int32_t>(l.labelName.size())}) + l.labelName + i32s({2, 0});
        labels = labels + i32s({0, 1, 1});  // a label without a name
        Bytes actions = i32s({0});
        // Slot 0 names message list 0 and the others hold -1. The loop follows l.slots, so 33
        // slots come with 33 words and only the count itself is out of range.
        for (int i = 1; i < l.slots; i++) actions = actions + i32s({-1});
        Bytes buttons = i32s({1, 4, l.slots, 0, 1, 1 | 2 | 4 | 0x10}) + actions;
        Bytes lists = i32s({1, 0});
        // Two messages of four words each; list 0 starts at the first, whose type a test can
        // change.
        Bytes messages = i32s({2, l.messageType, -1, 0, 0, 0, -1, -1, -1});
        // Node 0: two frames; its first list moves child 0, offsets it and shows
        // it (8 bytes of show in the stream), and names child 1 with no parts.
        Bytes list0 = i32s({1}) + f32s({0}) + i32s({2}) + i32s({1 | 2 | 8, 0}) + matrixChunk(5, 6) +
                      f32s({0.5f, 0, 0, 1}) + i32s({l.visible, 3}) + i32s({0, 1});
        // Flag 4 adds the four floats of a colour, and flag 16 the four morph words, of which 7
        // and 8 are the extra values.
        Bytes list1 = i32s({1}) + f32s({1}) + i32s({1}) + i32s({4 | 16, 1}) + f32s({1, 0.5f, 1, 1}) +
                      i32s({0, 1, 7, 8});
        Bytes anim0 = chunk(tk2dANIMCHUNK, i32s({2}) + f32s({0}) + l.beforeList +
                                               chunk(tk2dKEYFRAMELISTCHUNK, list0, l.listStamp) + f32s({1}) +
                                               chunk(tk2dKEYFRAMELISTCHUNK, list1));
        Bytes node0 = i32s({2, 0, 0, 1, 0, -1, -1, 1, 0, 0}) + i32s({-1, -1}) + anim0;
        // The last word is a record count of zero: the list is valid but empty.
        Bytes anim1 = chunk(tk2dANIMCHUNK, i32s({1}) + f32s({0}) + chunk(tk2dKEYFRAMELISTCHUNK, i32s({1}) +
                                                                                               f32s({0}) + i32s({0})));
        // The pair 0 and nestedObject ties this node to node 0 and to a child of its scene; node 0
        // has -1 for both, as it has no parent.
        Bytes node1 = i32s({1, -1, 0, 0, -1}) + i32s({0, l.nestedObject}) + anim1;
        Bytes scene = i32s({static_cast<int32_t>(sceneChunk.size())}) + l.beforeScene + sceneChunk;
        return i32s({0}) + f32s({1, 2, 480, 272}) + labels + scene + buttons + lists + messages + i32s({2}) + node0 +
               node1;
    }

    Bytes reelBytes(const Layout& l = Layout{}) { return chunk(tk2dREELCHUNK, payload(l)); }

    std::vector<Tk2dPackedRecord> records(Tk2dReel* reel, RkInt32 node, RkInt32 entry) {
        Tk2dKeyFrameList* list = Tk2dAnimGetKeyFrameListByIndex(Tk2dReelGetAnimationsByIndex(reel, node), entry);
        std::vector<Tk2dPackedRecord> out;
        Tk2dPackedRecord r;
        // The reader fills r and returns the position after that record. At the end record it
        // returns null, which stops the loop before anything is stored for it.
        for (const RkUInt8* p = static_cast<const RkUInt8*>(list->content); (p = _tk2dPackedRecordRead(p, &r));) {
            out.push_back(r);
        }
        return out;
    }
};

}  // namespace

TEST_F(StreamTest, EmptyReelIsFiftyTwoBytes) {
    // A leading word of 4 bytes, the box of 16 and eight more words: no labels, scene size 0, no
    // buttons but still the 4 and the 32 slots, then no lists, messages or nodes. That makes 4 +
    // 16 + 32 = 52.
    Bytes empty = chunk(tk2dREELCHUNK, i32s({0}) + f32s({0, 0, 0, 0}) + i32s({0, 0, 0, 4, 32, 0, 0, 0}));
    ASSERT_EQ(empty.size(), 12u + 52u);
    Tk2dReel* fresh = Tk2dReelCreate();
    EXPECT_EQ(writeReel(fresh), empty);
    // The reported size leaves out the 12-byte chunk header.
    EXPECT_EQ(Tk2dReelStreamGetSize(fresh), 52u);
    Tk2dReelDestroy(fresh);
    Tk2dReel* reel = readReelChunk(empty);
    ASSERT_NE(reel, nullptr);
    EXPECT_EQ(Tk2dReelGetScene(reel), nullptr);
    EXPECT_EQ(Tk2dReelGetStringLabelCount(reel), 0);
    EXPECT_EQ(Tk2dReelGetButtonCount(reel), 0);
    EXPECT_EQ(Tk2dReelGetMessageCount(reel), 0);
    EXPECT_EQ(Tk2dReelGetAnimationCount(reel), 0);
    EXPECT_EQ(writeReel(reel), empty);
    Tk2dReelDestroy(reel);
}

TEST_F(StreamTest, HandBuiltReelReadsAndWritesBackTheSameBytes) {
    Bytes bytes = reelBytes();
    Tk2dReel* reel = readReelChunk(bytes);
    ASSERT_NE(reel, nullptr);
    EXPECT_EQ(Tk2dReelGetBBox(reel)[2], 480.0f);
    ASSERT_EQ(Tk2dReelGetStringLabelCount(reel), 2);
    RkInt32 index = -1;
    ASSERT_NE(Tk2dReelFindStringLabel(reel, 2, "spin", &index), nullptr);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(Tk2dReelGetStringLabelName(reel, Tk2dReelGetStringLabelByIndex(reel, 1)), nullptr);
    ASSERT_EQ(Tk2dReelGetButtonCount(reel), 1);
    EXPECT_EQ(Tk2dReelGetButtonByIndex(reel, 0)->actions[0], 0);
    EXPECT_EQ(Tk2dReelGetButtonByIndex(reel, 0)->actions[31], -1);
    EXPECT_EQ(Tk2dReelGetMessageListStart(reel, 0), 0);
    ASSERT_EQ(Tk2dReelGetAnimationCount(reel), 2);

    // The state after reading: nested scenes hidden, every node on frame 0,
    // buttons on their up image.
    Tk2dObject* root = Tk2dReelGetScene(reel);
    EXPECT_TRUE(Tk2dObjectIsVisible(root));
    EXPECT_FALSE(Tk2dObjectIsVisible(Tk2dSceneGetChildByIndex(root, 0)));
    for (RkInt32 i = 0; i < 2; i++) {
        EXPECT_EQ(Tk2dAnimGetPrevFrameIndex(Tk2dReelGetAnimationsByIndex(reel, i)), 0) << i;
        EXPECT_NE(_tk2dReelGetNode(reel, i)->flags & tk2dNODEFRAMEJUMPED, 0);
    }
    Tk2dObject* button = Tk2dSceneGetChildByIndex(root, 1);
    EXPECT_TRUE(Tk2dObjectIsVisible(Tk2dSceneGetChildByIndex(button, 1)));
    EXPECT_FALSE(Tk2dObjectIsVisible(Tk2dSceneGetChildByIndex(button, 2)));

    // The show part is 8 bytes in the stream and 16 packed.
    Tk2dKeyFrameList* first = Tk2dAnimGetKeyFrameListByIndex(Tk2dReelGetAnimationsByIndex(reel, 0), 0);
    // The first record takes 16 bytes for its head, 64 for the matrix and 16 each for offset and
    // show. The second is a bare head of 16 and the end record takes the last 16, so the total is
    // 144.
    EXPECT_EQ(_tk2dKeyFrameListPackedSize(first), (16u + 64u + 16u + 16u) + 16u + 16u);
    std::vector<Tk2dPackedRecord> r = records(reel, 0, 0);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].flags, 1 | 2 | 8);
    EXPECT_FLOAT_EQ(r[0].matrix.pos.y, 6.0f);
    EXPECT_FLOAT_EQ(r[0].colorOffs.red, 0.5f);
    EXPECT_EQ(r[0].show.visible, 1);
    EXPECT_EQ(r[0].show.depth, 3);
    EXPECT_EQ(r[1].flags, 0);
    std::vector<Tk2dPackedRecord> m = records(reel, 0, 1);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].morph.extra[1], 8);
    EXPECT_EQ(records(reel, 1, 0).size(), 0u) << "an empty list holds only the end record";

    Bytes written = writeReel(reel);
    EXPECT_EQ(written, bytes) << "first difference at " << firstDiff(written, bytes);
    EXPECT_EQ(Tk2dReelStreamGetSize(reel) + 12u, bytes.size());

    // An update writes the first frame: x, offset (1.0 = 255) and depth.
    ASSERT_NE(Tk2dReelUpdateAnimations(reel), nullptr);
    Tk2dObject* nested = Tk2dSceneGetChildByIndex(root, 0);
    EXPECT_FLOAT_EQ(Tk2dObjectGetMTM(nested)->pos.x, 5.0f);
    EXPECT_FLOAT_EQ(nested->colorOffset.red, 127.5f);
    EXPECT_EQ(Tk2dObjectGetDepth(nested), 3);
    // Reading had hidden this scene; the show part of the first frame makes it visible again.
    EXPECT_TRUE(Tk2dObjectIsVisible(nested));
    Tk2dReelDestroy(reel);
}

TEST_F(StreamTest, ReadersTolerateForeignChunksUnterminatedNamesAndAnyVisibleWord) {
    Layout l;
    // The scene's size word still gives the size of the scene chunk alone, so the reader has to
    // skip this chunk by its own header.
    l.beforeScene = chunk(0x7777, i32s({1, 2}));
    l.beforeList = chunk(0x7778, i32s({3}));
    l.labelName = text("spin", false);
    // The word 7 has to come back as 1, not as it stood in the stream.
    l.visible = 7;
    Tk2dReel* reel = readReelChunk(reelBytes(l));
    ASSERT_NE(reel, nullptr);
    EXPECT_NE(Tk2dReelFindStringLabel(reel, 2, "spin", nullptr), nullptr) << "the name got its terminator";
    EXPECT_EQ(records(reel, 0, 0)[0].show.visible, 1);
    Tk2dReelDestroy(reel);
}

TEST_F(StreamTest, BadStreamsGiveNone) {
    struct Case {
        const char* what;
        Layout layout;
    };
    std::vector<Case> cases(7);
    cases[0] = {"33 slots", {}};
    cases[0].layout.slots = 33;
    cases[1] = {"message type 17", {}};
    cases[1].layout.messageType = 17;
    cases[2] = {"negative message type", {}};
    cases[2].layout.messageType = -1;
    cases[3] = {"old key-frame list stamp", {}};
    cases[3].layout.listStamp = rk::_rkStreamStampFromVersion(0x34000, 0x65);
    cases[4] = {"nested object outside the parent's scene", {}};
    cases[4].layout.nestedObject = 3;
    cases[5] = {"nested object that is not a scene", {}};
    cases[5].layout.nestedObject = 2;
    cases[6] = {"label count beyond the stream", {}};
    // The largest signed count, far more labels than the stream has bytes for.
    cases[6].layout.labelCount = 0x7fffffff;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readReelChunk(reelBytes(c.layout)), nullptr);
    }
    Layout name;
    name.labelName = Bytes(4, 'a');
    Bytes huge = reelBytes(name);
    // The name length word of the first label.
    const size_t at = 12 + 4 + 16 + 4;
    // Writes 0x7fffffff in little-endian order over the length 4, so the name claims far more
    // bytes than follow.
    huge[at] = 0xff;
    huge[at + 1] = 0xff;
    huge[at + 2] = 0xff;
    huge[at + 3] = 0x7f;
    EXPECT_EQ(readReelChunk(huge), nullptr);
    EXPECT_EQ(_tk2dAnimPoolGetNumUsed(tk2dPOOLREEL), 0) << "a failed read releases the reel it made";
}

TEST_F(StreamTest, EveryStrictPrefixGivesNone) {
    Bytes bytes = reelBytes();
    // Starts at 12 so that the chunk header is whole and the cut falls in the payload it
    // announces.
    for (size_t n = 12; n < bytes.size(); n++) {
        Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        Tk2dReel* reel = readReelChunk(prefix);
        EXPECT_EQ(reel, nullptr) << n;
        if (reel) Tk2dReelDestroy(reel);
    }
    // Late cuts come after lists have been read, so zero in these pools shows that a failed read
    // gives back the parts along with the reel.
    EXPECT_EQ(_tk2dAnimPoolGetNumUsed(tk2dPOOLREEL), 0);
    EXPECT_EQ(_tk2dAnimPoolGetNumUsed(tk2dPOOLKEYFRAMELIST), 0);
    EXPECT_EQ(_tk2dAnimPoolGetNumUsed(tk2dPOOLCELLIST), 0);
}

TEST_F(StreamTest, ApiBuiltReelSurvivesWriteAndRead) {
    Tk2dReel* reel = reelWithScenes(2);
    Tk2dReelAddStringLabel(reel, 2, "start", 0, nullptr);
    Tk2dMessage stop = msg(tk2dMESSAGESTOP);
    RkInt32 list = -1;
    Tk2dReelAddMessageList(reel, &stop, 1, &list);
    Key move = {1, tk2dKEYFRAMEMATRIX | tk2dKEYFRAMECOLORMULT, 4.0f, 2.0f};
    move.colour = {0.5f, 0.5f, 0.5f, 1.0f};
    // The second cel carries the index of the message list, which must come through both reads
    // unchanged.
    addNode(reel, -1, -1, {{0.0f, {move}}, {0.5f, {}}}, {CelSpec{-1, {}, 0}, CelSpec{list}});
    addNode(reel, 0, 0, {{0.0f, {}}});
    // The first read drops the matrix flags a built scene has beyond those streams keep.
    Tk2dReel* first = readReelChunk(writeReel(reel));
    ASSERT_NE(first, nullptr);
    Bytes once = writeReel(first);
    Tk2dReelDestroy(first);
    Tk2dReel* back = readReelChunk(once);
    ASSERT_NE(back, nullptr);
    Bytes twice = writeReel(back);
    EXPECT_EQ(twice, once) << "first difference at " << firstDiff(twice, once);
    EXPECT_EQ(Tk2dCelListGetCel(Tk2dReelGetCelListByIndex(back, 0), 1)->actions, list);
    Tk2dReelDestroy(back);
    Tk2dReelDestroy(reel);
}

TEST_F(StreamTest, GeneratedFixturesRead) {
    for (const char* name : {"red_rect.reel", "nested_stop.reel", "button.reel"}) {
        SCOPED_TRACE(name);
        Bytes bytes = fixture(name);
        ASSERT_FALSE(bytes.empty());
        Tk2dReel* reel = readReelChunk(bytes);
        ASSERT_NE(reel, nullptr);
        ASSERT_NE(Tk2dReelGetScene(reel), nullptr);
        for (RkInt32 i = 0; i < Tk2dReelGetAnimationCount(reel); i++) {
            EXPECT_EQ(Tk2dAnimGetPrevFrameIndex(Tk2dReelGetAnimationsByIndex(reel, i)), 0);
            // Node 0 belongs to the root scene, which reading leaves visible; the nested scenes
            // start hidden.
            if (i >= 1) {
                EXPECT_FALSE(Tk2dObjectIsVisible(Tk2dReelGetAnimSceneByIndex(reel, i)));
            }
        }
        Bytes written = writeReel(reel);
        EXPECT_EQ(written, bytes) << "the writer agrees with the generator; first difference at "
                                  << firstDiff(written, bytes);
        Tk2dReelDestroy(reel);
    }
}

TEST_F(StreamTest, NestedStopFixtureHoldsItsLastFrame) {
    Tk2dReel* reel = readReelChunk(fixture("nested_stop.reel"));
    ASSERT_NE(reel, nullptr);
    EXPECT_EQ(Tk2dReelGetAnimationCount(reel), 2);
    Tk2dObject* inner = Tk2dReelGetAnimSceneByIndex(reel, 1);
    // Seven steps of 0.25 add up to 1.75. The checks then expect the inner node to be stopped on
    // frame 2, neither wrapped round to its start nor hidden.
    for (int i = 0; i < 7; i++) {
        ASSERT_NE(Tk2dReelAddDeltaTime(reel, 0.25f), nullptr);
        ASSERT_NE(Tk2dReelUpdateAnimations(reel), nullptr);
        ASSERT_NE(Tk2dReelProcessMessages(reel), nullptr);
    }
    EXPECT_TRUE(Tk2dObjectIsVisible(inner));
    EXPECT_EQ(Tk2dAnimGetPrevFrameIndex(Tk2dReelGetAnimationsByIndex(reel, 1)), 2);
    EXPECT_NE(_tk2dReelGetNode(reel, 1)->flags & tk2dNODESTOPPED, 0);
    Tk2dObject* square = Tk2dSceneGetChildByIndex(inner, 0);
    EXPECT_FLOAT_EQ(Tk2dObjectGetMTM(square)->pos.x, 40.0f);
    Tk2dReelDestroy(reel);
}
