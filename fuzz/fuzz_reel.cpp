// Reel files: read a reel from a stream (after its chunk header), then step
// its animations and messages for a few frames and draw it. The reel is
// checked against a model of its layout read here apart from the reader:
// a header word, the bounding box, the labels (a name length counting the
// name's zero byte, the name, kind, value), the scene section (a size, and
// when positive a scene chunk, fuzz_tk2d.h), the buttons (count, a word,
// action slots per button up to 32, then each button's label, object,
// flags and actions), the message lists, the messages (type 0 to 16 and
// three words), and the anim nodes (cels of a label, a number, button
// indices and actions; parent; object; an animation chunk's header and
// payload). A node past the first names a scene inside its parent's (a
// parent before it, the child at its object index, both scenes). After the
// read each node stands on its first entry with its first list pending,
// nested scenes are hidden and the up image of each active button of a
// node's cels shows, its down and over images hidden; the reader stands
// where the reel ends. What the writer writes of the reel, read by the
// model, says the same. The messages the reader sends name the filled
// outlines of the scene's reps that do not fill as they say
// (fuzz_outline.h). Drawn as read, the draw is checked against the
// model (fuzz_draw.h: which objects draw, in which order, with which
// matrices). An input reaches its end when the drawing, after a few
// frames played, changed a pixel.
#include <array>
#include <vector>

#include "fuzz_draw.h"
#include "fuzz_env.h"
#include "fuzz_outline.h"
#include "toolkit2d/tk2dreel.h"

namespace {

using fuzzstream::expectInt;
using fuzzstream::expectReal;
using fuzzstream::Stream;
using fuzzstream::Where;
using fuzzstream::wrong;
using fuzztk2d::Object;

struct Reel {
    struct Label {
        bool named = false;
        std::string name;  // to its first zero byte
        int32_t kind = 0, value = 0;
    };
    struct Button {
        int32_t label = -1, object = -1, flags = 0;
        int32_t actions[32];
    };
    struct Cel {
        int32_t label = 0, number = 0, actions = 0;
        std::vector<int32_t> buttons;
    };
    struct Node {
        std::vector<Cel> cels;
        int32_t parent = -1, object = -1;
        fuzztk2d::Anim anim;
    };
    float bbox[4] = {};
    std::vector<Label> labels;
    bool hasScene = false;
    fuzztk2d::Scene scene;
    std::vector<Button> buttons;
    std::vector<int32_t> lists;
    std::vector<std::array<int32_t, 4>> messages;
    std::vector<Node> nodes;

