// 2D toolkit: animations, key-frame lists, object updates and animation properties.
#pragma once

#include "rk/rk.h"
#include "toolkit2d/tk2d.h"
#include "toolkit2d/tk2dobject.h"

enum : RkUInt32 {
    tk2dANIMCHUNK = 0x1A9,
    tk2dKEYFRAMELISTCHUNK = 0x1B0,
    tk2dREELCHUNK = 0x1B1,
};

// Parts of a key frame (flags of a packed record).
enum : RkInt32 {
    tk2dKEYFRAMEMATRIX = 1,
    tk2dKEYFRAMECOLOROFFS = 2,
    tk2dKEYFRAMECOLORMULT = 4,
    tk2dKEYFRAMESHOW = 8,
    tk2dKEYFRAMEMORPH = 16,
    tk2dKEYFRAMEEND = 32,
};

enum : RkInt32 {
    tk2dANIMFLAGLOCKED = 1,
    tk2dANIMFLAGINTERPOLATE = 2,
};

struct Tk2dKeyFrameHeader {
    RkInt32 flags;
    RkInt32 object;  // directory position
    RkInt32 pad[2];
};

struct Tk2dShowBlock {
    RkInt32 visible;
    RkInt32 depth;
    RkInt32 pad[2];
};

// Morph block of the packed form: directory positions and two words carried as they are.
struct Tk2dMorphBlock {
    RkInt32 source;
    RkInt32 target;
    RkInt32 extra[2];
};

struct Tk2dAnimObjectUpdate {
    RkInt32 pending;
    Tk2dObject* object;
    RkInt32 matrixSet;
    RkMatrix matrix;
    RkInt32 colorOffsSet;
    RkRGBAReal colorOffs;   // 1.0 = 255
    RkInt32 colorMultSet;
    RkRGBAReal colorMult;
    RkInt32 showSet;
    Tk2dShowBlock show;
    RkInt32 morphSet;
    Tk2dObject* morphSource;
    Tk2dObject* morphTarget;
    RkInt32 morphExtra[2];
};

struct Tk2dKeyFrameList {
    RkReal time;
    RkInt32 locked;  // 1: content is an rk::_rkSList of Tk2dAnimObjectUpdate; 0: packed block
    void* content;
};

struct Tk2dAnimEntry {
    RkReal time;
    Tk2dKeyFrameList* list;  // owned
};

// Entries are found by position (-1: none), so the array may move.
struct Tk2dAnim {
    rk::_rkSList* entries;  // Tk2dAnimEntry
    RkReal deltaTimeScale;
    RkReal currentTime;
    RkInt32 flags;
    RkInt32 prev;
    RkInt32 next;
    RkInt32 last;
};

struct Tk2dAnimProps {
    Tk2dObject* scene;
    rk::_rkSList* directory;  // Tk2dObject*
    RkInt32 unused;
    rk::_rkSList* updates;    // Tk2dAnimObjectUpdate
};

typedef Tk2dAnim* (*Tk2dAnimOnEndReachedCallBack)(Tk2dAnim* anim, Tk2dAnimProps* props, RkReal overshoot);
typedef Tk2dAnim* (*Tk2dAnimKeyFrameListCallBack)(Tk2dAnim* anim, Tk2dAnimProps* props, Tk2dKeyFrameList* list,
                                                  RkReal time, void* data);

// ---------------------------------------------------------------- module pools
enum Tk2dAnimPool {
    tk2dPOOLANIM,
    tk2dPOOLBUTTON,
    tk2dPOOLREEL,
    tk2dPOOLSTRINGLABEL,
    tk2dPOOLMESSAGE,
    tk2dPOOLMESSAGEQUEUE,
    tk2dPOOLOBJECTUPDATE,
    tk2dPOOLKEYFRAMELIST,
    tk2dPOOLPROPS,
    tk2dPOOLCELLIST,
    tk2dPOOLCEL,
    tk2dPOOLCOUNT,
};

// Opening twice is harmless; closing releases every pool (and all their records).
RkBool Tk2dAnimOpen();
RkBool Tk2dAnimClose();
RkBool Tk2dAnimIsOpen();
RkBool Tk2dAnimSetFreeListCreateParams(RkInt32 blockSize, RkInt32 preallocBlocks);
namespace tk2d {
void* _tk2dAnimPoolAlloc(Tk2dAnimPool pool);
void _tk2dAnimPoolFree(Tk2dAnimPool pool, void* record);
RkInt32 _tk2dAnimPoolGetNumUsed(Tk2dAnimPool pool);
}  // namespace tk2d

