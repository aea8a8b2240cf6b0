// 2D toolkit: scenes of depth-sorted children, their drawing and their streams.
#include <cstdio>
#include <cstring>

#include "toolkit2d/tk2dobject.h"

using namespace tk2d;

namespace {

// Keeps a scene's children in one of two forms and handles their drawing, streams and copies. The
// editable form is a list of pointers to separately allocated objects and is the one that accepts
// new children; the drawing form is a list of object records side by side, with a depth list
// pointing into it. Tk2dSceneLock and Tk2dSceneUnlock move the contents between the forms.
// Rendering, matrix updates and copying need the drawing form, which is also what reading a stream
// produces. Shape reps used in a scene tree are streamed once, in a pool at the top scene, which
// nested scenes share.
constexpr RkUInt32 kHint = tk2dPLUGINID;

// A set lock flag means the editable form, so Tk2dSceneLock opens a scene for editing and
// Tk2dSceneUnlock makes it ready to draw.
bool editable(const Tk2dObject* scene) { return (scene->flags & tk2dOBJECTFLAGLOCK) != 0; }

// Hides the difference between the two forms. The flag decides whether an entry is a pointer to
// follow or the object itself, so flag and list must change together. The result is null for an
// index out of range and for an empty pointer slot, which _tk2dSceneInit can create.
Tk2dObject* childAt(Tk2dObject* scene, RkInt32 i) {
    Tk2dSceneData& d = scene->data.scene;
    if (!d.children || i < 0 || i >= d.childCount) return nullptr;
    if (editable(scene)) return *static_cast<Tk2dObject**>(rk::_rkSListGetEntry(d.children, i));
    return static_cast<Tk2dObject*>(rk::_rkSListGetEntry(d.children, i));
}

Tk2dSceneDepthEntry* depthEntries(Tk2dObject* scene) {
    Tk2dSceneData& d = scene->data.scene;
    return d.depthList ? static_cast<Tk2dSceneDepthEntry*>(rk::_rkSListGetArray(d.depthList)) : nullptr;
}

RkInt32 depthCount(Tk2dObject* scene) {
    Tk2dSceneData& d = scene->data.scene;
    return d.depthList ? rk::_rkSListGetNumEntries(d.depthList) : 0;
}

// Refreshes each key from its child and then sorts by exchange, lowest depth first, which is also
// the drawing order. Depths 3, 1, 2 become 1, 3, 2 after the first pass and 1, 2, 3 after the
// second. Children of equal depth have no promised order: a swap can carry one past another, as
// when 2a, 2b, 1 becomes 1, 2b, 2a.
void depthSort(Tk2dObject* scene) {
    Tk2dSceneDepthEntry* e = depthEntries(scene);
    RkInt32 n = depthCount(scene);
    for (RkInt32 i = 0; i < n; i++) e[i].key = e[i].child->depth;
    for (RkInt32 i = 0; i + 1 < n; i++) {
        for (RkInt32 j = i + 1; j < n; j++) {
            if (e[j].key < e[i].key) {
                Tk2dSceneDepthEntry t = e[i];
                e[i] = e[j];
                e[j] = t;
            }
        }
    }
}

// A list of `n` zeroed object records side by side; null when it cannot be made.
rk::_rkSList* createRecordList(RkInt32 n) {
    rk::_rkSList* list = rk::_rkSListCreate(sizeof(Tk2dObject), kHint);
    if (!list) return nullptr;
    if (n > 0) {
        void* entries = rk::_rkSListGetNewEntries(list, n, kHint);
        if (!entries) {
            rk::_rkSListDestroy(list);
            return nullptr;
        }
        // Zeroing gives unfilled records kind 0, which _tk2dSceneCopy takes as an empty record.
        std::memset(entries, 0, sizeof(Tk2dObject) * n);
    }
    return list;
}

// Depth list over the records of the drawing form, in list order.
bool buildDepthList(Tk2dObject* scene) {
    Tk2dSceneData& d = scene->data.scene;
    rk::_rkSList* list = rk::_rkSListCreate(sizeof(Tk2dSceneDepthEntry), kHint);
    if (!list) return false;
    if (d.childCount > 0) {
        auto* e = static_cast<Tk2dSceneDepthEntry*>(rk::_rkSListGetNewEntries(list, d.childCount, kHint));
        if (!e) {
            rk::_rkSListDestroy(list);
            return false;
        }
        auto* records = static_cast<Tk2dObject*>(rk::_rkSListGetArray(d.children));
        // The entries point straight into the record array, so the depth list is valid only as
        // long as that array stays where it is.
        for (RkInt32 i = 0; i < d.childCount; i++) e[i] = {&records[i], records[i].depth};
    }
    // The old list is dropped only after the new one is complete, so a failure above leaves it in
    // place.
    if (d.depthList) rk::_rkSListDestroy(d.depthList);
    d.depthList = list;
    if (d.childCount > 0) depthSort(scene);
    d.depthDirty = 0;
    return true;
}

// Counts uses, not distinct reps, through all nested scenes. The result is an upper bound for the
// pool array: three shapes sharing two reps reserve three places and fill two.
RkInt32 countShapeLeaves(Tk2dObject* scene) {
    RkInt32 n = 0;
    for (RkInt32 i = 0; i < scene->data.scene.childCount; i++) {
        Tk2dObject* child = childAt(scene, i);
        if (!child) continue;
        if (child->kind == tk2dOBJECTSCENE) n += countShapeLeaves(child);
        if (child->kind == tk2dOBJECTSHAPE && child->data.shape.rep) n++;
    }
    return n;
}

// Walks the tree with the same conditions as countShapeLeaves, which is why the append needs no
// bounds check. Changing the test in one of them means changing it in the other.
void addShapeResources(Tk2dObject* scene, Tk2dSceneResourcePool* pool) {
    for (RkInt32 i = 0; i < scene->data.scene.childCount; i++) {
        Tk2dObject* child = childAt(scene, i);
        if (!child) continue;
        if (child->kind == tk2dOBJECTSCENE) addShapeResources(child, pool);
        if (child->kind != tk2dOBJECTSHAPE || !child->data.shape.rep) continue;
        // A rep already in the pool is skipped, so it is streamed once however many shapes use it.
        if (_tk2dSceneResourcePoolFindShapeRep(pool, child->data.shape.rep) >= 0) continue;
        // The pool holds a reference of its own, given back by _tk2dSceneResourcePoolDestruct.
        pool->reps[pool->count++] = _tk2dShapeRepAddRef(child->data.shape.rep);
    }
}

void reportNoMemory() {
    RkError error = {tk2dPLUGINID, rkERRNOMEM};
    RkErrorSet(&error);
}

// Reads the shape-rep pool at the top of a scene stream.
bool readPool(RkStream* stream, Tk2dSceneResourcePool* pool) {
    pool->reps = nullptr;
    pool->count = 0;
    RkInt32 count;
    if (!RkStreamReadInt32(stream, &count, sizeof count)) return false;
    // The count is checked before it is used to size the allocation.
    if (count < 0 || count > tk2dSTREAMMAXREPS) return false;
    if (count == 0) return true;
    pool->reps = static_cast<Tk2dShapeRep**>(RkMalloc(sizeof(Tk2dShapeRep*) * count, kHint));
    if (!pool->reps) {
        reportNoMemory();
        return false;
    }
    for (RkInt32 i = 0; i < count; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "shape rep %d", static_cast<int>(i));
        Tk2dShapeRep* rep = _tk2dShapeRepStreamRead(stream, name);
        if (!rep) return false;
        // The count grows only as reps arrive. When the third of five fails, the pool says 2 and
        // its destruct releases just those two.
        pool->reps[pool->count++] = rep;
    }
    return true;
}

