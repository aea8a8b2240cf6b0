// 2D toolkit: animation (0x1A9) and key-frame list (0x1B0) streams.
#include <cstring>

#include "toolkit2d/tk2danim.h"

using namespace tk2d;

namespace {

// Saves and loads key-frame lists and whole animations in chunked streams. An animation is a key
// count followed, for each key, by its time and a nested list chunk; a list holds its version,
// time, record count and records. Lists are read straight into the packed form and can only be
// written from it, so an editable list has to be unlocked first. The read functions expect the
// caller to have found their chunk, while the write functions put out the chunk header themselves,
// with a length computed beforehand by the size functions.
constexpr RkUInt32 kHint = tk2dPLUGINID;

RkStream* writeHeader(RkStream* stream, RkUInt32 type, RkUInt32 length) {
    return rk::_rkStreamWriteVersionedChunkHeader(stream, static_cast<RkInt32>(type), static_cast<RkInt32>(length),
                                              tk2dSTREAMVERSION, tk2dSTREAMBUILD);
}

// Reads the parts in the order in which Tk2dKeyFrameListStreamWrite puts them out. A flag is
// raised in the record only after its part has been read, so bits with no known part are dropped
// and the packed size later follows from real content.
bool readParts(RkStream* stream, Tk2dPackedRecord* r, RkInt32 flags) {
    r->flags = 0;
    if (flags & tk2dKEYFRAMEMATRIX) {
        if (!RkStreamFindChunk(stream, rkID_MATRIX, nullptr, nullptr)) return false;
        if (!RkMatrixStreamRead(stream, &r->matrix)) return false;
        r->flags |= tk2dKEYFRAMEMATRIX;
    }
    if (flags & tk2dKEYFRAMECOLOROFFS) {
        // Reads all four channels in one call, starting at red, and so relies on the four reals
        // lying next to each other.
        if (!RkStreamReadReal(stream, &r->colorOffs.red, 16)) return false;
        r->flags |= tk2dKEYFRAMECOLOROFFS;
    }
    if (flags & tk2dKEYFRAMECOLORMULT) {
        if (!RkStreamReadReal(stream, &r->colorMult.red, 16)) return false;
        r->flags |= tk2dKEYFRAMECOLORMULT;
    }
    if (flags & tk2dKEYFRAMESHOW) {
        // A show part takes two integers, 8 bytes, in the stream but 16 in a packed record.
        RkInt32 show[2];
        if (!RkStreamReadInt32(stream, show, sizeof show)) return false;
        r->show.visible = show[0] != 0 ? 1 : 0;
        r->show.depth = show[1];
        r->flags |= tk2dKEYFRAMESHOW;
    }
    if (flags & tk2dKEYFRAMEMORPH) {
        // The 16 bytes cover the source index, the target index and the two extra integers.
        if (!RkStreamReadInt32(stream, &r->morph.source, 16)) return false;
        r->flags |= tk2dKEYFRAMEMORPH;
    }
    return true;
}

// Stream sizes differ from packed ones: the matrix is a chunk with its own header, and a show part
// takes 8 bytes. _tk2dKeyFramePartsSize therefore cannot be used for chunk lengths.
RkUInt32 partsStreamSize(const Tk2dPackedRecord& r) {
    RkUInt32 size = 0;
    if (r.flags & tk2dKEYFRAMEMATRIX) size += rkCHUNKHEADERSIZE + RkMatrixStreamGetSize(&r.matrix);
    if (r.flags & tk2dKEYFRAMECOLOROFFS) size += 16;
    if (r.flags & tk2dKEYFRAMECOLORMULT) size += 16;
    if (r.flags & tk2dKEYFRAMESHOW) size += 8;
    if (r.flags & tk2dKEYFRAMEMORPH) size += 16;
    return size;
}

}  // namespace

// ---------------------------------------------------------------- key-frame lists

