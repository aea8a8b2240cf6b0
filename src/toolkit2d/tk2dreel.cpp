// 2D toolkit: the Reel record, its walks, the time step, update, rendering and locking.
#include <cstring>

#include "toolkit2d/tk2dreel.h"

using namespace tk2d;

namespace {

// Plays a reel, a flat list of anim nodes in which a nested node names its parent by index. A time
// step is cut at the key frame boundaries of one pacing node; after a cut the queued frame actions
// run, the pointer is applied again and finished nodes are rewound. The walks share
// reel->currentNode, which tells callbacks which node they are on, and the visible walk relies on
// parents coming before their children. Update and rendering are separate calls, and locking
// rebuilds the props of the nodes.
constexpr RkUInt32 kHint = tk2dPLUGINID;
constexpr RkReal kMinDelta = 0.0001f;
// The fewest frame boundaries one time step may cross (see Tk2dReelAddDeltaTime).
constexpr RkInt32 kMinBoundaries = 64;

Tk2dAnimNode* nodeAt(Tk2dReel* reel, RkInt32 i) { return _tk2dReelGetNode(reel, i); }

void destroyList(rk::_rkSList*& list) {
    if (list) rk::_rkSListDestroy(list);
    list = nullptr;
}

// ---------------------------------------------------------------- time step

struct Pacing {
    RkReal frame;
    RkReal position;
    RkReal boundary;
    RkInt32 entries;  // key frames of the pacing animation
};

// Takes the first node by index that is not stopped and has a frame to measure, visible or not.
// With key frames at 1.0 and 1.5 around a current time of 1.2, frame is 0.5, position 1.2 and
// boundary 1.5.
bool findPacing(Tk2dReel* reel, Pacing* p) {
    RkInt32 n = Tk2dReelGetAnimationCount(reel);
    for (RkInt32 i = 0; i < n; i++) {
        Tk2dAnimNode* node = nodeAt(reel, i);
        if (node->flags & tk2dNODESTOPPED) continue;
        Tk2dAnim* anim = &node->anim;
        Tk2dAnimEntry* next = _tk2dAnimGetEntry(anim, anim->next);
        Tk2dAnimEntry* prev = _tk2dAnimGetEntry(anim, anim->prev);
        p->entries = Tk2dAnimGetNumberOfKeyFrames(anim);
        if (next) {
            p->frame = next->time - (prev ? prev->time : 0.0f);
            p->position = anim->currentTime;
            p->boundary = next->time;
            return true;
        }
        // Past the last key frame there is no next one, so the last frame's length is reused and
        // the position set back by it. With lists at 2.0 and 2.5 and a current time of 2.5,
        // position is 2.0 and boundary 2.5.
        if (prev && anim->prev >= 1) {
            Tk2dAnimEntry* before = _tk2dAnimGetEntry(anim, anim->prev - 1);
            p->frame = prev->time - (before && before->list ? before->list->time : 0.0f);
            p->position = anim->currentTime - p->frame;
            p->boundary = prev->time;
            return true;
        }
    }
    return false;
}

// Only queues the actions; they run when the messages are processed. A missing cel or a negative
// list index posts nothing and gives false.
bool postCelActions(Tk2dReel* reel, Tk2dAnimNode* node, RkInt32 frame, RkInt32 target) {
    Tk2dCel* cel = Tk2dCelListGetCel(node->cels, frame);
    return cel && cel->actions >= 0 && _tk2dReelPostMessageList(reel, cel->actions, target);
}

// Travels through the walk's data pointer: the step goes in, and posted comes out true if any node
// set it.
struct SubStep {
    RkReal step;
    bool posted;  // a node reached a frame with actions
};

Tk2dReel* nodeTimeStep(Tk2dReel* reel, Tk2dAnimNode* node, void* data) {
    auto* sub = static_cast<SubStep*>(data);
    RkReal step = sub->step;
    RkInt32 index = reel->currentNode;
    RkInt32 before = Tk2dAnimGetPrevFrameIndex(&node->anim);
    // A jump lands on a frame before this step begins, so the index comparison below would miss
    // it; its actions are posted here instead.
    if (node->flags & tk2dNODEFRAMEJUMPED) {
        // Cleared before the messages run, so that a jump made by a handler can set it again for
        // the next step.
        node->flags &= ~tk2dNODEFRAMEJUMPED;
        if (before >= 0) postCelActions(reel, node, before, index);
        Tk2dReelProcessMessages(reel);
        _tk2dReelApplyPointer(reel);
        // Handlers may have moved the node's frame.
        node = nodeAt(reel, index);
        before = Tk2dAnimGetPrevFrameIndex(&node->anim);
    }
    // Tested after the jump handling, as a handler may have hidden or stopped the node.
    if (node->props.scene && Tk2dObjectIsVisible(node->props.scene) && !(node->flags & tk2dNODESTOPPED)) {
        if (Tk2dAnimGetNumberOfKeyFrames(&node->anim) == 0) return nullptr;
        if (!Tk2dAnimAddDeltaTime(&node->anim, &node->props, step)) return nullptr;
        RkInt32 after = Tk2dAnimGetPrevFrameIndex(&node->anim);
        // Only a change of frame posts actions, and just for the frame reached: going from 3 to 5
        // posts those of 5.
        if (after != before && after >= 0 && postCelActions(reel, node, after, index)) sub->posted = true;
    }
    return reel;
}

// Rewinds a node that has run to its end, and with it the nodes nested below. forced is for the
// nested ones and skips both tests, so a stopped or half-played child goes back to its start too,
// though its stopped flag stays.
void restartNode(Tk2dReel* reel, RkInt32 index, bool forced) {
    Tk2dAnimNode* node = nodeAt(reel, index);
    if (!node) return;
    if (!forced) {
        if (node->flags & tk2dNODESTOPPED) return;
        if (node->anim.currentTime < Tk2dAnimGetFinalKeyFrameListTime(&node->anim)) return;
    }
    Tk2dAnimGotoKeyFrameListByIndex(&node->anim, &node->props, 0);
    // Lets the next time step post the actions of frame 0.
    node->flags |= tk2dNODEFRAMEJUMPED;
    Tk2dObject* scene = node->props.scene;
    RkInt32 n = Tk2dReelGetAnimationCount(reel);
    // Children have higher indices than their parent, so the search starts after it and the
    // recursion ends.
    for (RkInt32 j = index + 1; j < n; j++) {
        Tk2dAnimNode* child = nodeAt(reel, j);
        if (child->parent != index) continue;
        RkInt32 object = child->object;
        restartNode(reel, j, true);
        if (scene && Tk2dObjectIsScene(scene)) {
            if (Tk2dObject* hidden = Tk2dSceneGetChildByIndex(scene, object)) Tk2dObjectSetVisible(hidden, 0);
        }
    }
}

Tk2dReel* endLooping(Tk2dReel* reel, Tk2dAnimNode* /*node*/, void* /*data*/) {
    restartNode(reel, reel->currentNode, false);
    return reel;
}

Tk2dReel* timeUpdate(Tk2dReel* reel, Tk2dAnimNode* node, void* /*data*/) {
    return Tk2dAnimTimeUpdate(&node->anim, &node->props) ? reel : nullptr;
}

struct AnimWalk {
    Tk2dReelAnimCallBack callback;
    void* data;
};

Tk2dReel* visitAnimation(Tk2dReel* reel, Tk2dAnimNode* node, void* data) {
    auto* walk = static_cast<AnimWalk*>(data);
    return walk->callback(reel, &node->anim, &node->props, walk->data);
}

Tk2dReel* lockNode(Tk2dReel* reel, Tk2dAnimNode* node, void* data) {
    bool lock = *static_cast<bool*>(data);
    // The props are built anew from the node's scene, so the reel's scene has to be locked or
    // unlocked before this walk. The lookup goes by reel->currentNode, which the walk sets.
    _tk2dAnimPropsDestruct(&node->props);
    if (!_tk2dAnimPropsInit(&node->props, Tk2dReelGetAnimSceneByIndex(reel, reel->currentNode))) return nullptr;
    if (lock) {
        if (!Tk2dAnimLock(&node->anim, &node->props) || !Tk2dCelListLock(node->cels)) return nullptr;
    } else {
        if (!Tk2dAnimUnlock(&node->anim, &node->props) || !Tk2dCelListUnlock(node->cels)) return nullptr;
    }
    return reel;
}

}  // namespace