// Reads the child count and the children of a scene record.
bool readChildren(Tk2dObject* scene, RkStream* stream) {
    // Only the count is consumed here. The records are made zeroed and left for readChildRecords,
    // because at the top of a stream the pool sits between the two.
    RkInt32 n;
    if (!RkStreamReadInt32(stream, &n, sizeof n)) return false;
    if (n < 0 || n > tk2dSTREAMMAXCHILDREN) return false;
    Tk2dSceneData& d = scene->data.scene;
    d.children = createRecordList(n);
    if (!d.children) return false;
    d.childCount = n;
    // The list now holds records, so the flag must say so before childAt is used on this scene.
    scene->flags &= ~tk2dOBJECTFLAGLOCK;
    return true;
}

bool readChildRecords(Tk2dObject* scene, RkStream* stream, Tk2dSceneResourcePool* pool) {
    Tk2dSceneData& d = scene->data.scene;
    auto* records = static_cast<Tk2dObject*>(d.childCount > 0 ? rk::_rkSListGetArray(d.children) : nullptr);
    for (RkInt32 i = 0; i < d.childCount; i++) {
        Tk2dObject* child = &records[i];
        // Each record starts out as kind 0; its real kind comes from the base part, and only then
        // can the part specific to that kind be read.
        _tk2dObjectInit(child, 0);
        if (!_tk2dObjectBaseStreamReadTo(child, stream)) return false;
        if (child->kind < tk2dOBJECTSCENE || child->kind > tk2dOBJECTSTRING) {
            // Destructing the scene visits this record too, so a kind outside the range must not
            // be left in it.
            child->kind = 0;
            return false;
        }
        if (!_tk2dObjectStreamReadTo(child, stream, pool)) return false;
    }
    // Comes last because the sort keys are the depths just read.
    return buildDepthList(scene);
}

}  // namespace

