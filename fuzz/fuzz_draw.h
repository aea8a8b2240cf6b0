// What drawing a toolkit scene must do, worked out here from the model of
// the scene's record (fuzz_tk2d.h) and compared with a recording of the
// draw: the kit's render of each shape's atomic (its render callback
// replaced by a recorder for the draw) and the font's show of each object
// string (its show operation replaced likewise).
//
// The model: a scene draws, when it is visible, its children in the order
// of their depths as read (fuzztk2d::depthOrder); a visible shape draws
// its atomic, a visible object string with a font, a brush and a text
// shows it, a visible pick region only takes its transformation; each
// object drawn pushes one level on the transform stack, which has 32, so
// an object at the 32nd level of nesting draws nothing. An object's LTM
// is its MTM times its parent's LTM (the stack's identity above the top
// scene; the kit's rows right, up, at, position act on row vectors), the
// matrix a shape's atomic is drawn with that times the device's and the
// camera's (the drawing matrix with the identity on the stack). After the
// draw, every object drawn holds its LTM with its MTM-changed flag
// cleared, a pick region the inverse of it; the others are as read.
//
// The MTMs are the ones read (checked against their records before), the
// products worked out in double and rounded to single at each level as
// the objects keep them: an element is compared within 1e-5 of the size
// of the terms that make it, and a subtree whose matrix does not fit
// single precision is drawn with matrices unchecked.
#pragma once

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "fuzz_env.h"
#include "fuzz_tk2d.h"
#include "toolkit2d/tk2dglobals.h"

namespace fuzzdraw {

using fuzzstream::Where;
using fuzzstream::wrong;

constexpr int kStackLevels = 32;

// A matrix as the model works it out: the twelve reals (right, up, at,
// position), the sizes of the terms each is made of, whether it is known.
struct Matrix {
    double v[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    double size[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    bool known = true;
};

inline void reals(const RkMatrix& m, double* out) {
    const RkV3d* rows[4] = {&m.right, &m.up, &m.at, &m.pos};
    for (int r = 0; r < 4; ++r) out[3 * r] = rows[r]->x, out[3 * r + 1] = rows[r]->y, out[3 * r + 2] = rows[r]->z;
}

// A matrix of the kit as the model takes it: each element its own size.
inline Matrix of(const RkMatrix& m) {
    Matrix out;
    reals(m, out.v);
    for (int i = 0; i < 12; ++i) out.size[i] = std::fabs(out.v[i]);
    return out;
}

// a times b: a acts first (row vectors). Each element is kept as the kit
// keeps it, in single precision: one that does not fit makes the product
// unknown.
inline Matrix product(const Matrix& a, const Matrix& b) {
    Matrix out;
    out.known = a.known && b.known;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c) {
            double v = r == 3 ? b.v[9 + c] : 0, size = r == 3 ? b.size[9 + c] : 0;
            for (int k = 0; k < 3; ++k) {
                v += a.v[3 * r + k] * b.v[3 * k + c];
                size += a.size[3 * r + k] * b.size[3 * k + c];
            }
            const float kept = float(v);
            if (!std::isfinite(kept) || !std::isfinite(size) || size > 1e37) out.known = false;
            out.v[3 * r + c] = kept;
            out.size[3 * r + c] = size;
        }
    }
    return out;
}

inline void expectMatrix(const Where& where, const char* what, const RkMatrix& got, const Matrix& want) {
    if (!want.known) return;
    double g[12];
    reals(got, g);
    static const char* const kRows[4] = {"right", "up", "at", "position"};
    for (int i = 0; i < 12; ++i) {
        if (!(std::fabs(g[i] - want.v[i]) <= 1e-5 * want.size[i] + 1e-37))
            wrong(where, std::string(what) + "'s " + kRows[i / 3] + " " + "xyz"[i % 3] + " is " + fuzzstream::number(g[i]) +
                             ", the model gives " + fuzzstream::number(want.v[i]));
    }
}

// The draw of one scene worked out from its model: the objects drawn
// with their LTMs, and the draws in order.
struct Model {
    std::map<const Tk2dObject*, Matrix> drawn;
    std::vector<const Tk2dObject*> draws;

