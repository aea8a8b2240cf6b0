// 2D toolkit: key-frame lists (packed and editable forms), object updates and
// animation properties.
#include <cstring>

#include "toolkit2d/tk2danim.h"

using namespace tk2d;

namespace {

// Converts key-frame lists between two forms and moves their contents onto scene objects. The
// editable (locked) form is an array with one update per directory entry; the packed (unlocked)
// form is one memory block of variable-length records closed by an end marker. The properties tie
// both to a scene: their directory gives every object an index, and packed records use that index
// in place of a pointer. In playback, Advance gathers the records of a list into the properties'
// own updates, and Apply then writes these to the objects, blended towards a further list if
// asked. Packing, unpacking and playback therefore need properties with the same directory order.
constexpr RkUInt32 kHint = tk2dPLUGINID;
// This is 1/255. Packed colour offsets are on a 0..255 scale and editable ones on 0..1, so a
// packed 127.5 becomes about 0.5.
constexpr RkReal kOffsetToUnit = 0.003921569f;

// Only the flags are reset. The object binding and the old values stay, and the values are ignored
// until a set operation raises their flag again.
Tk2dAnimObjectUpdate* clearUpdate(Tk2dAnimObjectUpdate* u) {
    u->pending = 0;
    u->matrixSet = 0;
    u->colorOffsSet = 0;
    u->colorMultSet = 0;
    u->showSet = 0;
    u->morphSet = 0;
    return u;
}

// An array of cleared updates, one per directory entry, each bound to its object.
rk::_rkSList* createUpdates(const Tk2dAnimProps* props) {
    // Entry i of this array belongs to entry i of the directory, which lets a record's object
    // index address both. Null properties or an empty directory give an empty array, which is not
    // a failure.
    rk::_rkSList* updates = rk::_rkSListCreate(sizeof(Tk2dAnimObjectUpdate), kHint);
    if (!updates) return nullptr;
    RkInt32 n = props ? _tk2dAnimPropsGetObjectCount(props) : 0;
    if (n > 0) {
        auto* u = static_cast<Tk2dAnimObjectUpdate*>(rk::_rkSListGetNewEntries(updates, n, kHint));
        if (!u) {
            rk::_rkSListDestroy(updates);
            return nullptr;
        }
        // Zeroing the entries leaves every flag down, so an untouched update counts as having
        // nothing to write.
        std::memset(u, 0, sizeof(Tk2dAnimObjectUpdate) * n);
        for (RkInt32 i = 0; i < n; i++) u[i].object = _tk2dAnimPropsGetObjectByIndex(props, i);
    }
    return updates;
}

Tk2dAnimObjectUpdate* updateIn(rk::_rkSList* updates, RkInt32 i) {
    if (!updates || i < 0) return nullptr;
    return static_cast<Tk2dAnimObjectUpdate*>(rk::_rkSListGetEntry(updates, i));
}

// Copies the parts of a packed record into an update, as the set operations do.
void fillFromRecord(Tk2dAnimObjectUpdate* u, const Tk2dPackedRecord& r, const Tk2dAnimProps* props,
                    RkReal offsetScale) {
    // Each set operation raises its own part flag and the pending flag. Parts the record lacks are
    // left as they were, so successive records can build up one update.
    if (r.flags & tk2dKEYFRAMEMATRIX) Tk2dAnimObjectUpdateSetTransform(u, &r.matrix);
    if (r.flags & tk2dKEYFRAMECOLOROFFS) {
        // The caller picks the unit: Lock passes 1/255 to get editable offsets, while Advance
        // passes 1 and keeps the packed scale.
        RkRGBAReal o = {r.colorOffs.red * offsetScale, r.colorOffs.green * offsetScale,
                        r.colorOffs.blue * offsetScale, r.colorOffs.alpha * offsetScale};
        Tk2dAnimObjectUpdateSetColorOffs(u, &o);
    }
    if (r.flags & tk2dKEYFRAMECOLORMULT) Tk2dAnimObjectUpdateSetColorMult(u, &r.colorMult);
    if (r.flags & tk2dKEYFRAMESHOW) Tk2dAnimObjectUpdateSetShow(u, &r.show);
    if (r.flags & tk2dKEYFRAMEMORPH) {
        // Morph ends are stored as directory indices and turned back into pointers here; an index
        // that is negative or has no entry yields a null pointer.
        Tk2dAnimObjectUpdateSetMorph(u, _tk2dAnimPropsGetObjectByIndex(props, r.morph.source),
                                     _tk2dAnimPropsGetObjectByIndex(props, r.morph.target), r.morph.extra);
    }
}

// Gives a at t = 0. For example, from 10 to 20 at 0.25 it gives 10 + 10 * 0.25 = 12.5.
RkReal lerp(RkReal a, RkReal b, RkReal t) { return a + (b - a) * t; }

RkV3d lerp(const RkV3d& a, const RkV3d& b, RkReal t) {
    return RkV3d{lerp(a.x, b.x, t), lerp(a.y, b.y, t), lerp(a.z, b.z, t)};
}

RkRGBAReal lerp(const RkRGBAReal& a, const RkRGBAReal& b, RkReal t) {
    return RkRGBAReal{lerp(a.red, b.red, t), lerp(a.green, b.green, t), lerp(a.blue, b.blue, t),
                      lerp(a.alpha, b.alpha, t)};
}

// Flushes the properties' updates to their objects. Flags are lowered as the values are written,
// so a second call does nothing until a set operation marks an update again. The stored values
// themselves survive and serve Apply as the starting point of later blends.
void writePending(Tk2dAnimProps* props) {
    RkInt32 n = props->updates ? rk::_rkSListGetNumEntries(props->updates) : 0;
    for (RkInt32 i = 0; i < n; i++) {
        Tk2dAnimObjectUpdate* u = updateIn(props->updates, i);
        if (u->pending != 1 || !u->object) continue;
        Tk2dObject* object = u->object;
        if (u->matrixSet) {
            Tk2dObjectSetMTM(object, &u->matrix);
            u->matrixSet = 0;
        }
        if (u->colorOffsSet) {
            Tk2dObjectSetColorOffset(object, &u->colorOffs);
            u->colorOffsSet = 0;
        }
        if (u->colorMultSet) {
            Tk2dObjectSetColorMultiplier(object, &u->colorMult);
            u->colorMultSet = 0;
        }
        if (u->showSet) {
            // The depth is compared first so that an unchanged one does not mark the scene's depth
            // order as dirty.
            if (Tk2dObjectGetDepth(object) != u->show.depth) {
                Tk2dObjectSetDepth(object, u->show.depth);
                if (props->scene) Tk2dSceneSetDepthDirty(props->scene);
            }
            Tk2dObjectSetVisible(object, u->show.visible);
            u->showSet = 0;
        }
        if (u->morphSet && u->morphSource) u->morphSet = 0;
        u->pending = 0;
    }
}

// Called for each child of the scene. The order of these calls fixes the directory index of every
// object, and so the meaning of the indices in packed records.
Tk2dObject* collectChild(Tk2dObject* child, Tk2dObject* /*scene*/, void* data) {
    auto* slot = static_cast<Tk2dObject**>(rk::_rkSListGetNewEntry(static_cast<rk::_rkSList*>(data), kHint));
    if (!slot) return nullptr;
    *slot = child;
    return child;
}

}  // namespace