// ---------------------------------------------------------------- creation

Tk2dObject* tk2d::_tk2dSceneInit(Tk2dObject* scene, RkInt32 n) {
    // Sets up the editable form with n empty slots. They count as children, so code that walks the
    // list has to allow for null.
    Tk2dSceneData& d = scene->data.scene;
    d.children = rk::_rkSListCreate(sizeof(Tk2dObject*), kHint);
    if (!d.children) return nullptr;
    if (n > 0) {
        void* entries = rk::_rkSListGetNewEntries(d.children, n, kHint);
        if (!entries) {
            rk::_rkSListDestroy(d.children);
            // Cleared so that a later destruct of the scene does not touch the list that was just
            // destroyed.
            d.children = nullptr;
            return nullptr;
        }
        std::memset(entries, 0, sizeof(Tk2dObject*) * n);
    }
    d.childCount = n;
    d.depthList = nullptr;
    d.depthDirty = 0;
    scene->flags |= tk2dOBJECTFLAGLOCK;
    return scene;
}

Tk2dObject* Tk2dSceneCreate() {
    Tk2dObject* scene = _tk2dObjectInit(_tk2dObjectCreate(), tk2dOBJECTSCENE);
    if (!scene) return nullptr;
    if (!_tk2dSceneInit(scene, 0)) {
        _tk2dObjectDestroy(scene);
        return nullptr;
    }
    return scene;
}

RkBool Tk2dSceneDestroy(Tk2dObject* scene) {
    if (!scene) return FALSE;
    return _tk2dObjectDestroy(scene);
}

RkBool tk2d::_tk2dSceneDestruct(Tk2dObject* scene) {
    Tk2dSceneData& d = scene->data.scene;
    // The depth list owns nothing; its entries only point at the children, which are released
    // below.
    if (d.depthList) rk::_rkSListDestroy(d.depthList);
    if (d.children) {
        for (RkInt32 i = 0; i < d.childCount; i++) {
            Tk2dObject* child = childAt(scene, i);
            if (!child) continue;
            // Editable children are allocations of their own and are destroyed. Records are part
            // of the list's memory, so only their contents are released and the list takes the
            // rest with it.
            if (editable(scene)) {
                _tk2dObjectDestroy(child);
            } else {
                _tk2dObjectDestruct(child);
            }
        }
        rk::_rkSListDestroy(d.children);
    }
    // Leaves no list and no children, so a second destruct would find nothing to release.
    std::memset(&d, 0, sizeof d);
    return TRUE;
}

Tk2dObject* Tk2dSceneAddChild(Tk2dObject* scene, Tk2dObject* object) {
    // Only the editable form can grow. In the drawing form a new entry could move the records and
    // leave the depth list pointing at old memory.
    if (!scene || !object || !editable(scene) || !scene->data.scene.children) return nullptr;
    auto** slot = static_cast<Tk2dObject**>(rk::_rkSListGetNewEntry(scene->data.scene.children, kHint));
    if (!slot) return nullptr;
    *slot = object;
    // Kept in step with the list by hand. From here on the scene owns the object and destroys it
    // in _tk2dSceneDestruct; when null is returned the object still belongs to the caller.
    scene->data.scene.childCount++;
    return scene;
}

