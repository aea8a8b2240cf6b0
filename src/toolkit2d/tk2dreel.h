// 2D toolkit: the Reel player (messages, labels, buttons, cels, anim nodes, time
// step, update, rendering and streams).
#pragma once

#include "toolkit2d/tk2danim.h"

struct Tk2dReel;

// ---------------------------------------------------------------- messages
enum Tk2dMessageType : RkInt32 {
    tk2dMESSAGEEND = 0,
    tk2dMESSAGEPLAY = 1,
    tk2dMESSAGESTOP = 2,
    tk2dMESSAGENEXTFRAME = 3,
    tk2dMESSAGEPREVFRAME = 4,
    tk2dMESSAGEGOTOFRAME = 5,
    tk2dMESSAGEGOTOLABEL = 6,
    tk2dMESSAGEGETURL = 7,
    tk2dMESSAGEDOACTION = 8,
    tk2dMESSAGEFOREIGN = 9,
    tk2dMESSAGEMOUSEMOVETO = 10,
    tk2dMESSAGEMOUSEBUTTONSTATE = 11,
    tk2dMESSAGETELLTARGET = 12,
    tk2dMESSAGEBUTTONBYLABEL = 13,
    tk2dMESSAGETYPECOUNT = 17,
};

struct Tk2dMessage {
    RkInt32 type;
    RkInt32 index;   // stored: label index or -1; queued: anim-node index
    RkInt32 param1;
    RkInt32 param2;
};

struct Tk2dMessageQueue {
    Tk2dMessage* storage;
    RkInt32 read;
    RkInt32 count;
    RkInt32 capacity;
};

typedef Tk2dMessage* (*Tk2dMessageHandler)(Tk2dReel* reel, Tk2dMessage* message);
typedef RkInt32 (*Tk2dMessageStreamGetSizeCallBack)(Tk2dReel* reel, Tk2dMessage* message);
typedef Tk2dMessage* (*Tk2dMessageStreamCallBack)(Tk2dReel* reel, Tk2dMessage* message, RkStream* stream);

struct Tk2dMessageTypeDescrip {
    Tk2dMessageStreamGetSizeCallBack size;
    Tk2dMessageStreamCallBack read;
    Tk2dMessageStreamCallBack write;
};

// ---------------------------------------------------------------- labels and buttons
enum : RkInt32 { tk2dSTRINGLABELFRAME = 2 };

struct Tk2dStringLabel {
    RkInt32 kind;
    RkInt32 name;   // offset in the name store, -1 for none
    RkInt32 value;
    RkInt32 pad;
};

enum : RkInt32 {
    tk2dBUTTONSLOTS = 32,
    tk2dBUTTONACTIVE = 1,
    tk2dBUTTONHASUP = 2,
    tk2dBUTTONHASDOWN = 4,
    tk2dBUTTONHASOVER = 8,
    tk2dBUTTONSTATEINSIDE = 1,
    tk2dBUTTONSTATEDOWN = 2,
};

struct Tk2dButton {
    RkInt32 label;
    RkInt32 object;
    RkInt32 flags;
    RkInt32 state;
    RkInt32 actions[tk2dBUTTONSLOTS];
};

struct Tk2dButtonTransition {
    RkInt32 mask;
    RkInt32 up;
    RkInt32 down;
    RkInt32 over;
};

// ---------------------------------------------------------------- cels and nodes
struct Tk2dCel {
    RkInt32 label;
    RkInt32 number;
    rk::_rkSList* buttons;  // RkInt32 button indices
    RkInt32 actions;
};

struct Tk2dCelList {
    rk::_rkSList* cels;     // Tk2dCel
    RkInt32 flags;      // bit 0 locked
};

enum : RkInt32 {
    tk2dNODESTOPPED = 1,
    tk2dNODEFRAMEJUMPED = 2,
    tk2dNODEVISIBLE = 4,
};

struct Tk2dAnimNode {
    RkInt32 flags;
    Tk2dAnim anim;
    Tk2dAnimProps props;
    Tk2dCelList* cels;
    RkInt32 parent;
    RkInt32 object;
};

// ---------------------------------------------------------------- the reel
enum : RkInt32 {
    tk2dREELLOCKED = 1,
    tk2dREELPROCESSING = 2,
};

