// 2D toolkit: Reel buttons, their state transitions and the pointer.
#include <cstring>

#include "toolkit2d/tk2dreel.h"

using namespace tk2d;

namespace {

// Turns pointer moves and pointer button changes into image switches and action messages for
// on-screen buttons. An event walks each node's current cel, forms an index from the old and new
// inside/down state of each active button, and looks it up in the reel's own copy of the
// transition table, which must be filled first. The entry picks the image to show and the event
// bits whose action list is posted. A press or release relies on the inside bit that the last move
// stored in the button, so the position has to be applied before the button change.
constexpr RkUInt32 kHint = tk2dPLUGINID;

// {mask, up, down, over} by old-inside*8 + old-down*4 + new-inside*2 + new-down.
const Tk2dButtonTransition kTransitions[16] = {
    {0, 1, 0, 0},      {0, 1, 0, 0},      {0x10, 0, 0, 1},  {0, 0, 1, 0},
    {0x400, 1, 0, 0},  {0, 1, 0, 0},      {0, 0, 0, 1},     {0xa00, 0, 1, 0},
    {0x20, 1, 0, 0},   {0, 0, 0, 1},      {0, 0, 0, 1},     {0x40, 0, 1, 0},
    {0, 1, 0, 0},      {0x1100, 1, 0, 0}, {0x80, 0, 0, 1},  {0, 0, 1, 0},
};

// The child at index of a scene, only when it is a scene itself.
Tk2dObject* childScene(Tk2dObject* scene, RkInt32 index) {
    if (!scene || !Tk2dObjectIsScene(scene)) return nullptr;
    Tk2dObject* child = Tk2dSceneGetChildByIndex(scene, index);
    return child && Tk2dObjectIsScene(child) ? child : nullptr;
}

// Shows or hides the images present (children 1.. in the order up, down, over).
void setImages(Tk2dObject* buttonScene, RkInt32 flags, RkInt32 up, RkInt32 down, RkInt32 over) {
    // Child 0 holds the hit regions, so images start at 1. They are packed: with an up and an over
    // image but no down image, over is child 2, which is why the index moves only for images the
    // flags declare.
    RkInt32 index = 1;
    const RkInt32 has[3] = {tk2dBUTTONHASUP, tk2dBUTTONHASDOWN, tk2dBUTTONHASOVER};
    const RkInt32 show[3] = {up, down, over};
    for (RkInt32 i = 0; i < 3; i++) {
        if (!(flags & has[i])) continue;
        if (Tk2dObject* image = Tk2dSceneGetChildByIndex(buttonScene, index)) Tk2dObjectSetVisible(image, show[i]);
        index++;
    }
}

bool pointerInside(Tk2dReel* reel, Tk2dObject* buttonScene) {
    Tk2dObject* hit = childScene(buttonScene, 0);
    if (!hit) return false;
    RkV2d point = {reel->pointerX, reel->pointerY};
    RkInt32 n = Tk2dSceneGetChildCount(hit);
    for (RkInt32 i = 0; i < n; i++) {
        Tk2dObject* region = Tk2dSceneGetChildByIndex(hit, i);
        if (region && Tk2dObjectIsPickRegion(region) && Tk2dPickRegionIsPointIn(region, &point)) return true;
    }
    return false;
}

void runTransition(Tk2dReel* reel, Tk2dButton* button, Tk2dObject* buttonScene, RkInt32 entry, RkInt32 node) {
    const Tk2dButtonTransition& t = reel->transitions[entry];
    setImages(buttonScene, button->flags, t.up, t.down, t.over);
    // Entries with mask 0, such as staying inside, end here with only the images refreshed. For a
    // two-bit mask such as 0xa00, either bit in the flags is enough to go on.
    if (!(button->flags & t.mask)) return;
    RkInt32 slot = _tk2dButtonGetActionSlot(button->flags, t.mask);
    if (slot >= 0 && slot < tk2dBUTTONSLOTS && button->actions[slot] >= 0) {
        _tk2dReelPostMessageList(reel, button->actions[slot], node);
    }
}

// Calls visit(button, buttonScene, node) for every active button of every node's current cel.
template <typename Visit>
void forCurrentButtons(Tk2dReel* reel, Visit visit) {
    // The walk moves currentNode so that it names the node being visited while messages are
    // posted; the caller's value is put back at the end.
    RkInt32 saved = reel->currentNode;
    RkInt32 nodes = Tk2dReelGetAnimationCount(reel);
    for (RkInt32 i = 0; i < nodes; i++) {
        reel->currentNode = i;
        Tk2dObject* scene = Tk2dReelGetAnimSceneByIndex(reel, i);
        Tk2dCel* cel = _tk2dReelNodeGetCurrentCel(reel, i);
        if (!scene || !cel) continue;
        RkInt32 slots = _tk2dCelGetButtonCount(cel);
        for (RkInt32 s = 0; s < slots; s++) {
            Tk2dButton* button = Tk2dReelGetButtonByIndex(reel, _tk2dCelGetButton(cel, s));
            if (!button || !(button->flags & tk2dBUTTONACTIVE)) continue;
            Tk2dObject* buttonScene = childScene(scene, button->object);
            if (!buttonScene) continue;
            visit(button, buttonScene, i);
        }
    }
    reel->currentNode = saved;
}

}  // namespace