namespace {

// Adds a child once its kind is set up; destroys it when it cannot be added.
Tk2dObject* adopt(Tk2dObject* scene, Tk2dObject* child, bool ready) {
    if (!ready || !Tk2dSceneAddChild(scene, child)) {
        _tk2dObjectDestroy(child);
        return nullptr;
    }
    return child;
}

Tk2dObject* newChild(Tk2dObject* scene, RkInt32 kind) {
    // The form is tested before anything is allocated, so a scene in the drawing form costs no
    // object.
    if (!scene || !editable(scene)) return nullptr;
    return _tk2dObjectInit(_tk2dObjectCreate(), kind);
}

}  // namespace

Tk2dObject* tk2d::_tk2dSceneGetNewChild(Tk2dObject* scene, RkInt32 kind) {
    Tk2dObject* child = newChild(scene, kind);
    if (!child) return nullptr;
    // No setup for the kind is done here, only the base initialisation made by newChild.
    return adopt(scene, child, true);
}

Tk2dObject* Tk2dSceneGetNewChildScene(Tk2dObject* scene) {
    Tk2dObject* child = newChild(scene, tk2dOBJECTSCENE);
    if (!child) return nullptr;
    // The child scene starts out editable and empty. It has to be unlocked itself before
    // _tk2dSceneRenderChild will draw it.
    return adopt(scene, child, _tk2dSceneInit(child, 0) != nullptr);
}

Tk2dObject* Tk2dSceneGetNewChildShape(Tk2dObject* scene) {
    Tk2dObject* child = newChild(scene, tk2dOBJECTSHAPE);
    if (!child) return nullptr;
    return adopt(scene, child, _tk2dShapeInit(child, 0, nullptr) == TRUE);
}

Tk2dObject* Tk2dSceneGetNewChildPickRegion(Tk2dObject* scene) {
    Tk2dObject* child = newChild(scene, tk2dOBJECTPICKREGION);
    if (!child) return nullptr;
    return adopt(scene, child, _tk2dPickRegionInit(child) != nullptr);
}

Tk2dObject* Tk2dSceneGetNewChildObjectString(Tk2dObject* scene, const RkChar* text, const RkChar* fontName) {
    Tk2dObject* child = newChild(scene, tk2dOBJECTSTRING);
    if (!child) return nullptr;
    return adopt(scene, child, _tk2dObjectStringInit(child, text, fontName) != nullptr);
}

RkInt32 Tk2dSceneGetChildCount(const Tk2dObject* scene) { return scene->data.scene.childCount; }

// A returned pointer holds only while the scene keeps its form, because locking and unlocking both
// move the children to new memory.
Tk2dObject* Tk2dSceneGetChildByIndex(Tk2dObject* scene, RkInt32 index) { return childAt(scene, index); }

Tk2dObject* Tk2dSceneForAllChildren(Tk2dObject* scene, Tk2dSceneCallBack callback, void* data) {
    if (!scene || !callback) return nullptr;
    // The count is read again on every pass, so children that the callback adds to an editable
    // scene are visited too. The callback's result is ignored and cannot end the walk.
    for (RkInt32 i = 0; i < scene->data.scene.childCount; i++) {
        if (Tk2dObject* child = childAt(scene, i)) callback(child, scene, data);
    }
    return scene;
}

Tk2dObject* Tk2dSceneSetDepthDirty(Tk2dObject* scene) {
    // Only marks the order as stale. The sort waits for the next render, so many depth changes
    // cost one sort.
    scene->data.scene.depthDirty = 1;
    return scene;
}

// ---------------------------------------------------------------- forms