struct Tk2dReel {
    RkInt32 flags;
    RkInt32 header;
    rk::_rkSList* nodes;       // Tk2dAnimNode
    rk::_rkSList* labels;      // Tk2dStringLabel
    rk::_rkSList* buttons;     // Tk2dButton
    rk::_rkSList* messages;    // Tk2dMessage
    rk::_rkSList* lists;       // RkInt32 start indices into messages
    rk::_rkSList* names;       // bytes
    Tk2dMessageQueue* queue;
    Tk2dObject* scene;
    Tk2dMessageHandler handler;
    RkReal pointerX;
    RkReal pointerY;
    RkInt32 pointerButton;
    RkReal invRasterHeight;
    RkReal invRasterWidth;
    RkReal viewAspect;     // view-window width / height
    RkInt32 currentNode;
    RkReal bbox[4];        // x, y, width, height
    Tk2dButtonTransition transitions[16];
};

typedef Tk2dReel* (*Tk2dReelNodeCallBack)(Tk2dReel* reel, Tk2dAnimNode* node, void* data);
typedef Tk2dReel* (*Tk2dReelAnimCallBack)(Tk2dReel* reel, Tk2dAnim* anim, Tk2dAnimProps* props, void* data);

// ---------------------------------------------------------------- reel life, play and drawing
Tk2dReel* Tk2dReelCreate();
RkBool Tk2dReelDestroy(Tk2dReel* reel);
Tk2dReel* Tk2dReelAddDeltaTime(Tk2dReel* reel, RkReal delta);
Tk2dReel* Tk2dReelUpdateAnimations(Tk2dReel* reel);
Tk2dReel* Tk2dReelRender(Tk2dReel* reel);
RkReal* Tk2dReelGetBBox(Tk2dReel* reel);
Tk2dReel* Tk2dReelSetBBox(Tk2dReel* reel, RkReal x, RkReal y, RkReal w, RkReal h);
Tk2dObject* Tk2dReelGetScene(Tk2dReel* reel);
Tk2dReel* Tk2dReelSetScene(Tk2dReel* reel, Tk2dObject* scene);
Tk2dReel* Tk2dReelLock(Tk2dReel* reel);
Tk2dReel* Tk2dReelUnlock(Tk2dReel* reel);
Tk2dReel* Tk2dReelForAllVisibleAnimations(Tk2dReel* reel, Tk2dReelAnimCallBack callback, void* data);
namespace tk2d {
// Walk over all nodes in index order (the current node follows the walk, -1 after).
Tk2dReel* _tk2dReelForAllNodes(Tk2dReel* reel, Tk2dReelNodeCallBack callback, void* data);
Tk2dReel* _tk2dReelForAllVisibleNodes(Tk2dReel* reel, Tk2dReelNodeCallBack callback, void* data);
}  // namespace tk2d

// ---------------------------------------------------------------- cels and nodes
Tk2dCel* Tk2dCelCreate(Tk2dReel* reel, const RkChar* frameLabel, RkInt32 number, RkInt32 actions);
RkBool Tk2dCelDestroy(Tk2dCel* cel);
namespace tk2d {
Tk2dCel* _tk2dCelInit(Tk2dCel* cel);
RkBool _tk2dCelDestruct(Tk2dCel* cel);
Tk2dCel* _tk2dCelCopy(Tk2dCel* dst, const Tk2dCel* src);
}  // namespace tk2d
Tk2dCel* Tk2dCelAddButtonIndex(Tk2dCel* cel, RkInt32 button, RkInt32* outIndex);
namespace tk2d {
RkInt32 _tk2dCelGetButtonCount(const Tk2dCel* cel);
RkInt32 _tk2dCelGetButton(const Tk2dCel* cel, RkInt32 slot);
}  // namespace tk2d
Tk2dCelList* Tk2dCelListCreate();
RkBool Tk2dCelListDestroy(Tk2dCelList* list);
namespace tk2d {
Tk2dCelList* _tk2dCelListInit(Tk2dCelList* list);
RkBool _tk2dCelListDestruct(Tk2dCelList* list);
}  // namespace tk2d
Tk2dCelList* Tk2dCelListLock(Tk2dCelList* list);
Tk2dCelList* Tk2dCelListUnlock(Tk2dCelList* list);
Tk2dCelList* Tk2dCelListCopy(Tk2dCelList* list);
namespace tk2d {
Tk2dCelList* _tk2dCelListCopyTo(Tk2dCelList* dst, const Tk2dCelList* src);
}  // namespace tk2d
Tk2dCelList* Tk2dCelListAddCel(Tk2dCelList* list, const Tk2dCel* cel, RkInt32* outIndex);
RkInt32 Tk2dCelListGetCelCount(const Tk2dCelList* list);
Tk2dCel* Tk2dCelListGetCel(Tk2dCelList* list, RkInt32 index);
Tk2dCelList* Tk2dCelListCelGetStringLabelIndex(Tk2dCelList* list, RkInt32 cel, RkInt32* out);
Tk2dCelList* Tk2dCelListCelButtonGetDisplayVersion(Tk2dReel* reel, Tk2dCelList* list, RkInt32 cel, RkInt32 slot,
                                                   RkInt32* out);