    // The scene of node i: the reel's for i below 1, else the child scene at
    // the node's object index of its parent's scene; none where the chain breaks.
    Object* sceneOf(int32_t i) {
        if (i < 1) return hasScene ? &scene.root : nullptr;
        const Node& n = nodes[size_t(i)];
        if (n.parent >= i) return nullptr;
        Object* parent = sceneOf(n.parent);
        if (!parent || parent->base.kind != 1 || n.object < 0 || size_t(n.object) >= parent->children.size()) return nullptr;
        Object* child = &parent->children[size_t(n.object)];
        return child->base.kind == 1 ? child : nullptr;
    }
};

bool readReel(Stream& s, Reel& r, const fuzztk2d::Env& env) {
    int32_t header, count;
    if (!s.i32(header) || !s.reals(r.bbox, 4) || !s.i32(count)) return false;
    for (int32_t i = 0; i < count; ++i) {
        Reel::Label l;
        int32_t length;
        if (!s.i32(length)) return false;
        if (length > 0) {
            if (size_t(length) > s.left()) return s.skip(s.left()) && false;
            std::string name(size_t(length), '\0');
            if (!s.read(name.data(), name.size())) return false;
            l.named = true;
            l.name = name.c_str();
        }
        if (!s.i32(l.kind) || !s.i32(l.value)) return false;
        r.labels.push_back(l);
    }
    int32_t sceneSize;
    if (!s.i32(sceneSize)) return false;
    if (sceneSize > 0) {
        if (!fuzzstream::find(s, 0x1A5) || !fuzztk2d::scene(s, r.scene, env)) return false;
        r.hasScene = true;
    }
    int32_t head[3];
    if (!s.i32s(head, 3) || head[2] < 0 || head[2] > 32) return false;
    for (int32_t i = 0; i < head[0]; ++i) {
        Reel::Button b;
        int32_t words[3];
        if (!s.i32s(words, 3)) return false;
        b.label = words[0];
        b.object = words[1];
        b.flags = words[2];
        std::fill(b.actions, b.actions + 32, -1);
        if (head[2] > 0 && !s.i32s(b.actions, size_t(head[2]))) return false;
        r.buttons.push_back(b);
    }
    if (!s.i32(count)) return false;
    for (int32_t i = 0; i < count; ++i) {
        int32_t start;
        if (!s.i32(start)) return false;
        r.lists.push_back(start);
    }
    if (!s.i32(count)) return false;
    for (int32_t i = 0; i < count; ++i) {
        std::array<int32_t, 4> m;
        if (!s.i32s(m.data(), 4) || m[0] < 0 || m[0] > 16) return false;
        r.messages.push_back(m);
    }
    if (!s.i32(count)) return false;
    for (int32_t i = 0; i < count; ++i) {
        r.nodes.emplace_back();
        Reel::Node& n = r.nodes.back();
        int32_t cels;
        if (!s.i32(cels)) return false;
        for (int32_t c = 0; c < cels; ++c) {
            Reel::Cel cel;
            int32_t words[3];
            if (!s.i32s(words, 3)) return false;
            cel.label = words[0];
            cel.number = words[1];
            for (int32_t b = 0; b < words[2]; ++b) {
                int32_t button;
                if (!s.i32(button)) return false;
                cel.buttons.push_back(button);
            }
            if (!s.i32(cel.actions)) return false;
            n.cels.push_back(cel);
        }
        fuzzstream::Header anim;
        if (!s.i32(n.parent) || !s.i32(n.object) || !fuzzstream::header(s, anim)) return false;
        if (i >= 1 && !r.sceneOf(i)) return false;
        if (!fuzztk2d::anim(s, n.anim)) return false;
    }
    return true;
}

// What the reader's first frames leave visible: nested node scenes hidden,
// each active button's up image shown and its down and over images hidden.
void firstFrames(Reel& r) {
    for (size_t i = 0; i < r.nodes.size(); ++i) {
        Object* scene = r.sceneOf(int32_t(i));
        if (!scene) continue;
        if (i >= 1) scene->visible = false;
        for (const Reel::Cel& cel : r.nodes[i].cels) {
            for (int32_t index : cel.buttons) {
                if (index < 0 || size_t(index) >= r.buttons.size()) continue;
                const Reel::Button& b = r.buttons[size_t(index)];
                if (!(b.flags & 1) || scene->base.kind != 1 || b.object < 0 || size_t(b.object) >= scene->children.size())
                    continue;
                Object& button = scene->children[size_t(b.object)];
                if (button.base.kind != 1) continue;
                size_t image = 1;
                const int32_t has[3] = {2, 4, 8};
                for (int k = 0; k < 3; ++k) {
                    if (!(b.flags & has[k])) continue;
                    if (image < button.children.size()) button.children[image].visible = k == 0;
                    ++image;
                }
            }
        }
    }
}

template <typename T>
T* entry(rk::_rkSList* list, int32_t i) {
    return static_cast<T*>(rk::_rkSListGetEntry(list, i));
}

int32_t count(rk::_rkSList* list) { return list ? rk::_rkSListGetNumEntries(list) : 0; }

// The pending updates of a node on its first entry: the first list's values
// (passed at the reset and at the step), bound to the directory's objects.
void checkPending(const Where& where, Tk2dAnimProps* props, const fuzztk2d::Anim& anim) {
    fuzztk2d::Played pending;
    pending.objects.resize(size_t(count(props->directory)));
    if (!anim.entries.empty()) pending.pass(anim.entries[0].second);
    for (size_t i = 0; i < pending.objects.size(); ++i) {
        const Tk2dAnimObjectUpdate* u = entry<Tk2dAnimObjectUpdate>(props->updates, int32_t(i));
        const fuzztk2d::Played::State& p = pending.objects[i];
        const Where at = where + " update " + std::to_string(i);
        if (u->object != *entry<Tk2dObject*>(props->directory, int32_t(i))) wrong(at, "not bound to its directory's object");
        expectInt(at, "the matrix set word", u->matrixSet, p.matrix);
        expectInt(at, "the colour offset set word", u->colorOffsSet, p.offset);
        expectInt(at, "the colour multiplier set word", u->colorMultSet, p.mult);
        expectInt(at, "the show set word", u->showSet, p.show);
        expectInt(at, "the morph set word", u->morphSet, p.morph);
        expectInt(at, "pending", u->pending, p.matrix || p.offset || p.mult || p.show || p.morph);
        if (p.morph) {
            auto object = [&](int32_t index) {
                return index >= 0 && index < count(props->directory) ? *entry<Tk2dObject*>(props->directory, index) : nullptr;
            };
            if (u->morphSource != object(p.morphs[0]) || u->morphTarget != object(p.morphs[1]))
                wrong(at, "the morph's objects are not those at its source and target positions");
            expectInt(at, "the morph's third word", u->morphExtra[0], p.morphs[2]);
            expectInt(at, "the morph's fourth word", u->morphExtra[1], p.morphs[3]);
        }
        if (p.matrix) fuzzstream::checkMatrix(at + "'s matrix", u->matrix, p.m);
        for (int c = 0; c < 4; ++c) {
            if (p.offset) expectReal(at, "a colour offset channel", (&u->colorOffs.red)[c], p.off[c]);
            if (p.mult) expectReal(at, "a colour multiplier channel", (&u->colorMult.red)[c], p.mul[c]);
        }
        if (p.show) {
            expectInt(at, "visible", u->show.visible, p.visible);
            expectInt(at, "the depth", u->show.depth, p.depth);
        }
    }
}

// Returns the reps the scene's shapes keep, by pool index.
std::map<int32_t, Tk2dShapeRep*> check(const char* where, Tk2dReel* got, const Reel& want) {
    static const char* const kBox[4] = {"the box's x", "the box's y", "the box's width", "the box's height"};
    for (int i = 0; i < 4; ++i) expectReal(where, kBox[i], got->bbox[i], want.bbox[i]);
    expectInt(where, "the number of labels", Tk2dReelGetStringLabelCount(got), int32_t(want.labels.size()));
    for (size_t i = 0; i < want.labels.size(); ++i) {
        const Where at = where + std::string(" label ") + std::to_string(i);
        const Tk2dStringLabel* l = Tk2dReelGetStringLabelByIndex(got, int32_t(i));
        expectInt(at, "the kind", l->kind, want.labels[i].kind);
        expectInt(at, "the value", l->value, want.labels[i].value);
        const RkChar* name = Tk2dReelGetStringLabelName(got, l);
        if (want.labels[i].named != (name != nullptr)) wrong(at, name ? "a name, none is stored" : "no name, one is stored");
        if (name) fuzzstream::expectString(at, "the name", name, want.labels[i].name);
    }
    if (want.hasScene != (got->scene != nullptr)) wrong(where, got->scene ? "a scene, none is stored" : "no scene");
    std::map<int32_t, Tk2dShapeRep*> reps;
    if (got->scene) reps = fuzztk2d::checkScene(std::string(where) + " scene", got->scene, want.scene);
    expectInt(where, "the number of buttons", Tk2dReelGetButtonCount(got), int32_t(want.buttons.size()));
    for (size_t i = 0; i < want.buttons.size(); ++i) {
        const Where at = where + std::string(" button ") + std::to_string(i);
        const Tk2dButton* b = Tk2dReelGetButtonByIndex(got, int32_t(i));
        const Reel::Button& w = want.buttons[i];
        expectInt(at, "the label", b->label, w.label);
        expectInt(at, "the object", b->object, w.object);
        expectInt(at, "the flags", b->flags, w.flags);
        expectInt(at, "the state", b->state, 0);
        for (int k = 0; k < 32; ++k) expectInt(at, ("action slot " + std::to_string(k)).c_str(), b->actions[k], w.actions[k]);
    }
    expectInt(where, "the number of message lists", Tk2dReelGetMessageListCount(got), int32_t(want.lists.size()));
    for (size_t i = 0; i < want.lists.size(); ++i)
        expectInt(where, ("message list " + std::to_string(i) + "'s start").c_str(),
                  Tk2dReelGetMessageListStart(got, int32_t(i)), want.lists[i]);
    expectInt(where, "the number of messages", Tk2dReelGetMessageCount(got), int32_t(want.messages.size()));
    static const char* const kMessage[4] = {"the type", "the index", "the first parameter", "the second parameter"};
    for (size_t i = 0; i < want.messages.size(); ++i) {
        const Tk2dMessage* m = Tk2dReelGetMessageByIndex(got, int32_t(i));
        const int32_t words[4] = {m->type, m->index, m->param1, m->param2};
        for (int k = 0; k < 4; ++k)
            expectInt(where + std::string(" message ") + std::to_string(i), kMessage[k], words[k], want.messages[i][size_t(k)]);
    }
    expectInt(where, "the number of anim nodes", Tk2dReelGetAnimationCount(got), int32_t(want.nodes.size()));
    for (size_t i = 0; i < want.nodes.size(); ++i) {
        const Where at = where + std::string(" node ") + std::to_string(i);
        Tk2dAnimNode* node = tk2d::_tk2dReelGetNode(got, int32_t(i));
        const Reel::Node& w = want.nodes[i];
        expectInt(at, "the parent", node->parent, w.parent);
        expectInt(at, "the object", node->object, w.object);
        expectInt(at, "the flags", node->flags, 2);
        expectInt(at, "the number of cels", Tk2dCelListGetCelCount(node->cels), int32_t(w.cels.size()));
        for (size_t c = 0; c < w.cels.size(); ++c) {
            const Where cat = at + " cel " + std::to_string(c);
            const Tk2dCel* cel = Tk2dCelListGetCel(node->cels, int32_t(c));
            expectInt(cat, "the label", cel->label, w.cels[c].label);
            expectInt(cat, "the number", cel->number, w.cels[c].number);
            expectInt(cat, "the actions", cel->actions, w.cels[c].actions);
            expectInt(cat, "the number of buttons", tk2d::_tk2dCelGetButtonCount(cel), int32_t(w.cels[c].buttons.size()));
            for (size_t b = 0; b < w.cels[c].buttons.size(); ++b)
                expectInt(cat, ("button " + std::to_string(b)).c_str(), tk2d::_tk2dCelGetButton(cel, int32_t(b)),
                          w.cels[c].buttons[b]);
        }
        // On the first entry, the first list passed.
        const int32_t n = int32_t(w.anim.entries.size());
        fuzztk2d::checkAnim(at + "'s animation", &node->anim, w.anim, n ? 0 : -1, n > 1 ? 1 : -1,
                            n ? w.anim.entries[0].first : 0.0f, n - 1);
        if (node->props.scene != Tk2dReelGetAnimSceneByIndex(got, int32_t(i))) wrong(at, "its properties are not of its scene");
        checkPending(at + "'s properties", &node->props, w.anim);
    }
    return reps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    RkTexDictionarySetCurrent(nullptr);
    RkImageSetPath("");
    // A reel file: its chunk header, then the reel.
    bool asItStands = false;
    Reel want;
    Tk2dReel* reel = fuzzenv::readMemory(data, size, [&](RkStream* s) -> Tk2dReel* {
        RkChunkHeaderInfo info;
        if (!s || !RkStreamReadChunkHeaderInfo(s, &info) || info.type != tk2dREELCHUNK) return nullptr;
        const RkUInt32 at = RkStreamTell(s);
        std::vector<std::string> sent;
        Tk2dReel* read;
        {
            fuzzoutline::Messages kept;
            read = Tk2dReelStreamRead(nullptr, s);
            sent = kept.sent;
        }
        Stream model{data + at, size - at};
        const bool whole = readReel(model, want, fuzzenv::env());
        if (whole != (read != nullptr)) fuzzenv::fail("a reel %s", read ? "read from bytes of no whole reel" : "not read from a whole reel");
        if (RkStreamTell(s) != at + model.at)
            fuzzenv::fail("the reel's reader stands at byte %u, its bytes end at %zu", RkStreamTell(s), at + model.at);
        std::map<int32_t, Tk2dShapeRep*> reps;
        if (read) {
            firstFrames(want);
            reps = check("the reel", read, want);
        }
        fuzzoutline::sayReached(fuzzoutline::checkMessages("the reel's scene", sent, want.scene.pool, reps));
        if (!read) return nullptr;
        auto write = [&](RkStream* out) { return Tk2dReelStreamWrite(read, out) != nullptr; };
        auto written = [&](std::string_view bytes) {
            Stream back = fuzzenv::modelStream(bytes);
            Reel again;
            if (!readReel(back, again, fuzzenv::env())) fuzzenv::fail("a reel written back is no whole reel");
            firstFrames(again);
            check("the reel written back", read, again);
        };
        asItStands = fuzzenv::writtenBack("a reel", write, rkCHUNKHEADERSIZE, fuzzenv::readFrom(data, s, at), written);
        return read;
    });
    if (!reel) return 0;
    if (asItStands) fuzzenv::reached("a reel read as it stands");
    // Drawn as read: nested node scenes hidden, the buttons' up images shown.
    if (want.hasScene) fuzzdraw::checkDraw("the reel drawn as read", reel->scene, want.scene.root, [&] { Tk2dReelRender(reel); });
    bool drawn = fuzzenv::drawOnce([&] {
        for (int frame = 0; frame < 4; ++frame) {
            Tk2dReelAddDeltaTime(reel, 1.0f / 60.0f);
            Tk2dReelUpdateAnimations(reel);
            Tk2dReelProcessMessages(reel);
        }
        Tk2dReelRender(reel);
    });
    if (drawn) fuzzenv::reached("a reel drawn");
    Tk2dReelDestroy(reel);
    return 0;
}
