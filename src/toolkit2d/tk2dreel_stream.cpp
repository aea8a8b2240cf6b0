// 2D toolkit: the Reel stream (0x1B1) reader and writer.
#include <cstring>

#include "toolkit2d/tk2dreel.h"

using namespace tk2d;

namespace {

// Reads and writes a reel as one flat sequence: header word, bbox, string labels, scene, buttons,
// message lists, messages, then animation nodes with their cels. Apart from the nested chunks
// nothing marks where a section starts, so reading, writing and measuring must keep the same order
// and the same widths. Tk2dReelStreamWrite takes the chunk size from Tk2dReelStreamGetSize and
// then writes the sections. Tk2dReelStreamRead runs one helper per section, stops at the first
// failure, and ends by putting the nodes on their first frame.
constexpr RkUInt32 kHint = tk2dPLUGINID;
constexpr RkInt32 kNameRun = 256;

bool readInt(RkStream* stream, RkInt32* value) { return RkStreamReadInt32(stream, value, sizeof *value) != nullptr; }

bool writeInt(RkStream* stream, RkInt32 value) { return RkStreamWriteInt32(stream, &value, sizeof value) != nullptr; }

RkInt32 count(rk::_rkSList* list) { return list ? rk::_rkSListGetNumEntries(list) : 0; }

// Reads a name of `length` bytes into the name store, in runs, so that a length
// larger than the stream fails at the first short read. The stored name always
// ends with a zero byte.
RkInt32 readName(Tk2dReel* reel, RkStream* stream, RkInt32 length) {
    // The entry count before anything is added becomes the offset that the label keeps. This
    // relies on the store counting one entry per byte.
    RkInt32 offset = count(reel->names);
    RkUInt8 last = 0;
    for (RkInt32 done = 0; done < length;) {
        // A length of 600 is read as runs of 256, 256 and 88.
        RkInt32 run = length - done < kNameRun ? length - done : kNameRun;
        RkUInt8 buffer[kNameRun];
        if (RkStreamRead(stream, buffer, static_cast<RkUInt32>(run)) != static_cast<RkUInt32>(run)) return -1;
        if (_tk2dReelNameStoreAdd(reel, buffer, run) < 0) return -1;
        last = buffer[run - 1];
        done += run;
    }
    // Lengths from the writer include the closing zero, so its names need nothing more here. A
    // name ending in another byte gets one extra entry, or it would run on into the next name in
    // the store.
    if (last != 0) {
        const RkUInt8 zero = 0;
        if (_tk2dReelNameStoreAdd(reel, &zero, 1) < 0) return -1;
    }
    return offset;
}

bool readLabels(Tk2dReel* reel, RkStream* stream) {
    RkInt32 n;
    if (!readInt(stream, &n)) return false;
    for (RkInt32 i = 0; i < n; i++) {
        Tk2dStringLabel label = {0, -1, 0, 0};
        RkInt32 length;
        if (!readInt(stream, &length)) return false;
        // With a length of zero or less no name bytes follow and label.name keeps its initial
        // value. Otherwise the name has to be consumed first, since kind and value come after it.
        if (length > 0 && (label.name = readName(reel, stream, length)) < 0) return false;
        if (!readInt(stream, &label.kind) || !readInt(stream, &label.value)) return false;
        // The list grows only after the whole label has been read, so a short stream leaves no
        // half-filled label behind.
        auto* slot = static_cast<Tk2dStringLabel*>(rk::_rkSListGetNewEntry(reel->labels, kHint));
        if (!slot) return false;
        *slot = label;
    }
    return true;
}

bool readScene(Tk2dReel* reel, RkStream* stream) {
    RkInt32 size;
    if (!readInt(stream, &size)) return false;
    // Zero is what the writer puts here for a reel without a scene. A scene the reel already holds
    // then stays in place.
    if (size <= 0) return true;
    // The size only tells that a scene is present; the chunk search positions the stream for
    // Tk2dSceneStreamRead, which starts after the chunk header.
    if (!RkStreamFindChunk(stream, tk2dSCENECHUNK, nullptr, nullptr)) return false;
    Tk2dObject* scene = Tk2dSceneStreamRead(stream);
    if (!scene) return false;
    // The old scene is given up only once the new one has been read in full, so a failed read
    // leaves the reel with the scene it had.
    if (reel->scene) Tk2dSceneDestroy(reel->scene);
    reel->scene = scene;
    return true;
}

bool readButtons(Tk2dReel* reel, RkStream* stream) {
    RkInt32 head[3];
    if (!RkStreamReadInt32(stream, head, sizeof head)) return false;
    RkInt32 n = head[0];
    RkInt32 slots = head[2];
    // The slot count comes from the stream and decides how many bytes land in button.actions, so
    // it must not exceed the array.
    if (slots < 0 || slots > tk2dBUTTONSLOTS) return false;
    for (RkInt32 i = 0; i < n; i++) {
        Tk2dButton button;
        _tk2dButtonInit(&button);
        RkInt32 words[3];
        if (!RkStreamReadInt32(stream, words, sizeof words)) return false;
        button.label = words[0];
        button.object = words[1];
        button.flags = words[2];
        // A stream with fewer slots than tk2dBUTTONSLOTS fills only the first ones; the rest keep
        // what _tk2dButtonInit gave them.
        if (slots > 0 && !RkStreamReadInt32(stream, button.actions, static_cast<RkUInt32>(slots) * 4)) return false;
        auto* slot = static_cast<Tk2dButton*>(rk::_rkSListGetNewEntry(reel->buttons, kHint));
        if (!slot) return false;
        *slot = button;
    }
    return true;
}

bool readLists(Tk2dReel* reel, RkStream* stream) {
    RkInt32 n;
    if (!readInt(stream, &n)) return false;
    for (RkInt32 i = 0; i < n; i++) {
        RkInt32 start;
        if (!readInt(stream, &start)) return false;
        auto* slot = static_cast<RkInt32*>(rk::_rkSListGetNewEntry(reel->lists, kHint));
        if (!slot) return false;
        *slot = start;
    }
    return true;
}

bool readMessages(Tk2dReel* reel, RkStream* stream) {
    RkInt32 n;
    if (!readInt(stream, &n)) return false;
    Tk2dMessageTypeDescrip* table = _tk2dMessageGetDescripTable();
    for (RkInt32 i = 0; i < n; i++) {
        Tk2dMessage m = {0, -1, 0, 0};
        // Reads the whole record in one call, which relies on type being the first field and on
        // the record being nothing but 32-bit words.
        if (!RkStreamReadInt32(stream, &m.type, sizeof m)) return false;
        // The type indexes the descriptor table on the next line, so it has to be in range before
        // that.
        if (m.type < 0 || m.type >= tk2dMESSAGETYPECOUNT) return false;
        // The type's own reader takes the extra data that follows the record and may change m, so
        // m is copied into the list only afterwards. Success is signalled by getting the same
        // pointer back.
        if (table[m.type].read(reel, &m, stream) != &m) return false;
        auto* slot = static_cast<Tk2dMessage*>(rk::_rkSListGetNewEntry(reel->messages, kHint));
        if (!slot) return false;
        *slot = m;
    }
    return true;
}

bool readCels(Tk2dCelList* list, RkStream* stream) {
    RkInt32 n;
    if (!readInt(stream, &n)) return false;
    for (RkInt32 i = 0; i < n; i++) {
        auto* cel = static_cast<Tk2dCel*>(rk::_rkSListGetNewEntry(list->cels, kHint));
        if (!cel) return false;
        // The cel is built in place inside the list, so the new entry is cleared before
        // _tk2dCelInit works on it.
        std::memset(cel, 0, sizeof *cel);
        if (!_tk2dCelInit(cel)) return false;
        RkInt32 head[3];
        if (!RkStreamReadInt32(stream, head, sizeof head)) return false;
        cel->label = head[0];
        cel->number = head[1];
        // head[2] is the number of button indices that follow; the actions word comes after the
        // last of them.
        for (RkInt32 b = 0; b < head[2]; b++) {
            RkInt32 button;
            if (!readInt(stream, &button) || !Tk2dCelAddButtonIndex(cel, button, nullptr)) return false;
        }
        if (!readInt(stream, &cel->actions)) return false;
    }
    return true;
}

bool readNodes(Tk2dReel* reel, RkStream* stream) {
    RkInt32 n;
    if (!readInt(stream, &n)) return false;
    for (RkInt32 i = 0; i < n; i++) {
        // Taken before the entry is added, so it is the index the new node is about to get.
        RkInt32 index = Tk2dReelGetAnimationCount(reel);
        auto* node = static_cast<Tk2dAnimNode*>(rk::_rkSListGetNewEntry(reel->nodes, kHint));
        if (!node || !_tk2dAnimNodeInit(node)) return false;
        if (!readCels(node->cels, stream)) return false;
        RkInt32 place[2];
        if (!RkStreamReadInt32(stream, place, sizeof place)) return false;
        // Parent and object must be stored before the scene lookup below, which is made by node
        // index and has only the reel to go on.
        node->parent = place[0];
        node->object = place[1];
        RkChunkHeaderInfo info;
        // Moves the stream past the animation's chunk header; _tk2dAnimStreamReadTo then starts at
        // the chunk's contents.
        if (!RkStreamReadChunkHeaderInfo(stream, &info)) return false;
        // A nested node must name a scene inside its parent's scene.
        Tk2dObject* scene = Tk2dReelGetAnimSceneByIndex(reel, index);
        if (index >= 1 && !scene) return false;
        // _tk2dAnimNodeInit ran before the scene was known, so the props are taken down and set up
        // again for the scene just found. Node 0 may have none.
        _tk2dAnimPropsDestruct(&node->props);
        if (!_tk2dAnimPropsInit(&node->props, scene)) return false;
        if (!_tk2dAnimStreamReadTo(&node->anim, stream)) return false;
    }
    return true;
}

// Puts every node on its first frame; nested scenes start hidden.
bool firstFrames(Tk2dReel* reel) {
    RkInt32 n = Tk2dReelGetAnimationCount(reel);
    for (RkInt32 i = 0; i < n; i++) {
        // currentNode names the node being worked on during the loop and goes back to -1 on each
        // way out.
        reel->currentNode = i;
        Tk2dAnimNode* node = _tk2dReelGetNode(reel, i);
        Tk2dObject* scene = Tk2dReelGetAnimSceneByIndex(reel, i);
        if (i >= 1 && !scene) {
            reel->currentNode = -1;
            return false;
        }
        // The props are rebuilt only when the scene found now differs from the one they were set
        // up with.
        if (node->props.scene != scene) {
            _tk2dAnimPropsDestruct(&node->props);
            if (!_tk2dAnimPropsInit(&node->props, scene)) {
                reel->currentNode = -1;
                return false;
            }
        }
        if (i >= 1) Tk2dObjectSetVisible(scene, 0);
        _tk2dReelResetNodeButtons(reel, i);
        Tk2dAnimReset(&node->anim, &node->props);
        // The step of 1 after the reset is what brings the node onto its first frame.
        Tk2dAnimAddDeltaFrameIndex(&node->anim, &node->props, 1);
    }
    reel->currentNode = -1;
    return true;
}

RkUInt32 sceneSectionSize(Tk2dReel* reel) {
    // The chunk header is added because Tk2dSceneStreamGetSize counts only what follows it. No
    // scene gives 0, which readScene takes as absent.
    return reel->scene ? rkCHUNKHEADERSIZE + Tk2dSceneStreamGetSize(reel->scene) : 0;
}

}  // namespace