// ---------------------------------------------------------------- animations
Tk2dAnim* Tk2dAnimCreate();
namespace tk2d {
Tk2dAnim* _tk2dAnimInit(Tk2dAnim* anim);
RkBool _tk2dAnimDestruct(Tk2dAnim* anim);
}  // namespace tk2d
RkBool Tk2dAnimDestroy(Tk2dAnim* anim, Tk2dAnimProps* props);
Tk2dAnim* Tk2dAnimSetDeltaTimeScale(Tk2dAnim* anim, RkReal scale);
Tk2dAnim* Tk2dAnimAddKeyFrameList(Tk2dAnim* anim, Tk2dKeyFrameList* list, RkReal time);
Tk2dAnim* Tk2dAnimCopy(Tk2dAnim* anim, Tk2dAnimProps* props);
namespace tk2d {
// Copies src's time line into dst (initialised and empty) through a memory stream.
Tk2dAnim* _tk2dAnimCopyTo(Tk2dAnim* dst, Tk2dAnim* src, Tk2dAnimProps* props);
}  // namespace tk2d
Tk2dAnim* Tk2dAnimLock(Tk2dAnim* anim, Tk2dAnimProps* props);
Tk2dAnim* Tk2dAnimUnlock(Tk2dAnim* anim, Tk2dAnimProps* props);
Tk2dAnim* Tk2dAnimReset(Tk2dAnim* anim, Tk2dAnimProps* props);
Tk2dAnim* Tk2dAnimAddDeltaTime(Tk2dAnim* anim, Tk2dAnimProps* props, RkReal delta);
Tk2dAnim* Tk2dAnimAddDeltaFrameIndex(Tk2dAnim* anim, Tk2dAnimProps* props, RkInt32 steps);
Tk2dAnim* Tk2dAnimGotoKeyFrameListByTime(Tk2dAnim* anim, Tk2dAnimProps* props, RkReal time);
Tk2dAnim* Tk2dAnimGotoKeyFrameListByIndex(Tk2dAnim* anim, Tk2dAnimProps* props, RkInt32 index);
Tk2dAnim* Tk2dAnimTimeUpdate(Tk2dAnim* anim, Tk2dAnimProps* props);
Tk2dAnim* Tk2dAnimForAllKeyFrameLists(Tk2dAnim* anim, Tk2dAnimKeyFrameListCallBack callback, Tk2dAnimProps* props,
                                      void* data);
RkInt32 Tk2dAnimGetNumberOfKeyFrames(const Tk2dAnim* anim);
Tk2dKeyFrameList* Tk2dAnimGetKeyFrameListByIndex(Tk2dAnim* anim, RkInt32 index);
namespace tk2d {
Tk2dAnimEntry* _tk2dAnimGetEntry(Tk2dAnim* anim, RkInt32 index);
}  // namespace tk2d
RkReal Tk2dAnimGetCurrentTime(const Tk2dAnim* anim);
RkReal Tk2dAnimGetFinalKeyFrameListTime(Tk2dAnim* anim);
RkInt32 Tk2dAnimGetPrevFrameIndex(const Tk2dAnim* anim);
RkReal Tk2dAnimGetPrevFrameTime(Tk2dAnim* anim);
RkInt32 Tk2dAnimGetNextFrameIndex(const Tk2dAnim* anim);
RkReal Tk2dAnimGetNextFrameTime(Tk2dAnim* anim);
RkBool Tk2dAnimIsInterpolated(const Tk2dAnim* anim);
Tk2dAnim* Tk2dAnimSetInterpolate(Tk2dAnim* anim, RkBool interpolate);
Tk2dAnimOnEndReachedCallBack Tk2dAnimSetOnEndReachedCallBack(Tk2dAnimOnEndReachedCallBack callback);
Tk2dAnimOnEndReachedCallBack Tk2dAnimGetOnEndReachedCallBack();
Tk2dAnim* Tk2dAnimOnEndReachedCallBackLoop(Tk2dAnim* anim, Tk2dAnimProps* props, RkReal overshoot);
Tk2dAnim* Tk2dAnimOnEndReachedCallBackStop(Tk2dAnim* anim, Tk2dAnimProps* props, RkReal overshoot);

// Streams: the animation reader takes the payload of a 0x1A9 chunk (its header already
// read); the writer writes the whole chunk.
Tk2dAnim* Tk2dAnimStreamRead(RkStream* stream, Tk2dAnimProps* props);
namespace tk2d {
Tk2dAnim* _tk2dAnimStreamReadTo(Tk2dAnim* anim, RkStream* stream);
}  // namespace tk2d
Tk2dAnim* Tk2dAnimStreamWrite(Tk2dAnim* anim, RkStream* stream, Tk2dAnimProps* props);
RkUInt32 Tk2dAnimStreamGetSize(Tk2dAnim* anim, Tk2dAnimProps* props);