// ---------------------------------------------------------------- life

Tk2dReel* Tk2dReelCreate() {
    auto* reel = static_cast<Tk2dReel*>(_tk2dAnimPoolAlloc(tk2dPOOLREEL));
    if (!reel) return nullptr;
    // Zeroed first, so that after a failed allocation Tk2dReelDestroy meets null for whatever was
    // not created.
    std::memset(reel, 0, sizeof *reel);
    reel->nodes = rk::_rkSListCreate(sizeof(Tk2dAnimNode), kHint);
    reel->labels = rk::_rkSListCreate(sizeof(Tk2dStringLabel), kHint);
    reel->buttons = rk::_rkSListCreate(sizeof(Tk2dButton), kHint);
    reel->messages = rk::_rkSListCreate(sizeof(Tk2dMessage), kHint);
    reel->lists = rk::_rkSListCreate(sizeof(RkInt32), kHint);
    reel->names = rk::_rkSListCreate(1, kHint);
    reel->queue = _tk2dMessageQueueCreate();
    reel->handler = Tk2dMessageHandlerDefaultCallBack;
    reel->pointerX = 4294967296.0f;
    reel->pointerY = 4294967296.0f;
    reel->currentNode = -1;
    _tk2dReelInitTransitionTable(reel);
    if (!reel->nodes || !reel->labels || !reel->buttons || !reel->messages || !reel->lists || !reel->names ||
        !reel->queue) {
        Tk2dReelDestroy(reel);
        return nullptr;
    }
    return reel;
}