Tk2dReel* Tk2dReelStreamRead(Tk2dReel* reel, RkStream* stream) {
    if (!stream) return nullptr;
    // Remembers who owns the reel. One made here is destroyed on failure, while the caller's own
    // reel survives with whatever sections were read before the failure.
    bool created = reel == nullptr;
    if (created && !(reel = Tk2dReelCreate())) return nullptr;
    RkInt32 header;
    // The && chain fixes the section order and stops at the first failure. Reading starts at the
    // header word, so the reel's chunk header must already have been consumed.
    bool ok = readInt(stream, &header) && RkStreamReadReal(stream, reel->bbox, sizeof reel->bbox) &&
              readLabels(reel, stream) && readScene(reel, stream) && readButtons(reel, stream) &&
              readLists(reel, stream) && readMessages(reel, stream) && readNodes(reel, stream) && firstFrames(reel);
    if (!ok) {
        if (created) Tk2dReelDestroy(reel);
        return nullptr;
    }
    return reel;
}

RkUInt32 Tk2dReelStreamGetSize(Tk2dReel* reel) {
    if (!reel) return 0;
    // The header word and the four bbox values. The size leaves out the reel's own chunk header.
    RkUInt32 size = 4 + 16;
    size += 4;
    RkInt32 labels = Tk2dReelGetStringLabelCount(reel);
    for (RkInt32 i = 0; i < labels; i++) {
        const RkChar* name = Tk2dReelGetStringLabelName(reel, Tk2dReelGetStringLabelByIndex(reel, i));
        // Length, kind and value take 12 bytes, and a name adds its characters and closing zero:
        // "play" makes 12 + 5 = 17.
        size += 12 + (name ? static_cast<RkUInt32>(std::strlen(name)) + 1 : 0);
    }
    size += 4 + sceneSectionSize(reel);
    // A three-word head, then for each button three words and the full set of action slots.
    size += 12 + static_cast<RkUInt32>(Tk2dReelGetButtonCount(reel)) * (3 + tk2dBUTTONSLOTS) * 4;
    size += 4 + static_cast<RkUInt32>(Tk2dReelGetMessageListCount(reel)) * 4;
    size += 4;
    Tk2dMessageTypeDescrip* table = _tk2dMessageGetDescripTable();
    RkInt32 messages = Tk2dReelGetMessageCount(reel);
    for (RkInt32 i = 0; i < messages; i++) {
        Tk2dMessage* m = Tk2dReelGetMessageByIndex(reel, i);
        RkInt32 extra = m->type >= 0 && m->type < tk2dMESSAGETYPECOUNT ? table[m->type].size(reel, m) : 0;
        // The fixed record is 16 bytes; a negative extra size counts as none.
        size += 16 + static_cast<RkUInt32>(extra > 0 ? extra : 0);
    }
    size += 4;
    RkInt32 nodes = Tk2dReelGetAnimationCount(reel);
    for (RkInt32 i = 0; i < nodes; i++) {
        Tk2dAnimNode* node = _tk2dReelGetNode(reel, i);
        size += 4;
        RkInt32 cels = Tk2dCelListGetCelCount(node->cels);
        for (RkInt32 c = 0; c < cels; c++) {
            // Four words per cel (label, number, button count, actions) plus one per button, so a
            // cel with two buttons takes 24 bytes.
            size += 16 + 4 * static_cast<RkUInt32>(_tk2dCelGetButtonCount(Tk2dCelListGetCel(node->cels, c)));
        }
        // The 8 bytes are parent and object, followed by the animation as a chunk with its own
        // header.
        size += 8 + rkCHUNKHEADERSIZE + Tk2dAnimStreamGetSize(&node->anim, &node->props);
    }
    return size;
}

