// Reel messages: the queue, posting and tell target, processing and the default
// handler, string labels.
#include "reel_env.h"

using namespace tk2d;

using namespace reeltest;

namespace {

// Five frames at 0, 1, ..., 4 for every node.
std::vector<Frame> fiveFrames() {
    std::vector<Frame> frames;
    for (int i = 0; i < 5; i++) frames.push_back({static_cast<RkReal>(i), {}});
    return frames;
}

// A reel of six nodes, each on its first frame, with the recording handler installed. Tests post
// to it and then read node flags, node frames, the queue fields or seen() to learn what the
// messages did.
class MsgTest : public ReelTest {
protected:
    Tk2dReel* reel = nullptr;

    // Nodes: 0 root; 1 and 2 nested in node 0 (objects 0 and 1); 3 and 4 nested
    // in node 2 (objects 0 and 1); 5 nested in node 0 (object 2).
    void SetUp() override {
        ReelTest::SetUp();
        reel = reelWithScenes(3, 2);
        // Parents go in before their children, because addNode finds a nested node's scene through
        // the parent node's index. Nodes 3 and 4 need the two grandchild scenes that
        // reelWithScenes gives every child.
        addNode(reel, -1, -1, fiveFrames());
        addNode(reel, 0, 0, fiveFrames());
        addNode(reel, 0, 1, fiveFrames());
        addNode(reel, 2, 0, fiveFrames());
        addNode(reel, 2, 1, fiveFrames());
        addNode(reel, 0, 2, fiveFrames());
        ASSERT_EQ(Tk2dReelGetAnimationCount(reel), 6);
        firstFrames(reel);
        Tk2dReelSetMessageHandler(reel, recordingHandler);
    }

    void TearDown() override {
        Tk2dReelDestroy(reel);
        ReelTest::TearDown();
    }

    bool stopped(RkInt32 node) { return (_tk2dReelGetNode(reel, node)->flags & tk2dNODESTOPPED) != 0; }
    RkInt32 frame(RkInt32 node) { return Tk2dAnimGetPrevFrameIndex(Tk2dReelGetAnimationsByIndex(reel, node)); }
    Tk2dMessageQueue* queue() { return reel->queue; }
};

}  // namespace

TEST_F(MsgTest, QueueHoldsItsCapacityAndRefusesOverflow) {
    std::vector<Tk2dMessage> many(62, msg(tk2dMESSAGEGETURL));
    ASSERT_NE(Tk2dReelPostMessages(reel, many.data(), 62), nullptr);
    // With 62 queued, three more would make 65, so the whole posting is refused, not cut down to
    // the two that fit. Two then bring the queue to exactly 64, where even one is too many.
    Tk2dMessage three[3] = {msg(7), msg(7), msg(7)};
    EXPECT_EQ(Tk2dReelPostMessages(reel, three, 3), nullptr);
    EXPECT_EQ(queue()->count, 62) << "a refused posting queues nothing";
    EXPECT_NE(Tk2dReelPostMessages(reel, three, 2), nullptr);
    EXPECT_EQ(queue()->count, 64);
    EXPECT_EQ(Tk2dReelPostMessages(reel, three, 1), nullptr);
    ASSERT_NE(Tk2dReelProcessMessages(reel), nullptr);
    EXPECT_EQ(seen().size(), 64u);
    EXPECT_EQ(queue()->count, 0);
    EXPECT_EQ(queue()->read, 0) << "a drained queue starts over";
}