RkBool Tk2dReelDestroy(Tk2dReel* reel) {
    if (!reel) return FALSE;
    RkInt32 n = Tk2dReelGetAnimationCount(reel);
    // Nodes go while the scene still exists, as their props refer to scene objects.
    for (RkInt32 i = 0; i < n; i++) {
        reel->currentNode = i;
        _tk2dAnimNodeDestruct(nodeAt(reel, i));
    }
    reel->currentNode = -1;
    destroyList(reel->nodes);
    destroyList(reel->labels);
    destroyList(reel->buttons);
    destroyList(reel->lists);
    destroyList(reel->messages);
    if (reel->scene) Tk2dSceneDestroy(reel->scene);
    reel->scene = nullptr;
    if (reel->queue) _tk2dMessageQueueDestroy(reel->queue);
    reel->queue = nullptr;
    destroyList(reel->names);
    _tk2dAnimPoolFree(tk2dPOOLREEL, reel);
    return TRUE;
}

// ---------------------------------------------------------------- walks

Tk2dReel* tk2d::_tk2dReelForAllNodes(Tk2dReel* reel, Tk2dReelNodeCallBack callback, void* data) {
    if (!reel || !callback) return nullptr;
    RkInt32 n = Tk2dReelGetAnimationCount(reel);
    for (RkInt32 i = 0; i < n; i++) {
        reel->currentNode = i;
        if (callback(reel, nodeAt(reel, i), data) != reel) {
            reel->currentNode = -1;
            return nullptr;
        }
    }
    reel->currentNode = -1;
    return reel;
}

// A node counts as visible when its own scene is and its parent, if any, was found visible earlier
// in this same walk. With node 1 hidden, its child 2 is skipped even if the scene of 2 is visible,
// and so are the children of 2.
Tk2dReel* tk2d::_tk2dReelForAllVisibleNodes(Tk2dReel* reel, Tk2dReelNodeCallBack callback, void* data) {
    if (!reel || !callback) return nullptr;
    RkInt32 n = Tk2dReelGetAnimationCount(reel);
    for (RkInt32 i = 0; i < n; i++) {
        Tk2dAnimNode* node = nodeAt(reel, i);
        bool eligible = node->parent < 0;
        if (!eligible && node->parent < i) eligible = (nodeAt(reel, node->parent)->flags & tk2dNODEVISIBLE) != 0;
        reel->currentNode = i;
        Tk2dObject* scene = node->props.scene;
        if (eligible && scene && Tk2dObjectIsVisible(scene)) {
            node->flags |= tk2dNODEVISIBLE;
            if (callback(reel, node, data) != reel) return nullptr;
        } else {
            node->flags &= ~tk2dNODEVISIBLE;
        }
    }
    reel->currentNode = -1;
    return reel;
}

Tk2dReel* Tk2dReelForAllVisibleAnimations(Tk2dReel* reel, Tk2dReelAnimCallBack callback, void* data) {
    if (!callback) return nullptr;
    AnimWalk walk = {callback, data};
    return _tk2dReelForAllVisibleNodes(reel, visitAnimation, &walk) ? reel : nullptr;
}

// ---------------------------------------------------------------- play