Tk2dObject* Tk2dSceneLock(Tk2dObject* scene) {
    if (!scene) return nullptr;
    // A scene that is already editable is returned as it is, so a repeated call does no harm and
    // needs no matching count.
    if (editable(scene)) return scene;
    Tk2dSceneData& d = scene->data.scene;
    rk::_rkSList* refs = rk::_rkSListCreate(sizeof(Tk2dObject*), kHint);
    if (!refs) return nullptr;
    Tk2dObject** slots = nullptr;
    if (d.childCount > 0) {
        slots = static_cast<Tk2dObject**>(rk::_rkSListGetNewEntries(refs, d.childCount, kHint));
        if (!slots) {
            rk::_rkSListDestroy(refs);
            return nullptr;
        }
        // All new objects are allocated before any content moves, so running out of memory here
        // leaves the scene in its drawing form, unchanged.
        for (RkInt32 i = 0; i < d.childCount; i++) {
            slots[i] = _tk2dObjectCreate();
            if (!slots[i]) {
                // These objects have received no content yet, so only their own memory is given
                // back.
                for (RkInt32 j = 0; j < i; j++) _tk2dObjectDestroyAfterRealloc(slots[j]);
                rk::_rkSListDestroy(refs);
                return nullptr;
            }
        }
        auto* records = static_cast<Tk2dObject*>(rk::_rkSListGetArray(d.children));
        // Moves each record's contents into its own object; from here on nothing can fail.
        for (RkInt32 i = 0; i < d.childCount; i++) _tk2dObjectRealloc(slots[i], &records[i]);
    }
    // The records are not destructed first, since what they owned now belongs to the new objects.
    if (d.children) rk::_rkSListDestroy(d.children);
    if (d.depthList) rk::_rkSListDestroy(d.depthList);
    d.children = refs;
    // The depth entries pointed into the record list that is now gone, and the editable form does
    // without them.
    d.depthList = nullptr;
    scene->flags |= tk2dOBJECTFLAGLOCK;
    return scene;
}

Tk2dObject* Tk2dSceneUnlock(Tk2dObject* scene) {
    if (!scene) return nullptr;
    if (!editable(scene)) return scene;
    Tk2dSceneData& d = scene->data.scene;
    // Both lists are created before the first child moves, so either failure returns with the
    // scene still editable.
    rk::_rkSList* records = createRecordList(d.childCount);
    if (!records) return nullptr;
    rk::_rkSList* depth = rk::_rkSListCreate(sizeof(Tk2dSceneDepthEntry), kHint);
    if (!depth) {
        rk::_rkSListDestroy(records);
        return nullptr;
    }
    auto* array = static_cast<Tk2dObject*>(d.childCount > 0 ? rk::_rkSListGetArray(records) : nullptr);
    for (RkInt32 i = 0; i < d.childCount; i++) {
        Tk2dObject* child = childAt(scene, i);
        if (child) {
            // The contents move into the record and the emptied object is then freed without
            // releasing what it handed over. A null slot leaves its record zeroed.
            _tk2dObjectRealloc(&array[i], child);
            _tk2dObjectDestroyAfterRealloc(child);
        }
    }
    if (d.children) rk::_rkSListDestroy(d.children);
    d.children = records;
    // Must wait until the loop is done, because childAt uses the flag to read the old pointer
    // list.
    scene->flags &= ~tk2dOBJECTFLAGLOCK;
    // Stored before the sort, since depthSort finds its entries through the scene.
    d.depthList = depth;
    if (d.childCount > 0) {
        auto* e = static_cast<Tk2dSceneDepthEntry*>(rk::_rkSListGetNewEntries(depth, d.childCount, kHint));
        if (e) {
            for (RkInt32 i = 0; i < d.childCount; i++) e[i] = {&array[i], array[i].depth};
            depthSort(scene);
        }
    }
    d.depthDirty = 0;
    return scene;
}

// ---------------------------------------------------------------- drawing

Tk2dObject* Tk2dSceneRender(Tk2dObject* scene) {
    // The top scene inherits nothing, so drawing starts with the neutral multiplier and offset.
    return _tk2dSceneRenderChild(scene, &_tk2dColorMultUnity, &_tk2dColorOffsZero);
}

