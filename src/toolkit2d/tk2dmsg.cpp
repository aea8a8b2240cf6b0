// 2D toolkit: Reel messages, message lists, the queue, posting and processing,
// the default handler, the message type table and string labels.
#include <cstring>

#include "toolkit2d/tk2dreel.h"

using namespace tk2d;

namespace {

// Carries commands to a reel's nodes through a fixed-size queue: posting settles which node a
// message is for, and processing later hands it to the reel's handler. Message lists lie end to
// end in one store, with a second store of start indices, and posting a list copies its messages
// into the queue. Tell-target messages are used up while posting, so they shape the targets of
// others and are not queued. A handler may post more while the queue is being drained, and the
// same loop takes those too. String labels supply indirect targets and frame numbers, and a table
// of callbacks by message type serves streaming.
constexpr RkUInt32 kHint = tk2dPLUGINID;

// Read when a queue is created, so a new value leaves existing queues at the capacity they have.
RkInt32 gQueueDefaultSize = 64;

// Types without callbacks of their own stream as nothing: size 0, and a read or write that leaves
// the stream alone and returns the message.
RkInt32 defaultSize(Tk2dReel* /*reel*/, Tk2dMessage* /*message*/) { return 0; }
Tk2dMessage* defaultStream(Tk2dReel* /*reel*/, Tk2dMessage* message, RkStream* /*stream*/) { return message; }

// The rows are written out because an element left out of the initializer would hold null pointers
// instead of the defaults.
Tk2dMessageTypeDescrip gTypes[tk2dMESSAGETYPECOUNT] = {
    {defaultSize, defaultStream, defaultStream}, {defaultSize, defaultStream, defaultStream},
    {defaultSize, defaultStream, defaultStream}, {defaultSize, defaultStream, defaultStream},
    {defaultSize, defaultStream, defaultStream}, {defaultSize, defaultStream, defaultStream},
    {defaultSize, defaultStream, defaultStream}, {defaultSize, defaultStream, defaultStream},
    {defaultSize, defaultStream, defaultStream}, {defaultSize, defaultStream, defaultStream},
    {defaultSize, defaultStream, defaultStream}, {defaultSize, defaultStream, defaultStream},
    {defaultSize, defaultStream, defaultStream}, {defaultSize, defaultStream, defaultStream},
    {defaultSize, defaultStream, defaultStream}, {defaultSize, defaultStream, defaultStream},
    {defaultSize, defaultStream, defaultStream},
};

bool validType(RkInt32 type) { return type >= 0 && type < tk2dMESSAGETYPECOUNT; }

// A null list counts as empty, so loops and bounds built on the count need no test of their own.
RkInt32 count(rk::_rkSList* list) { return list ? rk::_rkSListGetNumEntries(list) : 0; }

Tk2dAnimNode* nodeAt(Tk2dReel* reel, RkInt32 i) { return _tk2dReelGetNode(reel, i); }

// The target that a tell-target message makes of the current target t; -1 when
// the message names something that does not exist.
RkInt32 tellTarget(Tk2dReel* reel, const Tk2dMessage& m, RkInt32 t, bool* skip) {
    *skip = false;
    // param2 is the offset itself while index is negative; otherwise it is a label index and the
    // label's value is the offset.
    RkInt32 offset = m.param2;
    if (m.index >= 0) {
        Tk2dStringLabel* label = Tk2dReelGetStringLabelByIndex(reel, m.param2);
        if (!label) {
            *skip = true;
            // With skip set the caller keeps its target, unlike a plain return of -1, which
            // becomes the new target.
            return t;
        }
        offset = label->value;
    }
    // param1 picks the base: above 0 climbs that many parents from t, 0 stays at t, -1 takes the
    // offset as an absolute node index, and other negative values leave t as it is. With t = 7,
    // whose parent is 4, and offset 2, one level gives 6, zero levels give 9 and -1 gives 2.
    RkInt32 levels = m.param1;
    if (levels > 0) {
        RkInt32 n = t;
        RkInt32 nodes = count(reel->nodes);
        // Parents precede their children, so a chain longer than the node count loops.
        if (levels > nodes) return -1;
        for (RkInt32 i = 0; i < levels; i++) {
            Tk2dAnimNode* node = nodeAt(reel, n);
            if (!node) return -1;
            n = node->parent;
        }
        // The last step may leave a negative parent; adding the offset to that could name an
        // unrelated node.
        if (n < 0) return -1;
        return n + offset;
    }
    if (levels == 0) return t + offset;
    if (levels == -1) return offset;
    return t;
}

// Checks the frame against the key frame count before moving, so callers can pass an index beyond
// either end and get false with the node unchanged.
bool gotoFrame(Tk2dReel* reel, RkInt32 nodeIndex, RkInt32 frame) {
    Tk2dAnimNode* node = nodeAt(reel, nodeIndex);
    if (!node || frame < 0 || frame >= Tk2dAnimGetNumberOfKeyFrames(&node->anim)) return false;
    Tk2dAnimGotoKeyFrameListByIndex(&node->anim, &node->props, frame);
    node->flags |= tk2dNODEFRAMEJUMPED;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- single messages

Tk2dMessage* tk2d::_tk2dMessageCreate() {
    auto* m = static_cast<Tk2dMessage*>(_tk2dAnimPoolAlloc(tk2dPOOLMESSAGE));
    if (!m) return nullptr;
    *m = Tk2dMessage{0, -1, 0, 0};
    return m;
}

RkBool tk2d::_tk2dMessageDestroy(Tk2dMessage* message) {
    if (!message) return FALSE;
    _tk2dAnimPoolFree(tk2dPOOLMESSAGE, message);
    return TRUE;
}

// ---------------------------------------------------------------- the queue

RkBool Tk2dMessageQueueSetDefaultSize(RkInt32 size) {
    // The size goes straight into an allocation count and a capacity, so zero and negative values
    // are refused.
    if (size <= 0) return FALSE;
    gQueueDefaultSize = size;
    return TRUE;
}

// Record and storage are made as a pair: if the storage cannot be had, the record goes back to its
// pool and the caller gets null.
Tk2dMessageQueue* tk2d::_tk2dMessageQueueCreate() {
    auto* q = static_cast<Tk2dMessageQueue*>(_tk2dAnimPoolAlloc(tk2dPOOLMESSAGEQUEUE));
    if (!q) return nullptr;
    q->storage = static_cast<Tk2dMessage*>(RkCalloc(gQueueDefaultSize, sizeof(Tk2dMessage), kHint));
    if (!q->storage) {
        _tk2dAnimPoolFree(tk2dPOOLMESSAGEQUEUE, q);
        return nullptr;
    }
    q->read = 0;
    q->count = 0;
    q->capacity = gQueueDefaultSize;
    return q;
}

RkBool tk2d::_tk2dMessageQueueDestroy(Tk2dMessageQueue* queue) {
    if (!queue) return FALSE;
    RkFree(queue->storage);
    _tk2dAnimPoolFree(tk2dPOOLMESSAGEQUEUE, queue);
    return TRUE;
}

// read is the next slot to take and count is one past the last slot written, not the number still
// waiting. Used slots become free again when the last message is taken and both return to 0. With
// three messages posted, two calls move read to 1 and then 2, and the third resets the queue.
Tk2dMessage* tk2d::_tk2dMessageQueueGet(Tk2dMessageQueue* queue) {
    if (!queue || queue->count == 0) return nullptr;
    Tk2dMessage* m = &queue->storage[queue->read];
    if (++queue->read >= queue->count) {
        queue->read = 0;
        queue->count = 0;
    }
    // This points into the storage and is no copy. After a reset the next post starts at slot 0,
    // so a handler that posts can overwrite the message it is handling if that was the only one;
    // its fields have to be read first.
    return m;
}

// ---------------------------------------------------------------- store and lists

Tk2dReel* Tk2dReelAddMessageList(Tk2dReel* reel, const Tk2dMessage* messages, RkInt32 n, RkInt32* outIndex) {
    if (!reel || n < 0 || (n > 0 && !messages) || !reel->messages || !reel->lists) return nullptr;
    // The list's start is the store's length before it grows. With 10 messages stored and n = 3,
    // the list starts at 10, its terminator lands at 13 and the next list starts at 14.
    RkInt32 start = count(reel->messages);
    auto* slots = static_cast<Tk2dMessage*>(rk::_rkSListGetNewEntries(reel->messages, n + 1, kHint));
    if (!slots) return nullptr;
    if (n > 0) std::memcpy(slots, messages, sizeof(Tk2dMessage) * n);
    // The terminator is not part of n. _tk2dReelPostMessageList stops at the first message of this
    // type, so one inside the caller's messages would cut the list short.
    slots[n] = Tk2dMessage{tk2dMESSAGEEND, -1, -1, -1};
    auto* list = static_cast<RkInt32*>(rk::_rkSListGetNewEntry(reel->lists, kHint));
    if (!list) return nullptr;
    *list = start;
    if (outIndex) *outIndex = count(reel->lists) - 1;
    return reel;
}

// Terminators are included: this is the length of the store.
RkInt32 Tk2dReelGetMessageCount(Tk2dReel* reel) { return reel ? count(reel->messages) : 0; }

Tk2dMessage* Tk2dReelGetMessageByIndex(Tk2dReel* reel, RkInt32 index) {
    if (!reel || !reel->messages || index < 0) return nullptr;
    return static_cast<Tk2dMessage*>(rk::_rkSListGetEntry(reel->messages, index));
}

RkInt32 Tk2dReelGetMessageListCount(Tk2dReel* reel) { return reel ? count(reel->lists) : 0; }

// Starts are store indices from 0 up, which leaves -1 free to mean that there is no such list.
RkInt32 Tk2dReelGetMessageListStart(Tk2dReel* reel, RkInt32 list) {
    if (!reel || !reel->lists || list < 0) return -1;
    auto* start = static_cast<RkInt32*>(rk::_rkSListGetEntry(reel->lists, list));
    return start ? *start : -1;
}

// ---------------------------------------------------------------- posting

Tk2dReel* tk2d::_tk2dReelPostMessagesTo(Tk2dReel* reel, const Tk2dMessage* messages, RkInt32 n, RkInt32 target) {
    if (!reel || !reel->queue || n < 0 || (n > 0 && !messages)) return nullptr;
    Tk2dMessageQueue* q = reel->queue;
    // Refuses the whole batch before anything is written. count still covers slots already read,
    // and n covers tell-target messages that take no slot, so with capacity 64 and count 62 a
    // batch of three fails even if one of them is a tell-target.
    if (q->count + n > q->capacity) return nullptr;
    for (RkInt32 i = 0; i < n; i++) {
        const Tk2dMessage& m = messages[i];
        // Changes the target for the messages after it in this batch only, since target is this
        // call's own copy.
        if (m.type == tk2dMESSAGETELLTARGET) {
            bool skip;
            RkInt32 t = tellTarget(reel, m, target, &skip);
            if (!skip) target = t;
            continue;
        }
        RkInt32 index = target;
        // An index of 0 or more is a label index and overrides the target for this message alone.
        // Once queued, index means a node.
        if (m.index >= 0) {
            // A target label that does not exist drops the message.
            Tk2dStringLabel* label = Tk2dReelGetStringLabelByIndex(reel, m.index);
            if (!label) continue;
            index = label->value;
        }
        Tk2dMessage& slot = q->storage[q->count++];
        // Only the queued copy gets the resolved index; the source keeps its label index and can
        // be posted again.
        slot = m;
        slot.index = index;
    }
    return reel;
}

Tk2dReel* Tk2dReelPostMessages(Tk2dReel* reel, const Tk2dMessage* messages, RkInt32 n) {
    if (!reel) return nullptr;
    return _tk2dReelPostMessagesTo(reel, messages, n, reel->currentNode);
}

Tk2dReel* tk2d::_tk2dReelPostMessageList(Tk2dReel* reel, RkInt32 list, RkInt32 target) {
    RkInt32 start = Tk2dReelGetMessageListStart(reel, list);
    RkInt32 total = Tk2dReelGetMessageCount(reel);
    // Covers the -1 of a missing list and a start beyond the store before the scan below
    // dereferences an entry.
    if (start < 0 || start >= total) return nullptr;
    RkInt32 n = 0;
    // The end of the store also ends a list that lacks its terminator.
    while (start + n < total && Tk2dReelGetMessageByIndex(reel, start + n)->type != tk2dMESSAGEEND) n++;
    // An empty list is a success with nothing to queue; null is kept for a bad list or a refused
    // post.
    if (n == 0) return reel;
    return _tk2dReelPostMessagesTo(reel, Tk2dReelGetMessageByIndex(reel, start), n, target);
}

// ---------------------------------------------------------------- processing

void tk2d::_tk2dReelTakePointerScales(Tk2dReel* reel) {
    // Cleared first, so a missing camera or raster, or a size of zero, leaves defined scales. The
    // default handler then puts the pointer at x 0, y 1.
    reel->invRasterWidth = 0.0f;
    reel->invRasterHeight = 0.0f;
    reel->viewAspect = 0.0f;
    RkCamera* camera = Tk2dDeviceGetCamera();
    if (!camera) return;
    RkRaster* raster = RkCameraGetRaster(camera);
    if (raster) {
        RkInt32 w = RkRasterGetWidth(raster);
        RkInt32 h = RkRasterGetHeight(raster);
        if (w > 0) reel->invRasterWidth = 1.0f / static_cast<RkReal>(w);
        if (h > 0) reel->invRasterHeight = 1.0f / static_cast<RkReal>(h);
    }
    const RkV2d* window = RkCameraGetViewWindow(camera);
    if (window && window->y != 0.0f) reel->viewAspect = window->x / window->y;
}

Tk2dReel* Tk2dReelProcessMessages(Tk2dReel* reel) {
    if (!reel) return nullptr;
    // A handler that calls this function again returns at once; the outer loop is still draining
    // and takes what was posted.
    if (reel->flags & tk2dREELPROCESSING) return reel;
    reel->flags |= tk2dREELPROCESSING;
    _tk2dReelTakePointerScales(reel);
    // Chosen once per run, so a handler replaced during the run takes effect at the next call.
    Tk2dMessageHandler handler = reel->handler ? reel->handler : Tk2dMessageHandlerDefaultCallBack;
    while (Tk2dMessage* m = _tk2dMessageQueueGet(reel->queue)) {
        // A result other than the message itself ends the run. The refused message is already off
        // the queue, while those after it wait for the next call. The flag must be cleared on this
        // exit too, or later calls would return without processing.
        if (handler(reel, m) != m) {
            reel->flags &= ~tk2dREELPROCESSING;
            return nullptr;
        }
    }
    reel->flags &= ~tk2dREELPROCESSING;
    return reel;
}

Tk2dMessageHandler Tk2dReelGetMessageHandler(Tk2dReel* reel) { return reel ? reel->handler : nullptr; }

Tk2dReel* Tk2dReelSetMessageHandler(Tk2dReel* reel, Tk2dMessageHandler handler) {
    if (!reel) return nullptr;
    // Null brings the default handler back, as Tk2dReelProcessMessages falls back to it.
    reel->handler = handler;
    return reel;
}

Tk2dMessage* Tk2dMessageHandlerDefaultCallBack(Tk2dReel* reel, Tk2dMessage* message) {
    if (!reel || !message) return nullptr;
    // Handlers that act on a node do nothing when the target does not exist.
    Tk2dAnimNode* node = nodeAt(reel, message->index);
    switch (message->type) {
        case tk2dMESSAGEPLAY:
            if (node) node->flags &= ~tk2dNODESTOPPED;
            return message;
        case tk2dMESSAGESTOP:
            if (node) node->flags |= tk2dNODESTOPPED;
            return message;
        case tk2dMESSAGENEXTFRAME:
            if (node) gotoFrame(reel, message->index, Tk2dAnimGetNextFrameIndex(&node->anim));
            return message;
        case tk2dMESSAGEPREVFRAME:
            if (node) gotoFrame(reel, message->index, Tk2dAnimGetPrevFrameIndex(&node->anim) - 1);
            return message;
        case tk2dMESSAGEGOTOFRAME:
            gotoFrame(reel, message->index, message->param1);
            return message;
        case tk2dMESSAGEGOTOLABEL: {
            // param1 is a label index here, and the label's value is the frame to go to.
            Tk2dStringLabel* label = Tk2dReelGetStringLabelByIndex(reel, message->param1);
            if (label) gotoFrame(reel, message->index, label->value);
            return message;
        }
        // Accepted without action, so a reel that uses these types keeps running under this
        // handler.
        case tk2dMESSAGEGETURL:
        case tk2dMESSAGEFOREIGN:
            return message;
        case tk2dMESSAGEDOACTION:
            // The list is queued behind what is waiting, aimed at the current node and not at
            // message->index. The result is ignored, so a missing list or a full queue does not
            // end the run.
            _tk2dReelPostMessageList(reel, message->param1, reel->currentNode);
            return message;
        case tk2dMESSAGEMOUSEMOVETO:
            // Raster pixels become view units: x runs from 0 to the view's aspect, y from 0 at the
            // bottom to 1 at the top. On a 640 by 480 raster with aspect 4/3, pixel (320, 120)
            // gives x = 0.5 * 4/3 = 0.667 and y = 1 - 0.25 = 0.75.
            reel->pointerX = static_cast<RkReal>(message->param1) * reel->invRasterWidth * reel->viewAspect;
            reel->pointerY = 1.0f - static_cast<RkReal>(message->param2) * reel->invRasterHeight;
            _tk2dReelApplyPointer(reel);
            return message;
        case tk2dMESSAGEMOUSEBUTTONSTATE:
            _tk2dReelApplyPointerButton(reel, message->param1);
            return message;
        case tk2dMESSAGEBUTTONBYLABEL: {
            if (message->param1 < 0) return nullptr;
            // The fields are copied out first because the message lives in queue storage, which a
            // post made inside the call could overwrite.
            RkInt32 target = message->index;
            RkInt32 label = message->param1;
            RkInt32 mask = message->param2;
            _tk2dReelButtonByLabel(reel, target, label, mask);
            return message;
        }
        default:
            // Null ends the run in Tk2dReelProcessMessages, so a custom type needs a handler that
            // knows it.
            return nullptr;
    }
}

// ---------------------------------------------------------------- type table

Tk2dMessageTypeDescrip* tk2d::_tk2dMessageGetDescripTable() { return gTypes; }

// The caller's table must have room for tk2dMESSAGETYPECOUNT rows.
RkBool tk2d::_tk2dMessageDescripTableInit(Tk2dMessageTypeDescrip* table) {
    if (!table) return FALSE;
    for (RkInt32 i = 0; i < tk2dMESSAGETYPECOUNT; i++) table[i] = {defaultSize, defaultStream, defaultStream};
    return TRUE;
}

RkBool tk2d::_tk2dMessageTypeSetStreamGetSizeCallBack(Tk2dMessageTypeDescrip* table, RkInt32 type,
                                                Tk2dMessageStreamGetSizeCallBack callback) {
    if (!table || !validType(type)) return FALSE;
    // A null callback restores the default, so the entry stays callable.
    table[type].size = callback ? callback : defaultSize;
    return TRUE;
}

RkBool tk2d::_tk2dMessageTypeSetStreamReadCallBack(Tk2dMessageTypeDescrip* table, RkInt32 type,
                                             Tk2dMessageStreamCallBack callback) {
    if (!table || !validType(type)) return FALSE;
    table[type].read = callback ? callback : defaultStream;
    return TRUE;
}

RkBool tk2d::_tk2dMessageTypeSetStreamWriteCallBack(Tk2dMessageTypeDescrip* table, RkInt32 type,
                                              Tk2dMessageStreamCallBack callback) {
    if (!table || !validType(type)) return FALSE;
    table[type].write = callback ? callback : defaultStream;
    return TRUE;
}

Tk2dMessageStreamGetSizeCallBack tk2d::_tk2dMessageTypeGetStreamGetSizeCallBack(Tk2dMessageTypeDescrip* table,
                                                                          RkInt32 type) {
    return table && validType(type) ? table[type].size : nullptr;
}

Tk2dMessageStreamCallBack tk2d::_tk2dMessageTypeGetStreamReadCallBack(Tk2dMessageTypeDescrip* table, RkInt32 type) {
    return table && validType(type) ? table[type].read : nullptr;
}

Tk2dMessageStreamCallBack tk2d::_tk2dMessageTypeGetStreamWriteCallBack(Tk2dMessageTypeDescrip* table, RkInt32 type) {
    return table && validType(type) ? table[type].write : nullptr;
}

// ---------------------------------------------------------------- string labels

RkInt32 tk2d::_tk2dReelNameStoreAdd(Tk2dReel* reel, const void* bytes, RkInt32 length) {
    if (!reel || !reel->names || length <= 0) return -1;
    // The offset is the store's length before it grows: with 6 bytes stored, a name of 3 bytes
    // gets offset 6 and the next name 9.
    RkInt32 offset = count(reel->names);
    void* dst = rk::_rkSListGetNewEntries(reel->names, length, kHint);
    if (!dst) return -1;
    // Null bytes reserves the room without filling it, leaving that to the caller.
    if (bytes) std::memcpy(dst, bytes, static_cast<size_t>(length));
    return offset;
}

RkInt32 Tk2dReelGetStringLabelCount(Tk2dReel* reel) { return reel ? count(reel->labels) : 0; }

Tk2dStringLabel* Tk2dReelGetStringLabelByIndex(Tk2dReel* reel, RkInt32 index) {
    if (!reel || !reel->labels || index < 0) return nullptr;
    return static_cast<Tk2dStringLabel*>(rk::_rkSListGetEntry(reel->labels, index));
}

const RkChar* Tk2dReelGetStringLabelName(Tk2dReel* reel, const Tk2dStringLabel* label) {
    // A negative name marks a label without one; the null result makes Tk2dReelFindStringLabel
    // pass over it.
    if (!reel || !label || !reel->names || label->name < 0) return nullptr;
    return static_cast<const RkChar*>(rk::_rkSListGetEntry(reel->names, label->name));
}

Tk2dStringLabel* Tk2dReelFindStringLabel(Tk2dReel* reel, RkInt32 kind, const RkChar* name, RkInt32* outIndex) {
    if (!reel || !name) return nullptr;
    RkInt32 n = count(reel->labels);
    // The first match of both kind and text wins, so the same text may stand under two kinds.
    // outIndex is written only on a match.
    for (RkInt32 i = 0; i < n; i++) {
        Tk2dStringLabel* label = Tk2dReelGetStringLabelByIndex(reel, i);
        if (label->kind != kind) continue;
        const RkChar* own = Tk2dReelGetStringLabelName(reel, label);
        if (own && std::strcmp(own, name) == 0) {
            if (outIndex) *outIndex = i;
            return label;
        }
    }
    return nullptr;
}

Tk2dReel* Tk2dReelAddStringLabel(Tk2dReel* reel, RkInt32 kind, const RkChar* name, RkInt32 value,
                                 RkInt32* outIndex) {
    if (!reel || !reel->labels) return nullptr;
    RkInt32 index;
    if (name) {
        if (Tk2dStringLabel* existing = Tk2dReelFindStringLabel(reel, kind, name, &index)) {
            // The value is changed in place, which keeps the label's index good for messages that
            // refer to it.
            existing->value = value;
            if (outIndex) *outIndex = index;
            return reel;
        }
    }
    RkInt32 offset = -1;
    if (name) {
        // The extra byte stores the terminating zero, which the strcmp in Tk2dReelFindStringLabel
        // needs.
        offset = _tk2dReelNameStoreAdd(reel, name, static_cast<RkInt32>(std::strlen(name)) + 1);
        if (offset < 0) return nullptr;
    }
    auto* label = static_cast<Tk2dStringLabel*>(rk::_rkSListGetNewEntry(reel->labels, kHint));
    if (!label) return nullptr;
    *label = Tk2dStringLabel{kind, offset, value, 0};
    if (outIndex) *outIndex = count(reel->labels) - 1;
    return reel;
}
