// 2D toolkit: Reel cels, cel lists and anim nodes.
#include <cstring>

#include "toolkit2d/tk2dreel.h"

using namespace tk2d;

namespace {

// Builds and releases cels, cel lists and anim nodes, and resolves node indices to scenes and
// current cels. A reel keeps its nodes in one list; a node owns an animation, its properties and a
// cel list, which stores cels by value, each with its own list of button indices. The init and
// destruct functions work on storage that already exists, while create and destroy add the pool
// allocation around them. Copies are deep, so a list handed in stays the caller's.
constexpr RkUInt32 kHint = tk2dPLUGINID;

}  // namespace

// ---------------------------------------------------------------- cels

Tk2dCel* tk2d::_tk2dCelInit(Tk2dCel* cel) {
    // The old contents are overwritten without being released, so this is for fresh storage or a
    // cel that has been destructed.
    cel->label = -1;
    cel->number = -1;
    cel->actions = -1;
    cel->buttons = rk::_rkSListCreate(sizeof(RkInt32), kHint);
    return cel->buttons ? cel : nullptr;
}

// Releases what the cel owns but not the cel itself, because a cel inside a cel list is part of
// that list's storage. Tk2dCelDestroy adds the return to the pool.
RkBool tk2d::_tk2dCelDestruct(Tk2dCel* cel) {
    if (!cel) return FALSE;
    if (cel->buttons) rk::_rkSListDestroy(cel->buttons);
    cel->buttons = nullptr;
    cel->label = -1;
    cel->number = -1;
    cel->actions = -1;
    return TRUE;
}

Tk2dCel* Tk2dCelCreate(Tk2dReel* reel, const RkChar* frameLabel, RkInt32 number, RkInt32 actions) {
    RkInt32 label = -1;
    // The label is resolved before anything is allocated, so an unknown name fails with nothing to
    // undo. A null name is allowed and leaves the label at -1.
    if (frameLabel && !Tk2dReelFindStringLabel(reel, tk2dSTRINGLABELFRAME, frameLabel, &label)) return nullptr;
    auto* cel = static_cast<Tk2dCel*>(_tk2dAnimPoolAlloc(tk2dPOOLCEL));
    if (!cel) return nullptr;
    if (!_tk2dCelInit(cel)) {
        _tk2dAnimPoolFree(tk2dPOOLCEL, cel);
        return nullptr;
    }
    cel->label = label;
    cel->number = number;
    cel->actions = actions;
    return cel;
}

RkBool Tk2dCelDestroy(Tk2dCel* cel) {
    if (!cel) return FALSE;
    _tk2dCelDestruct(cel);
    _tk2dAnimPoolFree(tk2dPOOLCEL, cel);
    return TRUE;
}

Tk2dCel* Tk2dCelAddButtonIndex(Tk2dCel* cel, RkInt32 button, RkInt32* outIndex) {
    if (!cel) return nullptr;
    // A destructed cel has no list, so one is made on demand here. The button index is stored
    // without being checked against a reel.
    if (!cel->buttons && !(cel->buttons = rk::_rkSListCreate(sizeof(RkInt32), kHint))) return nullptr;
    auto* slot = static_cast<RkInt32*>(rk::_rkSListGetNewEntry(cel->buttons, kHint));
    if (!slot) return nullptr;
    *slot = button;
    if (outIndex) *outIndex = rk::_rkSListGetNumEntries(cel->buttons) - 1;
    return cel;
}

RkInt32 tk2d::_tk2dCelGetButtonCount(const Tk2dCel* cel) {
    return cel && cel->buttons ? rk::_rkSListGetNumEntries(cel->buttons) : 0;
}

RkInt32 tk2d::_tk2dCelGetButton(const Tk2dCel* cel, RkInt32 slot) {
    if (!cel || !cel->buttons || slot < 0) return -1;
    auto* b = static_cast<RkInt32*>(rk::_rkSListGetEntry(cel->buttons, slot));
    return b ? *b : -1;
}