Tk2dObject* tk2d::_tk2dSceneRenderChild(Tk2dObject* scene, const RkRGBAReal* multiplier, const RkRGBAReal* offset) {
    if (!scene || editable(scene)) return nullptr;
    // A hidden scene counts as drawn. Neither its matrix nor its children are touched, and a
    // pending change flag stays set.
    if (!(scene->flags & tk2dOBJECTFLAGVISIBLE)) return scene;
    // Read before the push, so the children are told about the change whatever the push does to
    // the flag.
    bool changed = (scene->flags & tk2dOBJECTFLAGMTMCHANGED) != 0;
    // Nothing is popped on this path; Tk2dCTMPop below answers a successful push only.
    if (!_tk2dObjectPushLTM(scene, nullptr)) return scene;
    const RkRGBAReal& m = scene->colorMult;
    const RkRGBAReal& o = scene->colorOffset;
    const RkReal k = 1.0f / 255.0f;
    RkRGBAReal mult = {m.red * multiplier->red, m.green * multiplier->green, m.blue * multiplier->blue,
                       m.alpha * multiplier->alpha};
    // The scene's own offset is scaled from 0..255 to 0..1, multiplied by the inherited multiplier
    // and added to the inherited offset. With red 51, an inherited multiplier of 0.5 and an
    // inherited offset of 0.1 the result is 0.2 * 0.5 + 0.1 = 0.2.
    RkRGBAReal offs = {o.red * k * multiplier->red + offset->red, o.green * k * multiplier->green + offset->green,
                       o.blue * k * multiplier->blue + offset->blue,
                       o.alpha * k * multiplier->alpha + offset->alpha};
    if (scene->data.scene.depthDirty) {
        depthSort(scene);
        scene->data.scene.depthDirty = 0;
    }
    Tk2dSceneDepthEntry* e = depthEntries(scene);
    RkInt32 n = depthCount(scene);
    for (RkInt32 i = 0; i < n; i++) {
        // A child's matrix builds on the scene's, so a change here has to reach each child even if
        // the child itself did not move.
        if (changed) e[i].child->flags |= tk2dOBJECTFLAGMTMCHANGED;
        _tk2dObjectRender(e[i].child, &mult, &offs);
    }
    Tk2dCTMPop();
    return scene;
}

// Follows the same walk as rendering but draws nothing. It does not test visibility, so the
// matrices of hidden scenes are brought up to date as well.
Tk2dObject* Tk2dSceneUpdateLTM(Tk2dObject* scene) {
    if (!scene || editable(scene)) return nullptr;
    bool changed = (scene->flags & tk2dOBJECTFLAGMTMCHANGED) != 0;
    if (!_tk2dObjectPushLTM(scene, nullptr)) return scene;
    Tk2dSceneDepthEntry* e = depthEntries(scene);
    RkInt32 n = depthCount(scene);
    for (RkInt32 i = 0; i < n; i++) {
        Tk2dObject* child = e[i].child;
        if (changed) child->flags |= tk2dOBJECTFLAGMTMCHANGED;
        if (child->kind == tk2dOBJECTSCENE) {
            Tk2dSceneUpdateLTM(child);
        } else if (child->kind == tk2dOBJECTPICKREGION) {
            _tk2dPickRegionUpdate(child, TRUE);
        } else if (child->kind >= tk2dOBJECTSHAPE && child->kind <= tk2dOBJECTSTRING) {
            // The push is made for its effect on the child alone, so it is undone at once. A
            // failed push must not be popped, or the stack would lose the scene's own matrix.
            if (_tk2dObjectPushLTM(child, nullptr)) Tk2dCTMPop();
        }
    }
    Tk2dCTMPop();
    return scene;
}

// ---------------------------------------------------------------- shape-rep pool

Tk2dSceneResourcePool* tk2d::_tk2dSceneResourcePoolInit(Tk2dSceneResourcePool* pool, Tk2dObject* scene) {
    pool->reps = nullptr;
    pool->count = 0;
    RkInt32 n = countShapeLeaves(scene);
    // A scene without shape reps is a success with an empty pool; null is returned only when
    // memory runs out.
    if (n == 0) return pool;
    pool->reps = static_cast<Tk2dShapeRep**>(RkMalloc(sizeof(Tk2dShapeRep*) * n, kHint));
    if (!pool->reps) {
        reportNoMemory();
        return nullptr;
    }
    addShapeResources(scene, pool);
    return pool;
}