// ---------------------------------------------------------------- packed records

RkUInt32 tk2d::_tk2dKeyFramePartsSize(RkInt32 flags) {
    RkUInt32 size = 0;
    if (flags & tk2dKEYFRAMEMATRIX) size += 64;
    if (flags & tk2dKEYFRAMECOLOROFFS) size += 16;
    if (flags & tk2dKEYFRAMECOLORMULT) size += 16;
    if (flags & tk2dKEYFRAMESHOW) size += 16;
    if (flags & tk2dKEYFRAMEMORPH) size += 16;
    return size;
}

// Returns the start of the next record, or null at the end marker, in which case r is untouched.
// Only the parts named in r->flags are filled; the others keep whatever r held before, so callers
// must test the flags. There is no length argument, so the block must be closed by an end marker.
const RkUInt8* tk2d::_tk2dPackedRecordRead(const RkUInt8* p, Tk2dPackedRecord* r) {
    Tk2dKeyFrameHeader h;
    std::memcpy(&h, p, sizeof h);
    if (h.flags & tk2dKEYFRAMEEND) return nullptr;
    // Keeps the low five bits, one for each kind of part.
    r->flags = h.flags & 31;
    r->object = h.object;
    p += sizeof h;
    if (r->flags & tk2dKEYFRAMEMATRIX) {
        std::memcpy(&r->matrix, p, 64);
        p += 64;
    }
    if (r->flags & tk2dKEYFRAMECOLOROFFS) {
        std::memcpy(&r->colorOffs, p, 16);
        p += 16;
    }
    if (r->flags & tk2dKEYFRAMECOLORMULT) {
        std::memcpy(&r->colorMult, p, 16);
        p += 16;
    }
    if (r->flags & tk2dKEYFRAMESHOW) {
        std::memcpy(&r->show, p, 16);
        p += 16;
    }
    if (r->flags & tk2dKEYFRAMEMORPH) {
        std::memcpy(&r->morph, p, 16);
        p += 16;
    }
    return p;
}