Tk2dReel* Tk2dReelAddDeltaTime(Tk2dReel* reel, RkReal delta) {
    if (!reel) return nullptr;
    Pacing p;
    // A reel with nothing to pace it, or a tiny delta, is returned unchanged and counts as
    // success.
    if (!findPacing(reel, &p) || !(p.frame > 0.0f) || !(delta > kMinDelta)) return reel;
    RkReal d = delta;
    // One step crosses at most one loop of the pacing animation's boundaries (and
    // no fewer than kMinBoundaries); the rest of the time is dropped, as a player
    // drops the frames it cannot show, so that absurdly short frames cannot stall it.
    RkInt32 boundariesLeft = p.entries > kMinBoundaries ? p.entries : kMinBoundaries;
    // With position 1.2, boundary 1.5, frame 0.5 and a delta of 0.7, the first pass steps 0.3 and
    // crosses; the second finds 0.5 left to the boundary at 2.0, steps the remaining 0.4 and ends.
    do {
        RkReal r = p.boundary - p.position;
        // A position already beyond the boundary gives a step of zero, which still counts as a
        // crossing.
        if (r < 0.0f) r = 0.0f;
        RkReal step;
        bool crossed;
        // Reaching a boundary exactly counts as crossing it, so that the actions of
        // the frame reached (a stop in a last frame) are handled before end looping.
        if (d < r) {
            step = d;
            d = 0.0f;
            crossed = false;
        } else {
            RkReal oldD = d;
            RkReal oldBoundary = p.boundary;
            step = r;
            d -= r;
            p.position += r;
            p.boundary += p.frame;
            crossed = true;
            // Times too large for the frame duration to move them: stop rather than spin.
            if (d == oldD && p.boundary == oldBoundary) d = 0.0f;
        }
        SubStep sub = {step, false};
        if (!_tk2dReelForAllVisibleNodes(reel, nodeTimeStep, &sub)) return nullptr;
        // Frame actions are handled before end looping, also when a nested node
        // reached its frame between two boundaries of the pacing node, so that a
        // stop in a last frame keeps that frame.
        if (crossed || sub.posted) {
            Tk2dReelProcessMessages(reel);
            // Handlers may have changed frames, so the buttons now under the pointer are worked
            // out again.
            _tk2dReelApplyPointer(reel);
        }
        _tk2dReelForAllNodes(reel, endLooping, nullptr);
        if (crossed && --boundariesLeft == 0) break;
    } while (d > kMinDelta);
    return reel;
}

// Walks afresh rather than reuse the flags of the time step, so scenes that handlers hid or showed
// are taken as they now are.
Tk2dReel* Tk2dReelUpdateAnimations(Tk2dReel* reel) {
    if (!reel) return nullptr;
    if (!reel->nodes) return reel;
    return _tk2dReelForAllVisibleNodes(reel, timeUpdate, nullptr);
}

Tk2dReel* Tk2dReelRender(Tk2dReel* reel) {
    if (!reel) return nullptr;
    if (!reel->scene) return reel;
    return Tk2dSceneRender(reel->scene) ? reel : nullptr;
}

RkReal* Tk2dReelGetBBox(Tk2dReel* reel) { return reel ? reel->bbox : nullptr; }

Tk2dReel* Tk2dReelSetBBox(Tk2dReel* reel, RkReal x, RkReal y, RkReal w, RkReal h) {
    if (!reel) return nullptr;
    reel->bbox[0] = x;
    reel->bbox[1] = y;
    reel->bbox[2] = w;
    reel->bbox[3] = h;
    return reel;
}

Tk2dObject* Tk2dReelGetScene(Tk2dReel* reel) { return reel ? reel->scene : nullptr; }

// The former scene is not destroyed here, while Tk2dReelDestroy destroys the one it finds held.
Tk2dReel* Tk2dReelSetScene(Tk2dReel* reel, Tk2dObject* scene) {
    if (!reel) return nullptr;
    reel->scene = scene;
    return reel;
}

// The scene is locked before the nodes, whose props are rebuilt from it. Without a scene, or if it
// will not lock, the reel is returned with its flags untouched, so the flag and not the result
// tells whether it is locked.
Tk2dReel* Tk2dReelLock(Tk2dReel* reel) {
    if (!reel) return nullptr;
    if (!reel->scene || !Tk2dSceneLock(reel->scene)) return reel;
    bool lock = true;
    if (!_tk2dReelForAllNodes(reel, lockNode, &lock)) return nullptr;
    reel->flags |= tk2dREELLOCKED;
    return reel;
}

Tk2dReel* Tk2dReelUnlock(Tk2dReel* reel) {
    if (!reel) return nullptr;
    if (!reel->scene || !Tk2dSceneUnlock(reel->scene)) return reel;
    bool lock = false;
    // The flag is cleared only once every node has been unlocked.
    if (!_tk2dReelForAllNodes(reel, lockNode, &lock)) return nullptr;
    reel->flags &= ~tk2dREELLOCKED;
    return reel;
}