RkBool tk2d::_tk2dSceneResourcePoolDestruct(Tk2dSceneResourcePool* pool) {
    // Gives back one reference per entry, whether it came from addShapeResources or from reading a
    // stream.
    for (RkInt32 i = 0; i < pool->count; i++) _tk2dShapeRepDestroy(pool->reps[i]);
    RkFree(pool->reps);
    pool->reps = nullptr;
    pool->count = 0;
    return TRUE;
}

// Compares pointers, not contents, so two equal reps made separately take two places.
RkInt32 tk2d::_tk2dSceneResourcePoolFindShapeRep(const Tk2dSceneResourcePool* pool, const Tk2dShapeRep* rep) {
    for (RkInt32 i = 0; i < pool->count; i++) {
        if (pool->reps[i] == rep) return i;
    }
    return -1;
}

// ---------------------------------------------------------------- streams

Tk2dObject* tk2d::_tk2dSceneStreamReadTo(Tk2dObject* scene, RkStream* stream, Tk2dSceneResourcePool* pool) {
    // A nested scene is handed the pool of the top scene and has none of its own in the stream.
    if (pool) {
        if (!readChildren(scene, stream) || !readChildRecords(scene, stream, pool)) return nullptr;
        return scene;
    }
    // The top of a stream: the pool comes between the child count and the children.
    if (!readChildren(scene, stream)) return nullptr;
    Tk2dSceneResourcePool top = {nullptr, 0};
    bool ok = readPool(stream, &top) && readChildRecords(scene, stream, &top);
    // Runs on success and failure alike. The pool lets go of its references here, so a shape that
    // keeps a rep must hold one of its own.
    _tk2dSceneResourcePoolDestruct(&top);
    return ok ? scene : nullptr;
}

Tk2dObject* Tk2dSceneStreamRead(RkStream* stream) {
    if (!stream) return nullptr;
    Tk2dObject* scene = _tk2dObjectInit(_tk2dObjectCreate(), tk2dOBJECTSCENE);
    if (!scene) return nullptr;
    if (!_tk2dObjectBaseStreamReadTo(scene, stream) || scene->kind != tk2dOBJECTSCENE ||
        !_tk2dSceneStreamReadTo(scene, stream, nullptr)) {
        // The base read may have put another kind into the object. It was created as a scene, so
        // the kind is put back for the destroy to treat it as one.
        scene->kind = tk2dOBJECTSCENE;
        _tk2dObjectDestroy(scene);
        return nullptr;
    }
    return scene;
}

RkUInt32 tk2d::_tk2dSceneStreamGetSize(Tk2dObject* scene, Tk2dSceneResourcePool* pool) {
    // The base part and the child count. As in the writer, a null pool marks the top scene, which
    // adds the pool count and the reps.
    RkUInt32 size = _tk2dObjectBaseStreamGetSize(scene) + 4;
    Tk2dSceneResourcePool top = {nullptr, 0};
    Tk2dSceneResourcePool* use = pool;
    if (!pool) {
        // Building the pool can run out of memory, and 0 then stands for failure; a real size is
        // at least 4.
        if (!_tk2dSceneResourcePoolInit(&top, scene)) return 0;
        use = &top;
        size += 4;
        for (RkInt32 i = 0; i < top.count; i++) size += _tk2dShapeRepStreamGetSize(top.reps[i]);
    }
    for (RkInt32 i = 0; i < scene->data.scene.childCount; i++) {
        if (Tk2dObject* child = childAt(scene, i)) size += _tk2dObjectStreamGetSize(child, use);
    }
    if (!pool) _tk2dSceneResourcePoolDestruct(&top);
    return size;
}

RkUInt32 Tk2dSceneStreamGetSize(Tk2dObject* scene) { return scene ? _tk2dSceneStreamGetSize(scene, nullptr) : 0; }