// The parts follow the header in a fixed order that the read function repeats; a change to one
// needs the same change in the other. The caller must have room for a header plus
// _tk2dKeyFramePartsSize bytes. The return value is where the next record or the end marker goes.
RkUInt8* tk2d::_tk2dPackedRecordWrite(RkUInt8* p, const Tk2dPackedRecord& r) {
    Tk2dKeyFrameHeader h = {r.flags & 31, r.object, {0, 0}};
    std::memcpy(p, &h, sizeof h);
    p += sizeof h;
    if (r.flags & tk2dKEYFRAMEMATRIX) {
        std::memcpy(p, &r.matrix, 64);
        p += 64;
    }
    if (r.flags & tk2dKEYFRAMECOLOROFFS) {
        std::memcpy(p, &r.colorOffs, 16);
        p += 16;
    }
    if (r.flags & tk2dKEYFRAMECOLORMULT) {
        std::memcpy(p, &r.colorMult, 16);
        p += 16;
    }
    if (r.flags & tk2dKEYFRAMESHOW) {
        std::memcpy(p, &r.show, 16);
        p += 16;
    }
    if (r.flags & tk2dKEYFRAMEMORPH) {
        std::memcpy(p, &r.morph, 16);
        p += 16;
    }
    return p;
}

// The marker is a bare header. Every packed block needs one, since it is what stops the loops that
// walk the records.
RkUInt8* tk2d::_tk2dPackedEndWrite(RkUInt8* p) {
    Tk2dKeyFrameHeader h = {tk2dKEYFRAMEEND, 0, {0, 0}};
    std::memcpy(p, &h, sizeof h);
    return p + sizeof h;
}

// Walks the records, because the block's length is not stored anywhere in the list. A locked list
// has no packed block and gives 0.
RkUInt32 tk2d::_tk2dKeyFrameListPackedSize(const Tk2dKeyFrameList* list) {
    if (!list || list->locked || !list->content) return 0;
    const auto* start = static_cast<const RkUInt8*>(list->content);
    const RkUInt8* p = start;
    Tk2dPackedRecord r;
    while (const RkUInt8* q = _tk2dPackedRecordRead(p, &r)) p = q;
    // The walk stops with p at the end marker, not past it, so one header is added for the marker.
    return static_cast<RkUInt32>(p - start) + sizeof(Tk2dKeyFrameHeader);
}

// ---------------------------------------------------------------- key-frame lists

Tk2dKeyFrameList* Tk2dKeyFrameListCreate(Tk2dAnimProps* props) {
    auto* list = static_cast<Tk2dKeyFrameList*>(_tk2dAnimPoolAlloc(tk2dPOOLKEYFRAMELIST));
    if (!list) return nullptr;
    list->time = 0.0f;
    list->locked = 1;
    list->content = createUpdates(props);
    if (!list->content) {
        _tk2dAnimPoolFree(tk2dPOOLKEYFRAMELIST, list);
        return nullptr;
    }
    return list;
}

RkBool Tk2dKeyFrameListDestroy(Tk2dKeyFrameList* list) {
    if (!list) return FALSE;
    if (list->content) {
        // The locked flag says what content points to, an update array or a plain block, and each
        // has its own way of being freed. Code that swaps content must change the flag with it.
        if (list->locked) {
            rk::_rkSListDestroy(static_cast<rk::_rkSList*>(list->content));
        } else {
            RkFree(list->content);
        }
    }
    list->content = nullptr;
    _tk2dAnimPoolFree(tk2dPOOLKEYFRAMELIST, list);
    return TRUE;
}