// The indices are appended to whatever dst already holds, so dst must have been initialised and be
// empty to become an exact copy. A failure part of the way leaves the indices added so far.
Tk2dCel* tk2d::_tk2dCelCopy(Tk2dCel* dst, const Tk2dCel* src) {
    if (!dst || !src) return nullptr;
    dst->label = src->label;
    dst->number = src->number;
    dst->actions = src->actions;
    RkInt32 n = _tk2dCelGetButtonCount(src);
    for (RkInt32 i = 0; i < n; i++) {
        if (!Tk2dCelAddButtonIndex(dst, _tk2dCelGetButton(src, i), nullptr)) return nullptr;
    }
    return dst;
}

// ---------------------------------------------------------------- cel lists

Tk2dCelList* tk2d::_tk2dCelListInit(Tk2dCelList* list) {
    // Bit 0 is the lock bit that lock and unlock set and clear, so a new list starts out locked.
    list->flags = 1;
    list->cels = rk::_rkSListCreate(sizeof(Tk2dCel), kHint);
    return list->cels ? list : nullptr;
}

RkBool tk2d::_tk2dCelListDestruct(Tk2dCelList* list) {
    if (!list) return FALSE;
    RkInt32 n = Tk2dCelListGetCelCount(list);
    // Each cel owns a separate button list, which has to go before the array holding the cels
    // does; afterwards there would be no pointer left to it.
    for (RkInt32 i = 0; i < n; i++) _tk2dCelDestruct(Tk2dCelListGetCel(list, i));
    if (list->cels) rk::_rkSListDestroy(list->cels);
    list->cels = nullptr;
    list->flags = 0;
    return TRUE;
}

Tk2dCelList* Tk2dCelListCreate() {
    auto* list = static_cast<Tk2dCelList*>(_tk2dAnimPoolAlloc(tk2dPOOLCELLIST));
    if (!list) return nullptr;
    if (!_tk2dCelListInit(list)) {
        _tk2dAnimPoolFree(tk2dPOOLCELLIST, list);
        return nullptr;
    }
    return list;
}

RkBool Tk2dCelListDestroy(Tk2dCelList* list) {
    if (!list) return FALSE;
    _tk2dCelListDestruct(list);
    _tk2dAnimPoolFree(tk2dPOOLCELLIST, list);
    return TRUE;
}

Tk2dCelList* Tk2dCelListLock(Tk2dCelList* list) {
    if (!list) return nullptr;
    list->flags |= 1;
    return list;
}

Tk2dCelList* Tk2dCelListUnlock(Tk2dCelList* list) {
    if (!list) return nullptr;
    list->flags &= ~1;
    return list;
}

RkInt32 Tk2dCelListGetCelCount(const Tk2dCelList* list) {
    return list && list->cels ? rk::_rkSListGetNumEntries(list->cels) : 0;
}

Tk2dCel* Tk2dCelListGetCel(Tk2dCelList* list, RkInt32 index) {
    if (!list || !list->cels || index < 0) return nullptr;
    return static_cast<Tk2dCel*>(rk::_rkSListGetEntry(list->cels, index));
}

Tk2dCelList* Tk2dCelListAddCel(Tk2dCelList* list, const Tk2dCel* cel, RkInt32* outIndex) {
    if (!list || !list->cels || !cel) return nullptr;
    auto* entry = static_cast<Tk2dCel*>(rk::_rkSListGetNewEntry(list->cels, kHint));
    if (!entry) return nullptr;
    // Cleared first so that fields the init does not set have a known value, then given a button
    // list of its own so that source and entry share nothing.
    std::memset(entry, 0, sizeof *entry);
    if (!_tk2dCelInit(entry) || !_tk2dCelCopy(entry, cel)) return nullptr;
    if (outIndex) *outIndex = Tk2dCelListGetCelCount(list) - 1;
    return list;
}

// Appends to dst instead of replacing its cels. The count is taken once, before the first cel is
// added.
Tk2dCelList* tk2d::_tk2dCelListCopyTo(Tk2dCelList* dst, const Tk2dCelList* src) {
    if (!dst || !src) return nullptr;
    RkInt32 n = Tk2dCelListGetCelCount(src);
    for (RkInt32 i = 0; i < n; i++) {
        if (!Tk2dCelListAddCel(dst, Tk2dCelListGetCel(const_cast<Tk2dCelList*>(src), i), nullptr)) return nullptr;
    }
    return dst;
}