// ---------------------------------------------------------------- key-frame lists
Tk2dKeyFrameList* Tk2dKeyFrameListCreate(Tk2dAnimProps* props);
RkBool Tk2dKeyFrameListDestroy(Tk2dKeyFrameList* list);
Tk2dKeyFrameList* Tk2dKeyFrameListLock(Tk2dKeyFrameList* list, Tk2dAnimProps* props);
Tk2dKeyFrameList* Tk2dKeyFrameListUnlock(Tk2dKeyFrameList* list, Tk2dAnimProps* props);
Tk2dKeyFrameList* Tk2dKeyFrameListAddUpdateObject(Tk2dKeyFrameList* list, const Tk2dAnimObjectUpdate* update);
Tk2dKeyFrameList* Tk2dKeyFrameListAdvance(Tk2dKeyFrameList* list, Tk2dAnimProps* props);
Tk2dKeyFrameList* Tk2dKeyFrameListApply(Tk2dKeyFrameList* list, Tk2dAnimProps* props, RkReal alpha);
// Update at a directory position of a locked list (null when out of range).
Tk2dAnimObjectUpdate* Tk2dKeyFrameListGetUpdate(Tk2dKeyFrameList* list, RkInt32 index);
namespace tk2d {
// Size in bytes of a packed block, end record included.
RkUInt32 _tk2dKeyFrameListPackedSize(const Tk2dKeyFrameList* list);
}  // namespace tk2d
// Reader of a 0x1B0 payload (header already read) and writer of the whole chunk.
Tk2dKeyFrameList* Tk2dKeyFrameListStreamRead(RkStream* stream);
Tk2dKeyFrameList* Tk2dKeyFrameListStreamWrite(Tk2dKeyFrameList* list, RkStream* stream);
RkUInt32 Tk2dKeyFrameListStreamGetSize(Tk2dKeyFrameList* list);

// One record of a packed list, unpacked.
struct Tk2dPackedRecord {
    RkInt32 flags;
    RkInt32 object;
    RkMatrix matrix;
    RkRGBAReal colorOffs;
    RkRGBAReal colorMult;
    Tk2dShowBlock show;
    Tk2dMorphBlock morph;
};
namespace tk2d {
RkUInt32 _tk2dKeyFramePartsSize(RkInt32 flags);
// Reads the record at p; the position after it, or null at the end record.
const RkUInt8* _tk2dPackedRecordRead(const RkUInt8* p, Tk2dPackedRecord* record);
// Writes the record's header and the parts its flags name; the position after it.
RkUInt8* _tk2dPackedRecordWrite(RkUInt8* p, const Tk2dPackedRecord& record);
RkUInt8* _tk2dPackedEndWrite(RkUInt8* p);
}  // namespace tk2d

// ---------------------------------------------------------------- object updates
Tk2dAnimObjectUpdate* Tk2dAnimObjectUpdateCreate(Tk2dObject* object);
RkBool Tk2dAnimObjectUpdateDestroy(Tk2dAnimObjectUpdate* update);
Tk2dAnimObjectUpdate* Tk2dAnimObjectUpdateClear(Tk2dAnimObjectUpdate* update);
Tk2dAnimObjectUpdate* Tk2dAnimObjectUpdateSetObject(Tk2dAnimObjectUpdate* update, Tk2dObject* object);
Tk2dAnimObjectUpdate* Tk2dAnimObjectUpdateSetTransform(Tk2dAnimObjectUpdate* update, const RkMatrix* matrix);
Tk2dAnimObjectUpdate* Tk2dAnimObjectUpdateSetColorOffs(Tk2dAnimObjectUpdate* update, const RkRGBAReal* offset);
Tk2dAnimObjectUpdate* Tk2dAnimObjectUpdateSetColorMult(Tk2dAnimObjectUpdate* update, const RkRGBAReal* mult);
Tk2dAnimObjectUpdate* Tk2dAnimObjectUpdateSetShow(Tk2dAnimObjectUpdate* update, const Tk2dShowBlock* show);
// The morph block holds two object references and two words carried as they are.
Tk2dAnimObjectUpdate* Tk2dAnimObjectUpdateSetMorph(Tk2dAnimObjectUpdate* update, Tk2dObject* source,
                                                   Tk2dObject* target, const RkInt32 extra[2]);

// ---------------------------------------------------------------- properties
Tk2dAnimProps* Tk2dAnimPropsCreate(Tk2dObject* scene);
RkBool Tk2dAnimPropsDestroy(Tk2dAnimProps* props);
namespace tk2d {
Tk2dAnimProps* _tk2dAnimPropsInit(Tk2dAnimProps* props, Tk2dObject* scene);
RkBool _tk2dAnimPropsDestruct(Tk2dAnimProps* props);
RkInt32 _tk2dAnimPropsGetObjectCount(const Tk2dAnimProps* props);
Tk2dObject* _tk2dAnimPropsGetObjectByIndex(const Tk2dAnimProps* props, RkInt32 index);
// Directory position of the object, 0 when it is not in the directory.
RkInt32 _tk2dAnimPropsGetIndexOfObject(const Tk2dAnimProps* props, const Tk2dObject* object);
Tk2dAnimObjectUpdate* _tk2dAnimPropsGetUpdate(Tk2dAnimProps* props, RkInt32 index);
}  // namespace tk2d
Tk2dAnimProps* Tk2dAnimPropsStreamRead(RkStream* stream);
Tk2dAnimProps* Tk2dAnimPropsStreamWrite(Tk2dAnimProps* props, RkStream* stream);
RkUInt32 Tk2dAnimPropsStreamGetSize(Tk2dAnimProps* props);