// The pointer leads into the list's own array, so it is valid only while the list stays locked:
// Unlock destroys that array.
Tk2dAnimObjectUpdate* Tk2dKeyFrameListGetUpdate(Tk2dKeyFrameList* list, RkInt32 index) {
    if (!list || !list->locked) return nullptr;
    return updateIn(static_cast<rk::_rkSList*>(list->content), index);
}

Tk2dKeyFrameList* Tk2dKeyFrameListLock(Tk2dKeyFrameList* list, Tk2dAnimProps* props) {
    if (!list || list->locked || !list->content) return nullptr;
    // The new array is built before the old block is touched, so a failed allocation leaves the
    // list packed and usable.
    rk::_rkSList* updates = createUpdates(props);
    if (!updates) return nullptr;
    const auto* p = static_cast<const RkUInt8*>(list->content);
    Tk2dPackedRecord r;
    while (const RkUInt8* q = _tk2dPackedRecordRead(p, &r)) {
        p = q;
        Tk2dAnimObjectUpdate* u = updateIn(updates, r.object);
        if (!u) continue;
        // Clearing first means that if two records name the same object, the later one replaces
        // the earlier one entirely. Advance, by contrast, merges them.
        clearUpdate(u);
        // The update is bound again to the object at that index in these properties, so a list can
        // be opened against another scene whose directory has a matching order.
        u->object = _tk2dAnimPropsGetObjectByIndex(props, r.object);
        fillFromRecord(u, r, props, kOffsetToUnit);
    }
    RkFree(list->content);
    list->content = updates;
    list->locked = 1;
    return list;
}

Tk2dKeyFrameList* Tk2dKeyFrameListUnlock(Tk2dKeyFrameList* list, Tk2dAnimProps* props) {
    if (!list || !list->locked) return nullptr;
    auto* updates = static_cast<rk::_rkSList*>(list->content);
    RkInt32 n = updates ? rk::_rkSListGetNumEntries(updates) : 0;
    // The size starts with the end marker. Each pending update adds a header and its parts: one
    // update with matrix and show makes the block two headers plus 80 bytes.
    RkUInt32 size = sizeof(Tk2dKeyFrameHeader);
    for (RkInt32 i = 0; i < n; i++) {
        const Tk2dAnimObjectUpdate* u = updateIn(updates, i);
        // Updates without changes are left out of the packed form. Both passes must skip by the
        // same test, or the block would not fit the records written to it.
        if (!u->pending) continue;
        RkInt32 flags = (u->matrixSet ? tk2dKEYFRAMEMATRIX : 0) | (u->colorOffsSet ? tk2dKEYFRAMECOLOROFFS : 0) |
                        (u->colorMultSet ? tk2dKEYFRAMECOLORMULT : 0) | (u->showSet ? tk2dKEYFRAMESHOW : 0) |
                        (u->morphSet ? tk2dKEYFRAMEMORPH : 0);
        size += sizeof(Tk2dKeyFrameHeader) + _tk2dKeyFramePartsSize(flags);
    }
    auto* block = static_cast<RkUInt8*>(RkCalloc(1, size, kHint));
    // On failure the list is still locked and its updates are intact.
    if (!block) return nullptr;
    RkUInt8* p = block;
    for (RkInt32 i = 0; i < n; i++) {
        const Tk2dAnimObjectUpdate* u = updateIn(updates, i);
        if (!u->pending) continue;
        Tk2dPackedRecord r;
        // Flags are raised with |= below and only some parts are filled, so the record has to
        // start at zero.
        std::memset(&r, 0, sizeof r);
        r.object = _tk2dAnimPropsGetIndexOfObject(props, u->object);
        if (u->matrixSet) {
            r.flags |= tk2dKEYFRAMEMATRIX;
            r.matrix = u->matrix;
        }
        if (u->colorOffsSet) {
            r.flags |= tk2dKEYFRAMECOLOROFFS;
            // The reverse of the scaling in Lock: an offset of 0.5 is stored as 127.5.
            r.colorOffs = {u->colorOffs.red * 255.0f, u->colorOffs.green * 255.0f, u->colorOffs.blue * 255.0f,
                           u->colorOffs.alpha * 255.0f};
        }
        if (u->colorMultSet) {
            r.flags |= tk2dKEYFRAMECOLORMULT;
            r.colorMult = u->colorMult;
        }
        if (u->showSet) {
            r.flags |= tk2dKEYFRAMESHOW;
            r.show = u->show;
        }
        if (u->morphSet) {
            r.flags |= tk2dKEYFRAMEMORPH;
            r.morph.source = _tk2dAnimPropsGetIndexOfObject(props, u->morphSource);
            r.morph.target = _tk2dAnimPropsGetIndexOfObject(props, u->morphTarget);
            r.morph.extra[0] = u->morphExtra[0];
            r.morph.extra[1] = u->morphExtra[1];
        }
        p = _tk2dPackedRecordWrite(p, r);
    }
    _tk2dPackedEndWrite(p);
    // From here on, update pointers obtained from this list are dead.
    if (updates) rk::_rkSListDestroy(updates);
    list->content = block;
    list->locked = 0;
    return list;
}