Tk2dReel* Tk2dReelStreamWrite(Tk2dReel* reel, RkStream* stream) {
    if (!reel || !stream) return nullptr;
    // The size is written ahead of the data, so a change to any section below needs the same
    // change in Tk2dReelStreamGetSize.
    if (!rk::_rkStreamWriteVersionedChunkHeader(stream, static_cast<RkInt32>(tk2dREELCHUNK),
                                            static_cast<RkInt32>(Tk2dReelStreamGetSize(reel)), tk2dSTREAMVERSION,
                                            tk2dSTREAMBUILD)) {
        return nullptr;
    }
    if (!writeInt(stream, reel->header) || !RkStreamWriteReal(stream, reel->bbox, sizeof reel->bbox)) return nullptr;

    RkInt32 labels = Tk2dReelGetStringLabelCount(reel);
    if (!writeInt(stream, labels)) return nullptr;
    for (RkInt32 i = 0; i < labels; i++) {
        Tk2dStringLabel* label = Tk2dReelGetStringLabelByIndex(reel, i);
        const RkChar* name = Tk2dReelGetStringLabelName(reel, label);
        // Counts the closing zero, so that readName finds it as the last byte. A label without a
        // name writes length 0 and no bytes.
        RkInt32 length = name ? static_cast<RkInt32>(std::strlen(name)) + 1 : 0;
        if (!writeInt(stream, length)) return nullptr;
        if (length > 0 && !RkStreamWrite(stream, name, static_cast<RkUInt32>(length))) return nullptr;
        if (!writeInt(stream, label->kind) || !writeInt(stream, label->value)) return nullptr;
    }

    if (!writeInt(stream, static_cast<RkInt32>(sceneSectionSize(reel)))) return nullptr;
    if (reel->scene && !Tk2dSceneStreamWrite(reel->scene, stream)) return nullptr;

    RkInt32 buttons = Tk2dReelGetButtonCount(reel);
    // The third word tells readButtons how many action words follow each button.
    RkInt32 head[3] = {buttons, reel->buttons ? 4 : 0, reel->buttons ? tk2dBUTTONSLOTS : 0};
    if (!RkStreamWriteInt32(stream, head, sizeof head)) return nullptr;
    for (RkInt32 i = 0; i < buttons; i++) {
        Tk2dButton* b = Tk2dReelGetButtonByIndex(reel, i);
        RkInt32 words[3] = {b->label, b->object, b->flags};
        if (!RkStreamWriteInt32(stream, words, sizeof words) ||
            !RkStreamWriteInt32(stream, b->actions, sizeof b->actions)) {
            return nullptr;
        }
    }

    RkInt32 lists = Tk2dReelGetMessageListCount(reel);
    if (!writeInt(stream, lists)) return nullptr;
    for (RkInt32 i = 0; i < lists; i++) {
        if (!writeInt(stream, Tk2dReelGetMessageListStart(reel, i))) return nullptr;
    }

    Tk2dMessageTypeDescrip* table = _tk2dMessageGetDescripTable();
    RkInt32 messages = Tk2dReelGetMessageCount(reel);
    if (!writeInt(stream, messages)) return nullptr;
    for (RkInt32 i = 0; i < messages; i++) {
        Tk2dMessage* m = Tk2dReelGetMessageByIndex(reel, i);
        if (!RkStreamWriteInt32(stream, &m->type, sizeof *m)) return nullptr;
        if (m->type >= 0 && m->type < tk2dMESSAGETYPECOUNT && table[m->type].write(reel, m, stream) != m) {
            return nullptr;
        }
    }

    RkInt32 nodes = Tk2dReelGetAnimationCount(reel);
    if (!writeInt(stream, nodes)) return nullptr;
    for (RkInt32 i = 0; i < nodes; i++) {
        // Mirrors firstFrames: the node being written is current while its data goes out, and -1
        // is restored on success and failure alike.
        reel->currentNode = i;
        Tk2dAnimNode* node = _tk2dReelGetNode(reel, i);
        RkInt32 cels = Tk2dCelListGetCelCount(node->cels);
        bool ok = writeInt(stream, cels);
        for (RkInt32 c = 0; ok && c < cels; c++) {
            Tk2dCel* cel = Tk2dCelListGetCel(node->cels, c);
            RkInt32 k = _tk2dCelGetButtonCount(cel);
            ok = writeInt(stream, cel->label) && writeInt(stream, cel->number) && writeInt(stream, k);
            for (RkInt32 b = 0; ok && b < k; b++) ok = writeInt(stream, _tk2dCelGetButton(cel, b));
            ok = ok && writeInt(stream, cel->actions);
        }
        // Tk2dAnimStreamWrite has to put out the chunk header itself, as readNodes expects one
        // right after parent and object.
        ok = ok && writeInt(stream, node->parent) && writeInt(stream, node->object) &&
             Tk2dAnimStreamWrite(&node->anim, stream, &node->props);
        if (!ok) {
            reel->currentNode = -1;
            return nullptr;
        }
    }
    reel->currentNode = -1;
    return reel;
}