    void object(Tk2dObject* got, const fuzztk2d::Object& want, const Matrix& parent, int top) {
        if (!want.visible) return;
        const bool shows = want.base.kind == 2 ? got->data.shape.atomic != nullptr
                           : want.base.kind == 4
                               ? !(got->flags & tk2dOBJECTFLAGNOFONT) && got->data.string.font &&
                                     got->data.string.font->font && got->data.string.brush && got->data.string.text
                               : false;
        // A string without a font, brush or text pushes nothing.
        if (want.base.kind == 4 && !shows) return;
        if (top >= kStackLevels - 1) return;  // the push fails: nothing drawn
        const Matrix& ltm = drawn[got] = product(of(got->mtm), parent);
        if (shows) draws.push_back(got);
        if (want.base.kind != 1) return;
        auto* records = static_cast<Tk2dObject*>(rk::_rkSListGetArray(got->data.scene.children));
        for (size_t i : fuzztk2d::depthOrder(want.children)) object(&records[i], want.children[i], ltm, top + 1);
    }
};

// ---------------------------------------------------------------- recording

struct Event {
    const Tk2dObject* object;
    RkMatrix ltm;   // the object's LTM (a shape's), or the stack's top (a string's)
    RkMatrix draw;  // a shape's atomic's frame: the drawing matrix
};

struct Recording {
    std::vector<Event> events;
    std::map<const RkAtomic*, const Tk2dObject*> shapes;
    std::map<const Tk2dBrush*, const Tk2dObject*> strings;
    std::map<Tk2dFont*, Tk2dFontShowCallBack> shows;
    std::map<RkAtomic*, RkAtomicCallBackRender> renders;
    bool unknown = false;  // a draw of an object not recorded for
};

inline Recording& recording() {
    static auto* r = new Recording;
    return *r;
}

inline RkAtomic* recordAtomic(RkAtomic* atomic) {
    Recording& r = recording();
    auto it = r.shapes.find(atomic);
    if (it == r.shapes.end()) {
        r.unknown = true;
    } else {
        Event e{it->second, it->second->ltm, *RkFrameGetLTM(RkAtomicGetFrame(atomic))};
        r.events.push_back(e);
    }
    return r.renders.at(atomic)(atomic);
}

inline Tk2dFont* recordShow(Tk2dFont* font, const RkChar* string, RkReal height, RkV2d* anchor, Tk2dBrush* brush) {
    Recording& r = recording();
    auto it = r.strings.find(brush);
    if (it == r.strings.end()) {
        r.unknown = true;
    } else {
        Event e{it->second, *tk2d::_tk2dCTMGetDirect(), {}};
        r.events.push_back(e);
    }
    return r.shows.at(font)(font, string, height, anchor, brush);
}

// Puts the recorders in place for every object under `object`.
inline void hook(Tk2dObject* object) {
    Recording& r = recording();
    if (object->kind == 2 && object->data.shape.atomic) {
        RkAtomic* atomic = object->data.shape.atomic;
        r.shapes[atomic] = object;
        if (!r.renders.count(atomic)) r.renders[atomic] = RkAtomicGetRenderCallBack(atomic);
        RkAtomicSetRenderCallBack(atomic, recordAtomic);
    } else if (object->kind == 4 && object->data.string.brush) {
        r.strings[object->data.string.brush] = object;
        Tk2dFontDictNode* node = object->data.string.font;
        if (node && node->font && node->font->show != recordShow) {
            r.shows[node->font] = node->font->show;
            node->font->show = recordShow;
        }
    } else if (object->kind == 1) {
        const int32_t n = object->data.scene.childCount;
        auto* records = n ? static_cast<Tk2dObject*>(rk::_rkSListGetArray(object->data.scene.children)) : nullptr;
        for (int32_t i = 0; i < n; ++i) hook(&records[i]);
    }
}

inline void unhook() {
    Recording& r = recording();
    for (auto& [atomic, render] : r.renders) RkAtomicSetRenderCallBack(atomic, render);
    for (auto& [font, show] : r.shows) font->show = show;
    r = Recording{};
}

// ---------------------------------------------------------------- checks

// Every object of the tree after the draw: drawn ones with their LTM and
// the MTM-changed flag cleared (a pick region with its LTM's inverse), the
// others as read.
inline void checkAfter(const Where& where, Tk2dObject* got, const fuzztk2d::Object& want, const Model& model) {
    auto it = model.drawn.find(got);
    if (it == model.drawn.end()) {
        if (!(got->flags & tk2dOBJECTFLAGMTMCHANGED)) wrong(where, "not drawn, and its MTM-changed flag is cleared");
        const fuzzdraw::Matrix identity;
        expectMatrix(where + ", not drawn,", "its LTM", got->ltm, identity);
    } else {
        if (got->flags & tk2dOBJECTFLAGMTMCHANGED) wrong(where, "drawn, and its MTM-changed flag is still set");
        expectMatrix(where + ", drawn,", "its LTM", got->ltm, it->second);
        if (want.base.kind == 3 && it->second.known) {
            // Inverse times LTM is the identity where the LTM is well made.
            double l[12], inv[12];
            reals(got->ltm, l);
            reals(got->data.pick.inverseLTM, inv);
            const double det = l[0] * (l[4] * l[8] - l[5] * l[7]) - l[1] * (l[3] * l[8] - l[5] * l[6]) +
                               l[2] * (l[3] * l[7] - l[4] * l[6]);
            double norm = 0, invNorm = 0;
            for (int i = 0; i < 9; ++i) norm = std::max(norm, std::fabs(l[i])), invNorm = std::max(invNorm, std::fabs(inv[i]));
            if (det != 0 && std::fabs(det) > 1e-3 * norm * norm * norm && norm < 1e6 && norm > 1e-6) {
                for (int r = 0; r < 4; ++r) {
                    for (int c = 0; c < 3; ++c) {
                        double v = r == 3 ? l[9 + c] : 0, size = r == 3 ? std::fabs(l[9 + c]) : 0;
                        for (int k = 0; k < 3; ++k) {
                            v += inv[3 * r + k] * l[3 * k + c];
                            size += std::fabs(inv[3 * r + k] * l[3 * k + c]);
                        }
                        const double want = r < 3 && r == c ? 1 : 0;
                        if (!(std::fabs(v - want) <= 1e-4 * (1 + size)))
                            wrong(where, "its inverse LTM times its LTM is not the identity (" + std::to_string(r) + ", " +
                                             std::to_string(c) + " is " + fuzzstream::number(v) + ")");
                    }
                }
            }
        }
    }
    if (want.base.kind != 1) return;
    auto* records = want.children.empty() ? nullptr : static_cast<Tk2dObject*>(rk::_rkSListGetArray(got->data.scene.children));
    for (size_t i = 0; i < want.children.size(); ++i)
        checkAfter(where + " child " + std::to_string(i), &records[i], want.children[i], model);
}

// Draws the scene `got` (read as `want`, with `draw`) once and checks the
// draw against the model: which objects draw, in which order, with which
// matrices, and what the draw leaves in every object. Whether a pixel
// changed.
template <typename F>
bool checkDraw(const Where& where, Tk2dObject* got, const fuzztk2d::Object& want, F draw) {
    Model model;
    model.object(got, want, Matrix{}, 0);
    // The drawing matrix of the identity on the stack: the device's and
    // the camera's part of every drawing matrix.
    const RkMatrix device = *tk2d::_tk2dCTMGet();
    hook(got);
    const bool changed = fuzzenv::drawOnce(draw);
    Recording r = recording();
    unhook();
    if (r.unknown) wrong(where, "drew an object that is none of its own");
    auto name = [&](const Tk2dObject* o) { return std::string(o->kind == 2 ? "a shape" : "a string"); };
    for (size_t k = 0; k < std::max(r.events.size(), model.draws.size()); ++k) {
        const Where at = where + " draw " + std::to_string(k);
        if (k >= r.events.size()) wrong(at, "missing: the draw ends after " + std::to_string(k) + " objects drawn");
        if (k >= model.draws.size()) wrong(at, name(r.events[k].object) + " drawn after the " + std::to_string(k) + " the model draws");
        if (r.events[k].object != model.draws[k]) wrong(at, name(r.events[k].object) + " drawn in the place of another object");
        const Matrix& ltm = model.drawn.at(model.draws[k]);
        expectMatrix(at, r.events[k].object->kind == 2 ? "the shape's LTM" : "the transform stack's top", r.events[k].ltm, ltm);
        if (r.events[k].object->kind == 2) expectMatrix(at, "the atomic's drawing matrix", r.events[k].draw, product(ltm, of(device)));
    }
    checkAfter(where, got, want, model);
    return changed;
}

}  // namespace fuzzdraw