Tk2dCelList* Tk2dCelListCopy(Tk2dCelList* list) {
    if (!list) return nullptr;
    Tk2dCelList* copy = Tk2dCelListCreate();
    if (!copy) return nullptr;
    // An empty source gives an empty copy. The lock bit is not carried over: the copy is locked as
    // every new list is, even if the source was unlocked.
    if (Tk2dCelListGetCelCount(list) > 0 && !_tk2dCelListCopyTo(copy, list)) {
        Tk2dCelListDestroy(copy);
        return nullptr;
    }
    return copy;
}

Tk2dCelList* Tk2dCelListCelGetStringLabelIndex(Tk2dCelList* list, RkInt32 cel, RkInt32* out) {
    Tk2dCel* c = Tk2dCelListGetCel(list, cel);
    if (!c) return nullptr;
    // The value is -1 for a cel that was made without a frame label.
    if (out) *out = c->label;
    return list;
}

// Goes from cel to slot to the button's index in the reel, and hands out that button's label. It
// fails if any of these steps finds nothing, leaving out untouched.
Tk2dCelList* Tk2dCelListCelButtonGetDisplayVersion(Tk2dReel* reel, Tk2dCelList* list, RkInt32 cel, RkInt32 slot,
                                                   RkInt32* out) {
    Tk2dCel* c = Tk2dCelListGetCel(list, cel);
    if (!c || slot < 0 || slot >= _tk2dCelGetButtonCount(c)) return nullptr;
    Tk2dButton* button = Tk2dReelGetButtonByIndex(reel, _tk2dCelGetButton(c, slot));
    if (!button) return nullptr;
    if (out) *out = button->label;
    return list;
}

// ---------------------------------------------------------------- anim nodes

Tk2dAnimNode* tk2d::_tk2dAnimNodeInit(Tk2dAnimNode* node) {
    std::memset(node, 0, sizeof *node);
    node->flags = tk2dNODEFRAMEJUMPED;
    node->parent = -1;
    node->object = -1;
    // A previous frame of -1 means no current cel: the cel lookup refuses negative indices.
    node->anim.prev = node->anim.next = node->anim.last = -1;
    node->cels = Tk2dCelListCreate();
    if (!node->cels) return nullptr;
    if (!_tk2dAnimInit(&node->anim)) return nullptr;
    // The scene is not known at this point, so the properties are set up without one;
    // Tk2dReelAddAnimations builds them again once parent and object are set.
    if (!_tk2dAnimPropsInit(&node->props, nullptr)) return nullptr;
    return node;
}

RkBool tk2d::_tk2dAnimNodeDestruct(Tk2dAnimNode* node) {
    if (!node) return FALSE;
    _tk2dAnimDestruct(&node->anim);
    if (node->cels) Tk2dCelListDestroy(node->cels);
    node->cels = nullptr;
    _tk2dAnimPropsDestruct(&node->props);
    node->flags = 0;
    node->parent = -1;
    node->object = -1;
    return TRUE;
}

RkInt32 Tk2dReelGetAnimationCount(Tk2dReel* reel) {
    return reel && reel->nodes ? rk::_rkSListGetNumEntries(reel->nodes) : 0;
}

Tk2dAnimNode* tk2d::_tk2dReelGetNode(Tk2dReel* reel, RkInt32 index) {
    if (!reel || !reel->nodes || index < 0) return nullptr;
    return static_cast<Tk2dAnimNode*>(rk::_rkSListGetEntry(reel->nodes, index));
}

Tk2dAnim* Tk2dReelGetAnimationsByIndex(Tk2dReel* reel, RkInt32 index) {
    Tk2dAnimNode* node = _tk2dReelGetNode(reel, index);
    return node ? &node->anim : nullptr;
}

Tk2dAnimProps* Tk2dReelGetAnimPropsByIndex(Tk2dReel* reel, RkInt32 index) {
    Tk2dAnimNode* node = _tk2dReelGetNode(reel, index);
    return node ? &node->props : nullptr;
}

Tk2dCelList* Tk2dReelGetCelListByIndex(Tk2dReel* reel, RkInt32 index) {
    Tk2dAnimNode* node = _tk2dReelGetNode(reel, index);
    return node ? node->cels : nullptr;
}