// runTransition reads the reel's copy and not the constant table, so this has to run before the
// first pointer event. The array in the reel must hold all 16 entries.
void tk2d::_tk2dReelInitTransitionTable(Tk2dReel* reel) { std::memcpy(reel->transitions, kTransitions, sizeof kTransitions); }

Tk2dButton* tk2d::_tk2dButtonInit(Tk2dButton* button) {
    button->label = -1;
    button->object = -1;
    button->flags = 0;
    button->state = 0;
    for (RkInt32& a : button->actions) a = -1;
    return button;
}

Tk2dReel* Tk2dReelAddButton(Tk2dReel* reel, RkInt32 label, RkInt32 object, RkInt32 flags,
                            const RkInt32 actions[tk2dBUTTONSLOTS], RkInt32* outIndex) {
    if (!reel || !reel->buttons) return nullptr;
    auto* button = static_cast<Tk2dButton*>(rk::_rkSListGetNewEntry(reel->buttons, kHint));
    if (!button) return nullptr;
    _tk2dButtonInit(button);
    button->label = label;
    button->object = object;
    button->flags = flags;
    // Without an array the slots keep the -1 set by the init, which posts nothing. Slots follow
    // the order of the event bits present in flags; there is no fixed slot per event.
    if (actions) std::memcpy(button->actions, actions, sizeof button->actions);
    if (outIndex) *outIndex = rk::_rkSListGetNumEntries(reel->buttons) - 1;
    return reel;
}

RkInt32 Tk2dReelGetButtonCount(Tk2dReel* reel) {
    return reel && reel->buttons ? rk::_rkSListGetNumEntries(reel->buttons) : 0;
}

Tk2dButton* Tk2dReelGetButtonByIndex(Tk2dReel* reel, RkInt32 index) {
    if (!reel || !reel->buttons || index < 0) return nullptr;
    return static_cast<Tk2dButton*>(rk::_rkSListGetEntry(reel->buttons, index));
}

// Counts the flag bits from bit 4 up to the highest bit of mask, less one. With flags 0x50 and
// mask 0x40 the bits 0x10 and 0x40 are counted, giving slot 1. If the mask bit itself is not in
// flags the result names an earlier event's slot, so callers test flags & mask first.
RkInt32 tk2d::_tk2dButtonGetActionSlot(RkInt32 flags, RkInt32 mask) {
    RkUInt32 m = static_cast<RkUInt32>(mask) >> 4;
    RkUInt32 f = static_cast<RkUInt32>(flags) >> 4;
    RkInt32 slot = -1;
    while (m != 0) {
        if (f & 1) slot++;
        m >>= 1;
        f >>= 1;
    }
    return slot;
}

Tk2dReel* tk2d::_tk2dReelApplyPointer(Tk2dReel* reel) {
    if (!reel) return nullptr;
    RkInt32 down = reel->pointerButton != 0 ? 1 : 0;
    forCurrentButtons(reel, [&](Tk2dButton* button, Tk2dObject* buttonScene, RkInt32 node) {
        RkInt32 inside = pointerInside(reel, buttonScene) ? 1 : 0;
        // This value is multiplied by 8 below and later replaced by a plain 0 or 1, so the inside
        // flag must be the bit of value 1.
        RkInt32 oldInside = button->state & tk2dBUTTONSTATEINSIDE;
        // The pointer button is the same before and after a move, so it fills both down places.
        // Entering with the button up gives 0 + 0 + 2 + 0 = 2: event 0x10 and the over image.
        runTransition(reel, button, buttonScene, oldInside * 8 + down * 4 + inside * 2 + down, node);
        button->state = (button->state & ~tk2dBUTTONSTATEINSIDE) | inside;
    });
    return reel;
}