Tk2dKeyFrameList* Tk2dKeyFrameListAddUpdateObject(Tk2dKeyFrameList* list, const Tk2dAnimObjectUpdate* update) {
    if (!list || !update || !list->locked) return nullptr;
    auto* updates = static_cast<rk::_rkSList*>(list->content);
    RkInt32 n = updates ? rk::_rkSListGetNumEntries(updates) : 0;
    for (RkInt32 i = 0; i < n; i++) {
        Tk2dAnimObjectUpdate* u = updateIn(updates, i);
        // Entries are matched by object pointer and not by index. The whole update is then copied,
        // flags included, so it replaces what the entry held instead of merging with it. An object
        // that is not in the list gives null; the caller keeps its own update either way.
        if (u->object == update->object) {
            *u = *update;
            return list;
        }
    }
    return nullptr;
}

// Loads a key into the properties without touching any scene object; Apply does the writing.
// Updates are not cleared first, so parts absent from this list keep the values of earlier ones,
// and the properties end up holding the sum of all lists advanced through.
Tk2dKeyFrameList* Tk2dKeyFrameListAdvance(Tk2dKeyFrameList* list, Tk2dAnimProps* props) {
    if (!list || list->locked || !list->content || !props) return nullptr;
    const auto* p = static_cast<const RkUInt8*>(list->content);
    Tk2dPackedRecord r;
    while (const RkUInt8* q = _tk2dPackedRecordRead(p, &r)) {
        p = q;
        // A record naming an object outside the directory is skipped.
        if (Tk2dAnimObjectUpdate* u = _tk2dAnimPropsGetUpdate(props, r.object)) fillFromRecord(u, r, props, 1.0f);
    }
    return list;
}

// Shows the state between the key last advanced to, held in the properties, and this list, the
// next key. An alpha outside the open range 0..1 skips the blend and only flushes pending updates.
Tk2dKeyFrameList* Tk2dKeyFrameListApply(Tk2dKeyFrameList* list, Tk2dAnimProps* props, RkReal alpha) {
    if (!list || list->locked || !list->content || !props) return nullptr;
    if (alpha > 0.0f && alpha < 1.0f) {
        const auto* p = static_cast<const RkUInt8*>(list->content);
        Tk2dPackedRecord r;
        while (const RkUInt8* q = _tk2dPackedRecordRead(p, &r)) {
            p = q;
            Tk2dAnimObjectUpdate* base = _tk2dAnimPropsGetUpdate(props, r.object);
            if (!base || !base->object) continue;
            Tk2dObject* object = base->object;
            if (r.flags & tk2dKEYFRAMEMATRIX) {
                // The object's matrix is edited in place, so it must be refreshed and the object
                // told of the change afterwards. With alpha 0.25, a base position of 10 and a next
                // one of 20 give 12.5.
                RkMatrix* m = Tk2dObjectGetMTM(object);
                m->right = lerp(base->matrix.right, r.matrix.right, alpha);
                m->up = lerp(base->matrix.up, r.matrix.up, alpha);
                m->pos = lerp(base->matrix.pos, r.matrix.pos, alpha);
                RkMatrixUpdate(m);
                Tk2dObjectMTMChanged(object);
                // Lowering the flag stops writePending from overwriting the blended value with the
                // base one. The base matrix itself is kept, so the next call with another alpha
                // blends from the same key again and errors do not build up.
                base->matrixSet = 0;
            }
            if (r.flags & tk2dKEYFRAMECOLOROFFS) {
                RkRGBAReal o = lerp(base->colorOffs, r.colorOffs, alpha);
                Tk2dObjectSetColorOffset(object, &o);
                base->colorOffsSet = 0;
            }
            if (r.flags & tk2dKEYFRAMECOLORMULT) {
                RkRGBAReal m = lerp(base->colorMult, r.colorMult, alpha);
                Tk2dObjectSetColorMultiplier(object, &m);
                base->colorMultSet = 0;
            }
            if (r.flags & tk2dKEYFRAMEMORPH) base->morphSet = 0;
        }
    }
    // Runs after the blend and writes whatever is still flagged. Visibility and depth are never
    // blended, so they hold the base key's values until that list is advanced through.
    writePending(props);
    return list;
}