namespace tk2d {
Tk2dAnimNode* _tk2dAnimNodeInit(Tk2dAnimNode* node);
RkBool _tk2dAnimNodeDestruct(Tk2dAnimNode* node);
}  // namespace tk2d
Tk2dReel* Tk2dReelAddAnimations(Tk2dReel* reel, RkInt32 parent, RkInt32 object, Tk2dAnim* anim,
                                Tk2dAnimProps* props, Tk2dCelList* cels, RkInt32* outIndex);
RkInt32 Tk2dReelGetAnimationCount(Tk2dReel* reel);
namespace tk2d {
Tk2dAnimNode* _tk2dReelGetNode(Tk2dReel* reel, RkInt32 index);
}  // namespace tk2d
Tk2dAnim* Tk2dReelGetAnimationsByIndex(Tk2dReel* reel, RkInt32 index);
Tk2dAnimProps* Tk2dReelGetAnimPropsByIndex(Tk2dReel* reel, RkInt32 index);
Tk2dCelList* Tk2dReelGetCelListByIndex(Tk2dReel* reel, RkInt32 index);
Tk2dObject* Tk2dReelGetAnimSceneByIndex(Tk2dReel* reel, RkInt32 index);
Tk2dReel* Tk2dReelForAllAnimations(Tk2dReel* reel, Tk2dReelAnimCallBack callback, void* data);
namespace tk2d {
// The cel of the node's current frame, null when none.
Tk2dCel* _tk2dReelNodeGetCurrentCel(Tk2dReel* reel, RkInt32 node);
}  // namespace tk2d

// ---------------------------------------------------------------- messages and labels
Tk2dReel* Tk2dReelAddMessageList(Tk2dReel* reel, const Tk2dMessage* messages, RkInt32 count, RkInt32* outIndex);
Tk2dReel* Tk2dReelPostMessages(Tk2dReel* reel, const Tk2dMessage* messages, RkInt32 count);
namespace tk2d {
Tk2dReel* _tk2dReelPostMessagesTo(Tk2dReel* reel, const Tk2dMessage* messages, RkInt32 count, RkInt32 target);
// Posts message list `list` with `target` as the current target; the reel, or none.
Tk2dReel* _tk2dReelPostMessageList(Tk2dReel* reel, RkInt32 list, RkInt32 target);
}  // namespace tk2d
Tk2dReel* Tk2dReelProcessMessages(Tk2dReel* reel);
Tk2dMessageHandler Tk2dReelGetMessageHandler(Tk2dReel* reel);
Tk2dReel* Tk2dReelSetMessageHandler(Tk2dReel* reel, Tk2dMessageHandler handler);
Tk2dMessage* Tk2dMessageHandlerDefaultCallBack(Tk2dReel* reel, Tk2dMessage* message);
RkBool Tk2dMessageQueueSetDefaultSize(RkInt32 size);
namespace tk2d {
Tk2dMessageQueue* _tk2dMessageQueueCreate();
RkBool _tk2dMessageQueueDestroy(Tk2dMessageQueue* queue);
Tk2dMessage* _tk2dMessageQueueGet(Tk2dMessageQueue* queue);
Tk2dMessage* _tk2dMessageCreate();
RkBool _tk2dMessageDestroy(Tk2dMessage* message);
}  // namespace tk2d
RkInt32 Tk2dReelGetMessageCount(Tk2dReel* reel);
Tk2dMessage* Tk2dReelGetMessageByIndex(Tk2dReel* reel, RkInt32 index);
RkInt32 Tk2dReelGetMessageListCount(Tk2dReel* reel);
// Store index of the first message of a list, -1 when the list does not exist.
RkInt32 Tk2dReelGetMessageListStart(Tk2dReel* reel, RkInt32 list);