Tk2dReel* tk2d::_tk2dReelApplyPointerButton(Tk2dReel* reel, RkInt32 newButton) {
    if (!reel) return nullptr;
    RkInt32 oldDown = reel->pointerButton != 0 ? 1 : 0;
    RkInt32 newDown = newButton != 0 ? 1 : 0;
    forCurrentButtons(reel, [&](Tk2dButton* button, Tk2dObject* buttonScene, RkInt32 node) {
        // The position is not tested again here; the inside bit from the last move stands for both
        // old and new. Pressing inside gives 8 + 0 + 2 + 1 = 11 (event 0x40, down image),
        // releasing inside gives 8 + 4 + 2 + 0 = 14 (event 0x80, over image).
        RkInt32 inside = button->state & tk2dBUTTONSTATEINSIDE;
        runTransition(reel, button, buttonScene, inside * 8 + oldDown * 4 + inside * 2 + newDown, node);
        if (newDown) {
            button->state |= tk2dBUTTONSTATEDOWN;
        } else {
            button->state &= ~tk2dBUTTONSTATEDOWN;
        }
    });
    // Stored after the walk, so the reel still holds the old button value while the messages are
    // posted.
    reel->pointerButton = newButton;
    return reel;
}

Tk2dReel* tk2d::_tk2dReelButtonByLabel(Tk2dReel* reel, RkInt32 node, RkInt32 label, RkInt32 mask) {
    // Negative labels are refused because -1 marks a button without a label and would match all of
    // those.
    if (!reel || label < 0) return nullptr;
    Tk2dCel* cel = _tk2dReelNodeGetCurrentCel(reel, node);
    if (!cel) return reel;
    RkInt32 slots = _tk2dCelGetButtonCount(cel);
    for (RkInt32 s = 0; s < slots; s++) {
        Tk2dButton* button = Tk2dReelGetButtonByIndex(reel, _tk2dCelGetButton(cel, s));
        if (!button || !(button->flags & tk2dBUTTONACTIVE) || button->label != label) continue;
        if (button->flags & mask) {
            RkInt32 slot = _tk2dButtonGetActionSlot(button->flags, mask);
            if (slot >= 0 && slot < tk2dBUTTONSLOTS && button->actions[slot] >= 0) {
                RkInt32 saved = reel->currentNode;
                reel->currentNode = node;
                _tk2dReelPostMessageList(reel, button->actions[slot], node);
                reel->currentNode = saved;
            }
        }
        // Only the first active button with the label counts, even when it has no action for this
        // event.
        break;
    }
    return reel;
}

// Goes through all cels of the node, not just the current one, and shows the up image. The stored
// inside and down bits are left as they are.
Tk2dReel* tk2d::_tk2dReelResetNodeButtons(Tk2dReel* reel, RkInt32 nodeIndex) {
    Tk2dObject* scene = Tk2dReelGetAnimSceneByIndex(reel, nodeIndex);
    Tk2dCelList* cels = Tk2dReelGetCelListByIndex(reel, nodeIndex);
    if (!scene || !cels) return reel;
    RkInt32 n = Tk2dCelListGetCelCount(cels);
    for (RkInt32 c = 0; c < n; c++) {
        Tk2dCel* cel = Tk2dCelListGetCel(cels, c);
        RkInt32 slots = _tk2dCelGetButtonCount(cel);
        for (RkInt32 s = 0; s < slots; s++) {
            Tk2dButton* button = Tk2dReelGetButtonByIndex(reel, _tk2dCelGetButton(cel, s));
            if (!button || !(button->flags & tk2dBUTTONACTIVE)) continue;
            if (Tk2dObject* buttonScene = childScene(scene, button->object)) setImages(buttonScene, button->flags, 1, 0, 0);
        }
    }
    return reel;
}