// ---------------------------------------------------------------- object updates

Tk2dAnimObjectUpdate* Tk2dAnimObjectUpdateCreate(Tk2dObject* object) {
    auto* u = static_cast<Tk2dAnimObjectUpdate*>(_tk2dAnimPoolAlloc(tk2dPOOLOBJECTUPDATE));
    if (!u) return nullptr;
    // Zeroing leaves all flags down and the values defined, whatever the pool entry held before.
    std::memset(u, 0, sizeof *u);
    u->object = object;
    return u;
}

// Frees the update only; the scene object it points to is not touched.
RkBool Tk2dAnimObjectUpdateDestroy(Tk2dAnimObjectUpdate* update) {
    if (!update) return FALSE;
    _tk2dAnimPoolFree(tk2dPOOLOBJECTUPDATE, update);
    return TRUE;
}

Tk2dAnimObjectUpdate* Tk2dAnimObjectUpdateClear(Tk2dAnimObjectUpdate* update) {
    return update ? clearUpdate(update) : nullptr;
}

// Flags and values stay, so one prepared update can be aimed at several objects in turn, for
// instance before each Tk2dKeyFrameListAddUpdateObject.
Tk2dAnimObjectUpdate* Tk2dAnimObjectUpdateSetObject(Tk2dAnimObjectUpdate* update, Tk2dObject* object) {
    if (!update) return nullptr;
    update->object = object;
    return update;
}

// Copies the matrix, so the caller's may go away. The part flag and the pending flag are raised
// together, as Unlock and writePending both pass over an update that is not pending.
Tk2dAnimObjectUpdate* Tk2dAnimObjectUpdateSetTransform(Tk2dAnimObjectUpdate* update, const RkMatrix* matrix) {
    if (!update || !matrix) return nullptr;
    update->matrix = *matrix;
    update->matrixSet = 1;
    update->pending = 1;
    return update;
}

// Offsets set by hand in a locked list are on the 0..1 scale, as Unlock multiplies them by 255.
Tk2dAnimObjectUpdate* Tk2dAnimObjectUpdateSetColorOffs(Tk2dAnimObjectUpdate* update, const RkRGBAReal* offset) {
    if (!update || !offset) return nullptr;
    update->colorOffs = *offset;
    update->colorOffsSet = 1;
    update->pending = 1;
    return update;
}

Tk2dAnimObjectUpdate* Tk2dAnimObjectUpdateSetColorMult(Tk2dAnimObjectUpdate* update, const RkRGBAReal* mult) {
    if (!update || !mult) return nullptr;
    update->colorMult = *mult;
    update->colorMultSet = 1;
    update->pending = 1;
    return update;
}

Tk2dAnimObjectUpdate* Tk2dAnimObjectUpdateSetShow(Tk2dAnimObjectUpdate* update, const Tk2dShowBlock* show) {
    if (!update || !show) return nullptr;
    update->show = *show;
    update->showSet = 1;
    update->pending = 1;
    return update;
}

// Unlike the other set operations, this one accepts null for all its inputs except the update:
// null ends are stored as they are, and a null extra counts as two zeros.
Tk2dAnimObjectUpdate* Tk2dAnimObjectUpdateSetMorph(Tk2dAnimObjectUpdate* update, Tk2dObject* source,
                                                   Tk2dObject* target, const RkInt32 extra[2]) {
    if (!update) return nullptr;
    update->morphSource = source;
    update->morphTarget = target;
    update->morphExtra[0] = extra ? extra[0] : 0;
    update->morphExtra[1] = extra ? extra[1] : 0;
    update->morphSet = 1;
    update->pending = 1;
    return update;
}

// ---------------------------------------------------------------- properties