// Writes base part, child count, the pool when this is the top scene, then the children.
// _tk2dSceneStreamReadTo depends on the pool coming after the count.
Tk2dObject* tk2d::_tk2dSceneStreamWrite(Tk2dObject* scene, RkStream* stream, Tk2dSceneResourcePool* pool) {
    if (!_tk2dObjectBaseStreamWrite(scene, stream)) return nullptr;
    RkInt32 n = scene->data.scene.childCount;
    if (!RkStreamWriteInt32(stream, &n, sizeof n)) return nullptr;
    Tk2dSceneResourcePool top = {nullptr, 0};
    Tk2dSceneResourcePool* use = pool;
    bool ok = true;
    if (!pool) {
        if (!_tk2dSceneResourcePoolInit(&top, scene)) return nullptr;
        // The children, nested scenes included, get this pool, so all of them refer to the same
        // set of reps.
        use = &top;
        ok = RkStreamWriteInt32(stream, &top.count, sizeof top.count) != nullptr;
        for (RkInt32 i = 0; ok && i < top.count; i++) ok = _tk2dShapeRepStreamWrite(top.reps[i], stream) != nullptr;
    }
    for (RkInt32 i = 0; ok && i < n; i++) {
        Tk2dObject* child = childAt(scene, i);
        // An empty slot makes the write fail, because the count already written promises a record
        // for each child.
        ok = child && _tk2dObjectStreamWrite(child, stream, use);
    }
    if (!pool) _tk2dSceneResourcePoolDestruct(&top);
    return ok ? scene : nullptr;
}

Tk2dObject* Tk2dSceneStreamWrite(Tk2dObject* scene, RkStream* stream) {
    if (!scene || !stream) return nullptr;
    // The size covers what follows the chunk header, which is why the reel's sceneSectionSize adds
    // the header itself.
    RkUInt32 size = Tk2dSceneStreamGetSize(scene);
    if (!rk::_rkStreamWriteVersionedChunkHeader(stream, tk2dSCENECHUNK, static_cast<RkInt32>(size), tk2dSTREAMVERSION,
                                            tk2dSTREAMBUILD)) {
        return nullptr;
    }
    return _tk2dSceneStreamWrite(scene, stream, nullptr);
}

// ---------------------------------------------------------------- copy

Tk2dObject* tk2d::_tk2dSceneCopy(Tk2dObject* destination, Tk2dObject* source) {
    // The copy works on record arrays and pointer differences, which exist only in the drawing
    // form.
    if (editable(source)) return nullptr;
    Tk2dSceneData& s = source->data.scene;
    rk::_rkSList* records = createRecordList(s.childCount);
    if (!records) return nullptr;
    auto* dst = static_cast<Tk2dObject*>(s.childCount > 0 ? rk::_rkSListGetArray(records) : nullptr);
    auto* src = static_cast<Tk2dObject*>(s.childCount > 0 ? rk::_rkSListGetArray(s.children) : nullptr);
    // The children are copied before the destination is touched, so a failure here leaves it as it
    // was.
    for (RkInt32 i = 0; i < s.childCount; i++) {
        _tk2dObjectInit(&dst[i], 0);
        // Empty records stay as kind 0 and keep their place, so indices match between source and
        // copy.
        if (src[i].kind == 0) continue;
        if (!Tk2dObjectCopy(&dst[i], &src[i])) {
            for (RkInt32 j = 0; j < i; j++) _tk2dObjectDestruct(&dst[j]);
            rk::_rkSListDestroy(records);
            return nullptr;
        }
    }
    // Brings over the remaining fields, including childCount, which is not set here. The two list
    // pointers are replaced straight after, or both scenes would own the same lists.
    _tk2dObjectRealloc(destination, source);
    Tk2dSceneData& d = destination->data.scene;
    d.children = records;
    d.depthList = nullptr;
    d.depthList = rk::_rkSListCreate(sizeof(Tk2dSceneDepthEntry), kHint);
    RkInt32 n = depthCount(source);
    if (d.depthList && n > 0) {
        auto* e = static_cast<Tk2dSceneDepthEntry*>(rk::_rkSListGetNewEntries(d.depthList, n, kHint));
        Tk2dSceneDepthEntry* se = depthEntries(source);
        if (e) {
            // Turns each source pointer into an index and applies it to the new array: an entry
            // for the third source record has difference 2 and becomes &dst[2]. The order and the
            // keys carry over, so no sort is needed.
            for (RkInt32 i = 0; i < n; i++) e[i] = {&dst[se[i].child - src], se[i].key};
        }
    }
    if (!d.depthList) {
        // The copied records already belong to the destination, so its destruct releases them.
        _tk2dSceneDestruct(destination);
        return nullptr;
    }
    return destination;
}
