// Animation records alone: chunks read one after the other, a scene (the
// properties: the objects the animations move), an animation, or a
// key-frame list alone (played as an animation of one entry). Each record
// is checked against the model of its layout (fuzz_tk2d.h): read when its
// bytes are whole, its entries, times and packed key frames as they say,
// scale 1, time 0, before its first entry, its last entry the one of the
// greatest time (the first of equal ones); what the writer writes of it,
// read by the model, says the same. Each animation is then played: reset
// (time 0, before its first entry), stepped entry by entry, each step on
// that entry at its time, and after a time update the objects of the
// properties hold what the lists passed set (a matrix, the colour offset
// times 255, the multiplier, visibility and depth), the others as they
// were (the reset itself passes the first list); every update is written
// (no set word left but a morph's whose source is no object, a morph
// holding the objects it names), a depth changed marks the scene's order
// for a sort, and a draw sorts it by the depths as they are now; then
// sent back to its first entry by index, and to a time. The messages a
// scene's reader sends name the filled outlines of its reps that do not
// fill as they say (fuzz_outline.h).
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_env.h"
#include "fuzz_outline.h"
#include "toolkit2d/tk2danim.h"

namespace {

using fuzztk2d::Anim;

// Where going to `time` from entry `prev` at `current` ends: the entry
// passed last and the time, stepping while the next entry's time is at or
// before it or the previous one's after it (times clamped to 0 and the
// last entry's).
void timeModel(const Anim& a, int32_t last, float time, int32_t& prev, float& current) {
    if (time == current) return;
    const int32_t n = int32_t(a.entries.size());
    const int direction = time > current ? 1 : -1;
    if (time < 0.0f) {
        time = 0.0f;
    } else if (last >= 0 && time > a.entries[size_t(last)].first) {
        time = a.entries[size_t(last)].first;
    }
    for (;;) {
        const int32_t next = prev + 1 < n ? prev + 1 : -1;
        const bool forward = next >= 0 && a.entries[size_t(next)].first <= time;
        const bool back = prev >= 0 && a.entries[size_t(prev)].first > time;
        if (!forward && !back) break;
        if (direction > 0 ? next < 0 : prev < 0) break;
        prev += direction;
    }
    current = time;
}

std::vector<Tk2dObject> snapshot(Tk2dAnimProps* props) {
    std::vector<Tk2dObject> objects;
    const RkInt32 n = props->directory ? rk::_rkSListGetNumEntries(props->directory) : 0;
    for (RkInt32 i = 0; i < n; ++i) objects.push_back(**static_cast<Tk2dObject**>(rk::_rkSListGetEntry(props->directory, i)));
    return objects;
}

// The order the properties' scene draws its direct children in, as its
// depth list holds it: their directory positions and the keys.
struct DrawOrder {
    std::vector<int32_t> order, keys;
};

DrawOrder drawOrder(Tk2dAnimProps* props) {
    DrawOrder d;
    const Tk2dSceneData& scene = props->scene->data.scene;
    const RkInt32 n = scene.depthList ? rk::_rkSListGetNumEntries(scene.depthList) : 0;
    const RkInt32 objects = props->directory ? rk::_rkSListGetNumEntries(props->directory) : 0;
    for (RkInt32 k = 0; k < n; ++k) {
        const auto* e = static_cast<const Tk2dSceneDepthEntry*>(rk::_rkSListGetEntry(scene.depthList, k));
        RkInt32 i = 0;
        while (i < objects && *static_cast<Tk2dObject**>(rk::_rkSListGetEntry(props->directory, i)) != e->child) ++i;
        if (i == objects) fuzzenv::fail("the depth list's entry %d is no child of the scene", int(k));
        d.order.push_back(i);
        d.keys.push_back(e->key);
    }
    return d;
}

// Draws the properties' scene and checks its drawing order: a visible
// scene waiting for a sort sorts its list (keys from the children's depths
// now, entries i < j exchanged whenever key j < key i); else the list
// stays as it was, its keys too.
void drawAndCheckOrder(const std::string& where, Tk2dAnimProps* props, fuzztk2d::Played& played, DrawOrder& want) {
    const bool visible = (props->scene->flags & 4) != 0;
    fuzzenv::drawOnce([&] { Tk2dSceneRender(props->scene); });
    if (visible && played.depthDirty) {
        for (size_t k = 0; k < want.order.size(); ++k) want.keys[k] = played.objects[size_t(want.order[k])].objectDepth;
        for (size_t i = 0; i + 1 < want.order.size(); ++i) {
            for (size_t j = i + 1; j < want.order.size(); ++j) {
                if (want.keys[j] < want.keys[i]) std::swap(want.keys[i], want.keys[j]), std::swap(want.order[i], want.order[j]);
            }
        }
        played.depthDirty = false;
    }
    const DrawOrder got = drawOrder(props);
    fuzzstream::expectInt(where + " and drawn", "the depth list's length", int64_t(got.order.size()), int64_t(want.order.size()));
    for (size_t k = 0; k < want.order.size(); ++k) {
        if (got.order[k] != want.order[k] || got.keys[k] != want.keys[k])
            fuzzenv::fail("%s and drawn: draws object %d (key %d) %zuth, the depths give object %d (key %d)", where.c_str(),
                          got.order[k], got.keys[k], k, want.order[k], want.keys[k]);
    }
    fuzzstream::expectInt(where + " and drawn", "depth dirty", props->scene->data.scene.depthDirty, played.depthDirty);
}

// After a time update: the objects, the updates and the scene's mark.
void checkWritten(const std::string& where, Tk2dAnimProps* props, fuzztk2d::Played& played,
                  const std::vector<Tk2dObject>& before) {
    played.write();
    fuzztk2d::checkPlayed(where, props, played, before);
    fuzztk2d::checkUpdates(where, props, played);
    fuzzstream::expectInt(where, "the scene's depth dirty", props->scene->data.scene.depthDirty != 0, played.depthDirty);
}

void play(Tk2dAnim* anim, Tk2dAnimProps* props, const Anim& want, const char* stage) {
    // What an earlier animation of these properties left pending goes.
    const RkInt32 updates = props->updates ? rk::_rkSListGetNumEntries(props->updates) : 0;
    for (RkInt32 i = 0; i < updates; ++i)
        Tk2dAnimObjectUpdateClear(static_cast<Tk2dAnimObjectUpdate*>(rk::_rkSListGetEntry(props->updates, i)));
    const std::vector<Tk2dObject> before = snapshot(props);
    fuzztk2d::Played played;
    played.objects.resize(before.size());
    for (size_t i = 0; i < before.size(); ++i) played.objects[i].objectDepth = before[i].depth;
    // The drawing order as it stands, and whether it waits for a sort.
    DrawOrder order = drawOrder(props);
    played.depthDirty = props->scene->data.scene.depthDirty != 0;
    const int32_t n = int32_t(want.entries.size());
    Tk2dAnimReset(anim, props);
    fuzztk2d::checkAnim("the animation reset", anim, want, -1, n ? 0 : -1, 0.0f, n - 1);
    if (n) {
        // The reset passed the first list: a time update writes it.
        played.pass(want.entries[0].second);
        if (!Tk2dAnimTimeUpdate(anim, props)) fuzzenv::fail("the animation reset: its time update failed");
        checkWritten("the animation reset", props, played, before);
        drawAndCheckOrder("the animation reset", props, played, order);
    }
    for (int32_t k = 0; k < n; ++k) {
        Tk2dAnimAddDeltaFrameIndex(anim, props, 1);
        const std::string where = "the animation stepped to entry " + std::to_string(k);
        fuzztk2d::checkAnim(where, anim, want, k, k + 1 < n ? k + 1 : -1, want.entries[size_t(k)].first, n - 1);
        played.pass(want.entries[size_t(k)].second);
        if (!Tk2dAnimTimeUpdate(anim, props)) fuzzenv::fail("%s: its time update failed", where.c_str());
        checkWritten(where, props, played, before);
        // Drawn after the first step, then while the order waits for a sort
        // (at most eight times, and at the end, for speed): the marks of
        // steps not drawn are sorted at the next draw.
        if (k == 0 || (played.depthDirty && (k < 8 || k == n - 1))) drawAndCheckOrder(where, props, played, order);
    }
    if (n) {
        // From the end back to the first entry: a reset and one step.
        Tk2dAnimGotoKeyFrameListByIndex(anim, props, 0);
        fuzztk2d::checkAnim("the animation sent to entry 0", anim, want, 0, n > 1 ? 1 : -1, want.entries[0].first, n - 1);
        for (float time : {0.5f, 0.25f, 2.0f, -1.0f}) {
            int32_t prev = anim->prev;
            float current = anim->currentTime;
            timeModel(want, anim->last, time, prev, current);
            Tk2dAnimGotoKeyFrameListByTime(anim, props, time);
            const std::string where = "the animation sent to time " + fuzzstream::number(time);
            fuzzstream::expectInt(where, "the previous entry", anim->prev, prev);
            fuzzstream::expectReal(where, "the current time", anim->currentTime, current);
        }
    }
    fuzzenv::reached(stage);
    Tk2dAnimDestroy(anim, props);
}

// A scene of three empty child scenes, for animations before any scene.
Tk2dAnimProps* fixedProps() {
    static Tk2dAnimProps* props = [] {
        Tk2dObject* scene = Tk2dSceneCreate();
        for (int i = 0; i < 3; ++i) Tk2dSceneUnlock(Tk2dSceneGetNewChildScene(scene));
        return Tk2dAnimPropsCreate(Tk2dSceneUnlock(scene));
    }();
    return props;
}

void dropProps(Tk2dAnimProps* props) {
    if (!props) return;
    Tk2dObject* scene = props->scene;
    Tk2dAnimPropsDestroy(props);
    Tk2dSceneDestroy(scene);
}

template <typename T, typename R>
bool whole(T* got, const char* what, R read) {
    const bool is = read();
    if (is != (got != nullptr)) fuzzenv::fail("%s %s", what, got ? "read from bytes of no whole record" : "not read from a whole record");
    return is;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    fixedProps();
    RkTexDictionarySetCurrent(nullptr);
    RkImageSetPath("");
    fuzzstream::Stream model{data, size};
    fuzzenv::readMemory(data, size, [&](RkStream* s) {
        if (!s) return 0;
        Tk2dAnimProps* props = nullptr;
        RkChunkHeaderInfo info;
        for (int chunks = 0; chunks < 8 && RkStreamReadChunkHeaderInfo(s, &info); ++chunks) {
            fuzzstream::Header header;
            fuzzstream::header(model, header);
            Tk2dAnimProps* moved = props ? props : fixedProps();
            const RkUInt32 at = RkStreamTell(s);
            if (info.type == tk2dSCENECHUNK) {
                std::vector<std::string> sent;
                Tk2dObject* scene;
                {
                    fuzzoutline::Messages kept;
                    scene = Tk2dSceneStreamRead(s);
                    sent = kept.sent;
                }
                fuzztk2d::Scene want;
                std::map<int32_t, Tk2dShapeRep*> reps;
                const bool read = whole(scene, "a scene", [&] { return fuzztk2d::scene(model, want, fuzzenv::env()); });
                if (read) reps = fuzztk2d::checkScene("the scene", scene, want);
                fuzzoutline::sayReached(fuzzoutline::checkMessages("the scene", sent, want.pool, reps));
                if (read) {
                    auto write = [&](RkStream* out) { return Tk2dSceneStreamWrite(scene, out) != nullptr; };
                    auto check = [&](std::string_view bytes) {
                        fuzzstream::Stream back = fuzzenv::modelStream(bytes);
                        fuzztk2d::Scene again;
                        if (!fuzztk2d::scene(back, again, fuzzenv::env())) fuzzenv::fail("a scene written back is no whole scene");
                        fuzztk2d::checkScene("the scene written back", scene, again);
                    };
                    if (fuzzenv::writtenBack("a scene", write, rkCHUNKHEADERSIZE, fuzzenv::readFrom(data, s, at), check))
                        fuzzenv::reached("a scene read as it stands");
                    dropProps(props);
                    props = Tk2dAnimPropsCreate(scene);
                    if (!props) Tk2dSceneDestroy(scene);
                }
            } else if (info.type == tk2dANIMCHUNK) {
                Tk2dAnim* anim = Tk2dAnimStreamRead(s, moved);
                Anim want;
                if (whole(anim, "an animation", [&] { return fuzztk2d::anim(model, want); })) {
                    const int32_t first = want.entries.empty() ? -1 : 0;
                    fuzztk2d::checkAnim("the animation", anim, want, -1, first, 0.0f, want.last());
                    auto write = [&](RkStream* out) { return Tk2dAnimStreamWrite(anim, out, moved) != nullptr; };
                    auto check = [&](std::string_view bytes) {
                        fuzzstream::Stream back = fuzzenv::modelStream(bytes);
                        Anim again;
                        if (!fuzztk2d::anim(back, again)) fuzzenv::fail("an animation written back is no whole record");
                        fuzztk2d::checkAnim("the animation written back", anim, again, -1, first, 0.0f, again.last());
                    };
                    if (fuzzenv::writtenBack("an animation", write, rkCHUNKHEADERSIZE, fuzzenv::readFrom(data, s, at), check))
                        fuzzenv::reached("an animation read as it stands");
                    play(anim, moved, want, "an animation read");
                }
            } else if (info.type == tk2dKEYFRAMELISTCHUNK) {
                Tk2dKeyFrameList* list = Tk2dKeyFrameListStreamRead(s);
                fuzztk2d::KeyFrameList want;
                if (whole(list, "a key-frame list", [&] { return fuzztk2d::keyFrameList(model, want); })) {
                    fuzztk2d::checkPacked("the key-frame list", list, want);
                    auto write = [&](RkStream* out) { return Tk2dKeyFrameListStreamWrite(list, out) != nullptr; };
                    auto check = [&](std::string_view bytes) {
                        fuzzstream::Stream back = fuzzenv::modelStream(bytes);
                        fuzztk2d::KeyFrameList again;
                        if (!fuzztk2d::keyFrameList(back, again)) fuzzenv::fail("a key-frame list written back is no whole record");
                        fuzztk2d::checkPacked("the key-frame list written back", list, again);
                    };
                    if (fuzzenv::writtenBack("a key-frame list", write, rkCHUNKHEADERSIZE, fuzzenv::readFrom(data, s, at), check))
                        fuzzenv::reached("a key-frame list read as it stands");
                    Anim one;
                    one.entries.emplace_back(0.0f, want);
                    Tk2dAnim* anim = Tk2dAnimCreate();
                    if (anim && Tk2dAnimAddKeyFrameList(anim, list, 0.0f)) {
                        play(anim, moved, one, "a key-frame list read");
                    } else {
                        Tk2dKeyFrameListDestroy(list);
                        if (anim) Tk2dAnimDestroy(anim, moved);
                    }
                }
            } else {
                const bool skipped = RkStreamSkip(s, info.length) != nullptr;
                model.skip(header.length);
                if (!skipped) break;
            }
            if (RkStreamTell(s) != model.at)
                fuzzenv::fail("a chunk of type 0x%x read to byte %u, its bytes end at %zu", info.type, RkStreamTell(s), model.at);
        }
        dropProps(props);
        return 0;
    });
    return 0;
}