Tk2dKeyFrameList* Tk2dKeyFrameListStreamRead(RkStream* stream) {
    if (!stream) return nullptr;
    RkInt32 version;
    RkReal time;
    RkInt32 count;
    if (!RkStreamReadInt32(stream, &version, sizeof version) || !RkStreamReadReal(stream, &time, sizeof time) ||
        !RkStreamReadInt32(stream, &count, sizeof count)) {
        return nullptr;
    }
    // Records are packed as they are read, so a count larger than the stream fails
    // at the first short read instead of asking for a huge block.
    rk::_rkSList* bytes = rk::_rkSListCreate(1, kHint);
    if (!bytes) return nullptr;
    bool ok = true;
    for (RkInt32 i = 0; ok && i < count; i++) {
        RkInt32 head[2];
        Tk2dPackedRecord r;
        // A show part fills only two fields but is packed as 16 bytes, so the rest must start out
        // as zero.
        std::memset(&r, 0, sizeof r);
        ok = RkStreamReadInt32(stream, head, sizeof head) && readParts(stream, &r, head[0]);
        if (!ok) break;
        r.object = head[1];
        // The size is taken from the flags readParts confirmed, the same ones the write function
        // goes by. The pointer is used at once, because adding further entries may move the array.
        auto* p = static_cast<RkUInt8*>(
            rk::_rkSListGetNewEntries(bytes, static_cast<RkInt32>(sizeof(Tk2dKeyFrameHeader) + _tk2dKeyFramePartsSize(r.flags)),
                                  kHint));
        ok = p != nullptr;
        if (ok) _tk2dPackedRecordWrite(p, r);
    }
    // Adds the end marker. A count of zero arrives here directly and gives a valid list with the
    // marker alone.
    RkUInt8* end = ok ? static_cast<RkUInt8*>(rk::_rkSListGetNewEntries(bytes, sizeof(Tk2dKeyFrameHeader), kHint)) : nullptr;
    if (!end) {
        rk::_rkSListDestroy(bytes);
        return nullptr;
    }
    _tk2dPackedEndWrite(end);
    auto* list = static_cast<Tk2dKeyFrameList*>(_tk2dAnimPoolAlloc(tk2dPOOLKEYFRAMELIST));
    if (!list) {
        rk::_rkSListDestroy(bytes);
        return nullptr;
    }
    list->time = time;
    list->locked = 0;
    // The gathered bytes become the list's block as one array, which Tk2dKeyFrameListDestroy later
    // releases with RkFree.
    list->content = rk::_rkSListToArray(bytes);
    if (!list->content) {
        _tk2dAnimPoolFree(tk2dPOOLKEYFRAMELIST, list);
        return nullptr;
    }
    return list;
}

RkUInt32 Tk2dKeyFrameListStreamGetSize(Tk2dKeyFrameList* list) {
    if (!list || list->locked || !list->content) return 0;
    // The 12 bytes are version, time and record count; each record adds 8 for its flags and object
    // index. A record with both colours and one with show give 12 + (8 + 32) + (8 + 8) = 68. The
    // list's own chunk header is not included.
    RkUInt32 size = 12;
    const auto* p = static_cast<const RkUInt8*>(list->content);
    Tk2dPackedRecord r;
    while (const RkUInt8* q = _tk2dPackedRecordRead(p, &r)) {
        p = q;
        size += 8 + partsStreamSize(r);
    }
    return size;
}

Tk2dKeyFrameList* Tk2dKeyFrameListStreamWrite(Tk2dKeyFrameList* list, RkStream* stream) {
    if (!list || !stream || list->locked || !list->content) return nullptr;
    RkInt32 count = 0;
    const auto* start = static_cast<const RkUInt8*>(list->content);
    Tk2dPackedRecord r;
    // The count goes into the stream ahead of the records but is not stored in the list, so a
    // first walk finds it.
    for (const RkUInt8* p = start; (p = _tk2dPackedRecordRead(p, &r)) != nullptr;) count++;
    RkInt32 version = 1;
    if (!writeHeader(stream, tk2dKEYFRAMELISTCHUNK, Tk2dKeyFrameListStreamGetSize(list)) ||
        !RkStreamWriteInt32(stream, &version, sizeof version) ||
        !RkStreamWriteReal(stream, &list->time, sizeof list->time) ||
        !RkStreamWriteInt32(stream, &count, sizeof count)) {
        // A failure here or below leaves a partly written chunk in the stream; nothing is rolled
        // back.
        return nullptr;
    }
    for (const RkUInt8* p = start; (p = _tk2dPackedRecordRead(p, &r)) != nullptr;) {
        RkInt32 head[2] = {r.flags, r.object};
        if (!RkStreamWriteInt32(stream, head, sizeof head)) return nullptr;
        if ((r.flags & tk2dKEYFRAMEMATRIX) && !RkMatrixStreamWrite(&r.matrix, stream)) return nullptr;
        if ((r.flags & tk2dKEYFRAMECOLOROFFS) && !RkStreamWriteReal(stream, &r.colorOffs.red, 16)) return nullptr;
        if ((r.flags & tk2dKEYFRAMECOLORMULT) && !RkStreamWriteReal(stream, &r.colorMult.red, 16)) return nullptr;
        if (r.flags & tk2dKEYFRAMESHOW) {
            // Visibility is reduced to 0 or 1, as it is on reading.
            RkInt32 show[2] = {r.show.visible != 0 ? 1 : 0, r.show.depth};
            if (!RkStreamWriteInt32(stream, show, sizeof show)) return nullptr;
        }
        if ((r.flags & tk2dKEYFRAMEMORPH) && !RkStreamWriteInt32(stream, &r.morph.source, 16)) return nullptr;
    }
    return list;
}