Tk2dAnimProps* tk2d::_tk2dAnimPropsInit(Tk2dAnimProps* props, Tk2dObject* scene) {
    if (!props) return nullptr;
    props->scene = scene;
    props->unused = 0;
    // Set before the first possible failure, so that no exit leaves a stray pointer behind.
    props->updates = nullptr;
    props->directory = rk::_rkSListCreate(sizeof(Tk2dObject*), kHint);
    if (!props->directory) return nullptr;
    if (scene && Tk2dObjectIsScene(scene)) Tk2dSceneForAllChildren(scene, collectChild, props->directory);
    // Must come after the directory is filled, because the number of updates and their objects are
    // taken from it.
    props->updates = createUpdates(props);
    if (!props->updates) {
        rk::_rkSListDestroy(props->directory);
        props->directory = nullptr;
        return nullptr;
    }
    return props;
}

// Frees the two lists but not the scene, which remains the caller's to destroy. Clearing the
// pointers makes a second call harmless.
RkBool tk2d::_tk2dAnimPropsDestruct(Tk2dAnimProps* props) {
    if (!props) return FALSE;
    if (props->directory) rk::_rkSListDestroy(props->directory);
    if (props->updates) rk::_rkSListDestroy(props->updates);
    props->directory = nullptr;
    props->updates = nullptr;
    props->scene = nullptr;
    return TRUE;
}

Tk2dAnimProps* Tk2dAnimPropsCreate(Tk2dObject* scene) {
    auto* props = static_cast<Tk2dAnimProps*>(_tk2dAnimPoolAlloc(tk2dPOOLPROPS));
    if (!props) return nullptr;
    if (!_tk2dAnimPropsInit(props, scene)) {
        _tk2dAnimPoolFree(tk2dPOOLPROPS, props);
        return nullptr;
    }
    return props;
}

RkBool Tk2dAnimPropsDestroy(Tk2dAnimProps* props) {
    if (!props) return FALSE;
    _tk2dAnimPropsDestruct(props);
    _tk2dAnimPoolFree(tk2dPOOLPROPS, props);
    return TRUE;
}

RkInt32 tk2d::_tk2dAnimPropsGetObjectCount(const Tk2dAnimProps* props) {
    return props && props->directory ? rk::_rkSListGetNumEntries(props->directory) : 0;
}

Tk2dObject* tk2d::_tk2dAnimPropsGetObjectByIndex(const Tk2dAnimProps* props, RkInt32 index) {
    if (!props || !props->directory || index < 0) return nullptr;
    auto* slot = static_cast<Tk2dObject**>(rk::_rkSListGetEntry(props->directory, index));
    return slot ? *slot : nullptr;
}

// A linear search, run by Unlock for each packed object. A null or unlisted object gives 0, the
// same result as the first entry.
RkInt32 tk2d::_tk2dAnimPropsGetIndexOfObject(const Tk2dAnimProps* props, const Tk2dObject* object) {
    RkInt32 n = _tk2dAnimPropsGetObjectCount(props);
    for (RkInt32 i = 0; i < n; i++) {
        if (object && _tk2dAnimPropsGetObjectByIndex(props, i) == object) return i;
    }
    return 0;
}

Tk2dAnimObjectUpdate* tk2d::_tk2dAnimPropsGetUpdate(Tk2dAnimProps* props, RkInt32 index) {
    return props ? updateIn(props->updates, index) : nullptr;
}

Tk2dAnimProps* Tk2dAnimPropsStreamRead(RkStream* stream) {
    if (!stream || !RkStreamFindChunk(stream, tk2dSCENECHUNK, nullptr, nullptr)) return nullptr;
    Tk2dObject* scene = Tk2dSceneStreamRead(stream);
    if (!scene) return nullptr;
    Tk2dAnimProps* props = Tk2dAnimPropsCreate(scene);
    // The scene was created by this call and the caller never sees it on failure, so it is
    // destroyed here.
    if (!props) Tk2dSceneDestroy(scene);
    return props;
}

// Only the scene is written. The directory and updates are rebuilt from it on reading.
Tk2dAnimProps* Tk2dAnimPropsStreamWrite(Tk2dAnimProps* props, RkStream* stream) {
    if (!props || !props->scene) return nullptr;
    return Tk2dSceneStreamWrite(props->scene, stream) ? props : nullptr;
}

RkUInt32 Tk2dAnimPropsStreamGetSize(Tk2dAnimProps* props) {
    if (!props || !props->scene) return 0;
    // The size returned by the scene is extended by the chunk header that the reader searches for.
    return rkCHUNKHEADERSIZE + Tk2dSceneStreamGetSize(props->scene);
}