TEST_F(MsgTest, TellTargetRetargetsTheRestOfThePosting) {
    Tk2dReelAddStringLabel(reel, 1, "two", 2, nullptr);
    Tk2dReelAddStringLabel(reel, 1, "five", 5, nullptr);
    struct Case {
        const char* what;
        RkInt32 from;
        Tk2dMessage tell;
        RkInt32 target;  // node stopped, -1 for none
    };
    // param1 is the level L and param2 the offset. From node 4, L=2 climbs through node 2 to node
    // 0 and adds 1, giving node 1. An index of 0 instead of -1 makes param2 a label number: label
    // 1 is "five", whose value 5 becomes the node.
    const Case cases[] = {
        {"L=0 adds the offset", 1, msg(tk2dMESSAGETELLTARGET, -1, 0, 2), 3},
        {"L=1 goes to the parent", 4, msg(tk2dMESSAGETELLTARGET, -1, 1, 0), 2},
        {"L=2 goes two parents up", 4, msg(tk2dMESSAGETELLTARGET, -1, 2, 1), 1},
        {"L=-1 is absolute", 3, msg(tk2dMESSAGETELLTARGET, -1, -1, 5), 5},
        {"L=-2 keeps the target", 4, msg(tk2dMESSAGETELLTARGET, -1, -2, 3), 4},
        {"label offset", 0, msg(tk2dMESSAGETELLTARGET, 0, -1, 1), 5},
        {"missing label keeps the target", 3, msg(tk2dMESSAGETELLTARGET, 0, -1, 9), 3},
        {"past the root", 1, msg(tk2dMESSAGETELLTARGET, -1, 2, 0), -1},
        {"far past the root", 1, msg(tk2dMESSAGETELLTARGET, -1, 0x7fffffff, 0), -1},
        {"beyond the nodes", 0, msg(tk2dMESSAGETELLTARGET, -1, 0, 40), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (RkInt32 i = 0; i < 6; i++) _tk2dReelGetNode(reel, i)->flags &= ~tk2dNODESTOPPED;
        // The starting node is taken from currentNode at posting time. Resetting it to -1 before
        // the queue is processed shows that processing doesn't depend on it.
        reel->currentNode = c.from;
        Tk2dMessage run[2] = {c.tell, msg(tk2dMESSAGESTOP)};
        ASSERT_NE(Tk2dReelPostMessages(reel, run, 2), nullptr);
        reel->currentNode = -1;
        ASSERT_NE(Tk2dReelProcessMessages(reel), nullptr);
        // All six nodes are checked, so a stop that also reached a wrong node fails; a target of
        // -1 matches none.
        for (RkInt32 i = 0; i < 6; i++) EXPECT_EQ(stopped(i), i == c.target) << "node " << i;
    }
}

TEST_F(MsgTest, StopPlayAndFrameMessages) {
    Tk2dReelAddStringLabel(reel, 2, "third", 3, nullptr);
    struct Case {
        Tk2dMessage m;
        RkInt32 frame;  // of node 1 afterwards
        bool jumped;
    };
    // The cases run in order on node 1, and each starts from the frame the one before left. Label
    // 0 has the value 3, so the goto label case moves from frame 2 to 3. Frame 9, label 4, and
    // stepping past frame 4 or below 0 leave the node where it is and raise no jump flag.
    const Case cases[] = {
        {msg(tk2dMESSAGEGOTOFRAME, -1, 2), 2, true},  {msg(tk2dMESSAGENEXTFRAME), 3, true},
        {msg(tk2dMESSAGEPREVFRAME), 2, true},         {msg(tk2dMESSAGEGOTOLABEL, -1, 0), 3, true},
        {msg(tk2dMESSAGEGOTOFRAME, -1, 9), 3, false}, {msg(tk2dMESSAGEGOTOLABEL, -1, 4), 3, false},
        {msg(tk2dMESSAGEGOTOFRAME, -1, 4), 4, true},  {msg(tk2dMESSAGENEXTFRAME), 4, false},
        {msg(tk2dMESSAGEGOTOFRAME, -1, 0), 0, true},  {msg(tk2dMESSAGEPREVFRAME), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m.type);
        // Without this, the flag raised by an earlier jump would hide that a refused move sets
        // none.
        _tk2dReelGetNode(reel, 1)->flags &= ~tk2dNODEFRAMEJUMPED;
        ASSERT_NE(_tk2dReelPostMessagesTo(reel, &c.m, 1, 1), nullptr);
        ASSERT_NE(Tk2dReelProcessMessages(reel), nullptr);
        EXPECT_EQ(frame(1), c.frame);
        EXPECT_EQ((_tk2dReelGetNode(reel, 1)->flags & tk2dNODEFRAMEJUMPED) != 0, c.jumped);
    }
    Tk2dMessage stop = msg(tk2dMESSAGESTOP), play = msg(tk2dMESSAGEPLAY);
    _tk2dReelPostMessagesTo(reel, &stop, 1, 2);
    Tk2dReelProcessMessages(reel);
    EXPECT_TRUE(stopped(2));
    _tk2dReelPostMessagesTo(reel, &play, 1, 2);
    Tk2dReelProcessMessages(reel);
    EXPECT_FALSE(stopped(2));
    // Messages aimed at missing nodes or labels do nothing.
    Tk2dMessage lost[3] = {msg(tk2dMESSAGESTOP, -1), msg(tk2dMESSAGEGOTOFRAME, -1, 1), msg(tk2dMESSAGESTOP, 7)};
    // Node 99 isn't checked on posting, so the first two messages are queued and have to be
    // ignored when processed. The third names label 7, which doesn't exist, and is dropped already
    // at posting.
    ASSERT_NE(_tk2dReelPostMessagesTo(reel, lost, 3, 99), nullptr);
    EXPECT_EQ(queue()->count, 2) << "the message with a missing target label is dropped";
    EXPECT_NE(Tk2dReelProcessMessages(reel), nullptr);
}

namespace {

// Calls back into the reel while a pass is running. A message with a param1 of 1 tries a nested
// pass, then posts a second message; that one carries 2, so the branch can't run again.
Tk2dMessage* nestingHandler(Tk2dReel* reel, Tk2dMessage* m) {
    seen().push_back({*m, -1});
    if (m->type == tk2dMESSAGEGETURL && m->param1 == 1) {
        EXPECT_EQ(Tk2dReelProcessMessages(reel), reel) << "a nested pass returns at once";
        EXPECT_EQ(seen().size(), 1u);
        Tk2dMessage more = msg(tk2dMESSAGEGETURL, -1, 2);
        Tk2dReelPostMessages(reel, &more, 1);
    }
    return Tk2dMessageHandlerDefaultCallBack(reel, m);
}

}  // namespace

TEST_F(MsgTest, HandlerPostsRunInTheSamePass) {
    Tk2dReelSetMessageHandler(reel, nestingHandler);
    Tk2dMessage first = msg(tk2dMESSAGEGETURL, -1, 1);
    Tk2dReelPostMessages(reel, &first, 1);
    ASSERT_NE(Tk2dReelProcessMessages(reel), nullptr);
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_EQ(seen()[1].message.param1, 2);
    EXPECT_EQ(reel->flags & tk2dREELPROCESSING, 0);
}

TEST_F(MsgTest, DoActionPostsAListAndUnhandledTypesStopThePass) {
    RkInt32 list = -1;
    Tk2dMessage body[2] = {msg(tk2dMESSAGESTOP), msg(tk2dMESSAGEGETURL, -1, 5)};
    ASSERT_NE(Tk2dReelAddMessageList(reel, body, 2, &list), nullptr);
    EXPECT_EQ(Tk2dReelGetMessageListStart(reel, list), 0);
    // The two body messages take indices 0 and 1 of the reel's message array, and the list's end
    // marker follows at 2.
    EXPECT_EQ(Tk2dReelGetMessageByIndex(reel, 2)->type, tk2dMESSAGEEND);
    Tk2dMessage run[3] = {msg(tk2dMESSAGEDOACTION, -1, list), msg(14), msg(tk2dMESSAGEGETURL, -1, 6)};
    reel->currentNode = 4;
    Tk2dReelPostMessages(reel, run, 3);
    // The pass handles the do action message, which queues the list's two messages at the back,
    // and then type 14, which ends it. Left over are the get URL message with 6, the stop and the
    // get URL message with 5, in that order.
    EXPECT_EQ(Tk2dReelProcessMessages(reel), nullptr) << "type 14 stops the pass";
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_EQ(queue()->count - queue()->read, 3) << "the message behind it and the posted list wait";
    ASSERT_NE(Tk2dReelProcessMessages(reel), nullptr);
    EXPECT_TRUE(stopped(4)) << "the list runs on the node current when it was posted";
    ASSERT_EQ(seen().size(), 5u);
    EXPECT_EQ(seen()[2].message.param1, 6);
    EXPECT_EQ(seen()[4].message.param1, 5);
    reel->currentNode = -1;
    Tk2dMessage missing = msg(tk2dMESSAGEDOACTION, -1, 9);
    Tk2dReelPostMessages(reel, &missing, 1);
    EXPECT_NE(Tk2dReelProcessMessages(reel), nullptr) << "a missing list does nothing";
}

TEST_F(MsgTest, StringLabelsAreKindAndCaseSensitive) {
    RkInt32 a = -1, b = -1, c = -1, again = -1;
    ASSERT_NE(Tk2dReelAddStringLabel(reel, 2, "Go", 1, &a), nullptr);
    ASSERT_NE(Tk2dReelAddStringLabel(reel, 3, "Go", 2, &b), nullptr);
    ASSERT_NE(Tk2dReelAddStringLabel(reel, 2, "go", 3, &c), nullptr);
    // Adding a label that already exists in the same kind returns its old index and replaces the
    // value, here 1 by 4, so the count stays at three.
    ASSERT_NE(Tk2dReelAddStringLabel(reel, 2, "Go", 4, &again), nullptr);
    EXPECT_EQ(again, a);
    EXPECT_EQ(Tk2dReelGetStringLabelCount(reel), 3);
    RkInt32 found = -1;
    EXPECT_EQ(Tk2dReelFindStringLabel(reel, 3, "Go", &found)->value, 2);
    EXPECT_EQ(found, b);
    EXPECT_EQ(Tk2dReelFindStringLabel(reel, 2, "Go", nullptr)->value, 4);
    EXPECT_EQ(Tk2dReelFindStringLabel(reel, 2, "GO", nullptr), nullptr);
    EXPECT_STREQ(Tk2dReelGetStringLabelName(reel, Tk2dReelGetStringLabelByIndex(reel, c)), "go");
    EXPECT_EQ(Tk2dReelGetStringLabelByIndex(reel, 3), nullptr);
    Tk2dCel* cel = Tk2dCelCreate(reel, "go", 7, -1);
    ASSERT_NE(cel, nullptr);
    // The cel's name is resolved to the index of an existing label, here c, which was added as
    // kind 2. An unknown name makes the creation fail.
    EXPECT_EQ(cel->label, c);
    Tk2dCelDestroy(cel);
    EXPECT_EQ(Tk2dCelCreate(reel, "nothing", 0, -1), nullptr);
}

TEST_F(MsgTest, MessageTypeTableDefaultsAndHooks) {
    Tk2dMessageTypeDescrip* table = _tk2dMessageGetDescripTable();
    Tk2dMessage m = msg(9);
    EXPECT_EQ(_tk2dMessageTypeGetStreamGetSizeCallBack(table, 9)(reel, &m), 0);
    EXPECT_EQ(_tk2dMessageTypeGetStreamReadCallBack(table, 9)(reel, &m, nullptr), &m);
    auto size = [](Tk2dReel*, Tk2dMessage*) -> RkInt32 { return 8; };
    EXPECT_TRUE(_tk2dMessageTypeSetStreamGetSizeCallBack(table, 9, size));
    EXPECT_EQ(_tk2dMessageTypeGetStreamGetSizeCallBack(table, 9)(reel, &m), 8);
    // A null callback brings the default back. The table isn't tied to a reel, so this also keeps
    // the size hook from lasting beyond the test.
    EXPECT_TRUE(_tk2dMessageTypeSetStreamGetSizeCallBack(table, 9, nullptr));
    EXPECT_EQ(_tk2dMessageTypeGetStreamGetSizeCallBack(table, 9)(reel, &m), 0);
    EXPECT_FALSE(_tk2dMessageTypeSetStreamReadCallBack(table, 17, nullptr));
    EXPECT_EQ(_tk2dMessageTypeGetStreamWriteCallBack(table, -1), nullptr);
}