// ---------------------------------------------------------------- animations

Tk2dAnim* tk2d::_tk2dAnimStreamReadTo(Tk2dAnim* anim, RkStream* stream) {
    if (!anim || !stream) return nullptr;
    RkInt32 count;
    if (!RkStreamReadInt32(stream, &count, sizeof count)) return nullptr;
    for (RkInt32 i = 0; i < count; i++) {
        RkReal time;
        if (!RkStreamReadReal(stream, &time, sizeof time)) return nullptr;
        if (!RkStreamFindChunk(stream, tk2dKEYFRAMELISTCHUNK, nullptr, nullptr)) return nullptr;
        Tk2dKeyFrameList* list = Tk2dKeyFrameListStreamRead(stream);
        if (!list) return nullptr;
        if (!Tk2dAnimAddKeyFrameList(anim, list, time)) {
            // Until it has been added, the list belongs to this function, so a refused one is
            // destroyed here.
            Tk2dKeyFrameListDestroy(list);
            return nullptr;
        }
    }
    return anim;
}

Tk2dAnim* Tk2dAnimStreamRead(RkStream* stream, Tk2dAnimProps* props) {
    Tk2dAnim* anim = Tk2dAnimCreate();
    if (!anim) return nullptr;
    if (!_tk2dAnimStreamReadTo(anim, stream)) {
        // Destroying the animation also deals with the keys added before the failure.
        Tk2dAnimDestroy(anim, props);
        return nullptr;
    }
    return anim;
}

RkUInt32 Tk2dAnimStreamGetSize(Tk2dAnim* anim, Tk2dAnimProps* /*props*/) {
    if (!anim) return 0;
    RkUInt32 size = 4;
    RkInt32 n = Tk2dAnimGetNumberOfKeyFrames(anim);
    for (RkInt32 i = 0; i < n; i++) {
        // Each key takes 4 bytes for its time, then a chunk header and the list. One key with an
        // empty list gives 4 + 4 + 12 = 20 bytes plus that header. The animation's own header is
        // not counted.
        size += 4 + rkCHUNKHEADERSIZE + Tk2dKeyFrameListStreamGetSize(Tk2dAnimGetKeyFrameListByIndex(anim, i));
    }
    return size;
}

Tk2dAnim* Tk2dAnimStreamWrite(Tk2dAnim* anim, RkStream* stream, Tk2dAnimProps* props) {
    if (!anim || !stream) return nullptr;
    RkInt32 n = Tk2dAnimGetNumberOfKeyFrames(anim);
    if (!writeHeader(stream, tk2dANIMCHUNK, Tk2dAnimStreamGetSize(anim, props)) ||
        !RkStreamWriteInt32(stream, &n, sizeof n)) {
        return nullptr;
    }
    for (RkInt32 i = 0; i < n; i++) {
        Tk2dAnimEntry* e = _tk2dAnimGetEntry(anim, i);
        // The entry's time goes before the list chunk, separate from the time stored inside the
        // list. A list that is still locked makes the write fail here.
        if (!RkStreamWriteReal(stream, &e->time, sizeof e->time) || !Tk2dKeyFrameListStreamWrite(e->list, stream)) {
            return nullptr;
        }
    }
    return anim;
}