namespace tk2d {
Tk2dMessageTypeDescrip* _tk2dMessageGetDescripTable();
RkBool _tk2dMessageDescripTableInit(Tk2dMessageTypeDescrip* table);
RkBool _tk2dMessageTypeSetStreamGetSizeCallBack(Tk2dMessageTypeDescrip* table, RkInt32 type,
                                                Tk2dMessageStreamGetSizeCallBack callback);
RkBool _tk2dMessageTypeSetStreamReadCallBack(Tk2dMessageTypeDescrip* table, RkInt32 type,
                                             Tk2dMessageStreamCallBack callback);
RkBool _tk2dMessageTypeSetStreamWriteCallBack(Tk2dMessageTypeDescrip* table, RkInt32 type,
                                              Tk2dMessageStreamCallBack callback);
Tk2dMessageStreamGetSizeCallBack _tk2dMessageTypeGetStreamGetSizeCallBack(Tk2dMessageTypeDescrip* table,
                                                                          RkInt32 type);
Tk2dMessageStreamCallBack _tk2dMessageTypeGetStreamReadCallBack(Tk2dMessageTypeDescrip* table, RkInt32 type);
Tk2dMessageStreamCallBack _tk2dMessageTypeGetStreamWriteCallBack(Tk2dMessageTypeDescrip* table, RkInt32 type);
}  // namespace tk2d

Tk2dReel* Tk2dReelAddStringLabel(Tk2dReel* reel, RkInt32 kind, const RkChar* name, RkInt32 value,
                                 RkInt32* outIndex);
Tk2dStringLabel* Tk2dReelFindStringLabel(Tk2dReel* reel, RkInt32 kind, const RkChar* name, RkInt32* outIndex);
Tk2dStringLabel* Tk2dReelGetStringLabelByIndex(Tk2dReel* reel, RkInt32 index);
const RkChar* Tk2dReelGetStringLabelName(Tk2dReel* reel, const Tk2dStringLabel* label);
RkInt32 Tk2dReelGetStringLabelCount(Tk2dReel* reel);
namespace tk2d {
// Appends bytes to the name store: offset of the first, -1 on failure.
RkInt32 _tk2dReelNameStoreAdd(Tk2dReel* reel, const void* bytes, RkInt32 length);
}  // namespace tk2d

// ---------------------------------------------------------------- buttons and the pointer
Tk2dReel* Tk2dReelAddButton(Tk2dReel* reel, RkInt32 label, RkInt32 object, RkInt32 flags,
                            const RkInt32 actions[tk2dBUTTONSLOTS], RkInt32* outIndex);
namespace tk2d {
Tk2dButton* _tk2dButtonInit(Tk2dButton* button);
}  // namespace tk2d
RkInt32 Tk2dReelGetButtonCount(Tk2dReel* reel);
Tk2dButton* Tk2dReelGetButtonByIndex(Tk2dReel* reel, RkInt32 index);
namespace tk2d {
void _tk2dReelInitTransitionTable(Tk2dReel* reel);
// Action slot of a transition mask for the button's flags.
RkInt32 _tk2dButtonGetActionSlot(RkInt32 flags, RkInt32 mask);
// Applies the pointer position (or, with buttonChange, a pointer-button change to
// newButton) to every button of every node's current frame.
Tk2dReel* _tk2dReelApplyPointer(Tk2dReel* reel);
Tk2dReel* _tk2dReelApplyPointerButton(Tk2dReel* reel, RkInt32 newButton);
// Performs the transition `mask` of the button labelled `label` in node's current cel.
Tk2dReel* _tk2dReelButtonByLabel(Tk2dReel* reel, RkInt32 node, RkInt32 label, RkInt32 mask);
// Shows the up image of every active button of every cel of the node.
Tk2dReel* _tk2dReelResetNodeButtons(Tk2dReel* reel, RkInt32 node);
// Scale factors of the pointer from the device camera.
void _tk2dReelTakePointerScales(Tk2dReel* reel);
}  // namespace tk2d

// ---------------------------------------------------------------- streams
Tk2dReel* Tk2dReelStreamRead(Tk2dReel* reel, RkStream* stream);
Tk2dReel* Tk2dReelStreamWrite(Tk2dReel* reel, RkStream* stream);
RkUInt32 Tk2dReelStreamGetSize(Tk2dReel* reel);