Tk2dObject* Tk2dReelGetAnimSceneByIndex(Tk2dReel* reel, RkInt32 index) {
    if (!reel) return nullptr;
    // Node 0 and negative indices, including the default parent of -1, stand for the reel's own
    // scene, which ends the recursion. With node 5 under node 2 and node 2 under node 0, the calls
    // go 5, 2, 0 and the children are looked up on the way back.
    if (index < 1) return reel->scene;
    Tk2dAnimNode* node = _tk2dReelGetNode(reel, index);
    // A parent that does not precede its child would make the chain loop.
    if (!node || node->parent >= index) return nullptr;
    Tk2dObject* parent = Tk2dReelGetAnimSceneByIndex(reel, node->parent);
    if (!parent || !Tk2dObjectIsScene(parent)) return nullptr;
    Tk2dObject* child = Tk2dSceneGetChildByIndex(parent, node->object);
    return child && Tk2dObjectIsScene(child) ? child : nullptr;
}

Tk2dCel* tk2d::_tk2dReelNodeGetCurrentCel(Tk2dReel* reel, RkInt32 index) {
    Tk2dAnimNode* node = _tk2dReelGetNode(reel, index);
    if (!node) return nullptr;
    // Cels and key frames run in parallel: the index of the key frame last passed is also the
    // index of the cel in force.
    return Tk2dCelListGetCel(node->cels, Tk2dAnimGetPrevFrameIndex(&node->anim));
}

Tk2dReel* Tk2dReelAddAnimations(Tk2dReel* reel, RkInt32 parent, RkInt32 object, Tk2dAnim* anim,
                                Tk2dAnimProps* /*props*/, Tk2dCelList* cels, RkInt32* outIndex) {
    if (!reel || !reel->nodes || !anim) return nullptr;
    // Copied before the node array grows: the source may be another node's animation.
    Tk2dAnim* copy = Tk2dAnimCopy(anim, nullptr);
    if (!copy) return nullptr;
    RkInt32 index = Tk2dReelGetAnimationCount(reel);
    if (outIndex) *outIndex = index;
    auto* node = static_cast<Tk2dAnimNode*>(rk::_rkSListGetNewEntry(reel->nodes, kHint));
    if (!node || !_tk2dAnimNodeInit(node)) {
        Tk2dAnimDestroy(copy, nullptr);
        return nullptr;
    }
    // The init made an empty animation, which is released before the copy's contents take its
    // place. The struct is then moved over by assignment, so only the copy's shell goes back to
    // the pool; destroying the copy would release what the node now owns.
    _tk2dAnimDestruct(&node->anim);
    node->anim = *copy;
    _tk2dAnimPoolFree(tk2dPOOLANIM, copy);
    node->parent = parent;
    node->object = object;
    // The scene is found through the node's parent and object, so both must be stored first. Node
    // 0 may still lack a scene, since it uses the reel's own.
    Tk2dObject* scene = Tk2dReelGetAnimSceneByIndex(reel, index);
    if (index >= 1 && !scene) return nullptr;
    _tk2dAnimPropsDestruct(&node->props);
    if (!_tk2dAnimPropsInit(&node->props, scene)) return nullptr;
    if (cels && !_tk2dCelListCopyTo(node->cels, cels)) return nullptr;
    return reel;
}

Tk2dReel* Tk2dReelForAllAnimations(Tk2dReel* reel, Tk2dReelAnimCallBack callback, void* data) {
    if (!reel || !callback) return nullptr;
    RkInt32 n = Tk2dReelGetAnimationCount(reel);
    for (RkInt32 i = 0; i < n; i++) {
        reel->currentNode = i;
        Tk2dAnimNode* node = _tk2dReelGetNode(reel, i);
        // The callback goes on by returning the same reel; another value stops the walk and makes
        // the call fail. currentNode names the node during the call and is -1 afterwards on both
        // ways out, not the earlier value.
        if (callback(reel, &node->anim, &node->props, data) != reel) {
            reel->currentNode = -1;
            return nullptr;
        }
    }
    reel->currentNode = -1;
    return reel;
}
