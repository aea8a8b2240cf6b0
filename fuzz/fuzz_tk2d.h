// The toolkit's stream records read here apart from the toolkit, from
// their layouts (little-endian, the chunks of fuzz_stream.h), each with a
// check of what the toolkit's reader made of the same bytes:
//   brush (0x1A2): version 1, four shade records of six reals, flags,
//     half-width, has-texture and then a texture chunk; the flat colour is
//     record 0's colour cut to bytes, bit 0 of the flags says whether the
//     colours vary, bit 1 is set by a texture chunk, and a texture whose
//     sides are not powers of two clamps along u and v;
//   path (0x1A1, a chunk per sub-path): version 1, node count, flags (1
//     closed, 2 flat, 4 another sub-path follows as a chunk), inset, the
//     nodes of six words as they stand;
//   object base: three words (the first ignored: kind, depth), colour
//     multiplier and offset, a matrix chunk; flags visible and MTM changed;
//   shape rep: a word, the node count, then per node a tag, and with tag
//     bit 4 the node's flags, a path chunk and a brush chunk;
//   scene (0x1A5): a base, the child count, at the top the rep pool, then
//     each child's base and its kind's data (a scene's count and children,
//     a shape's pool index, a pick region's path chunk, an object
//     string's text, height, font name and brush chunk);
//   key-frame list (0x1B0): version, time, count, then per key frame its
//     flags and object index and the parts the flags name (a matrix chunk,
//     colour offset, colour multiplier, visible and depth, morph); packed
//     into 16-byte headers and blocks, an end record of flags 32;
//   animation (0x1A9 payload): the entry count, then each entry's time and
//     its key-frame list chunk.
// Counts the readers cap: children, reps and rep nodes at 65,536, a text
// at 1 MiB, a font name at 4 KiB.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_stream.h"
#include "toolkit2d/tk2danim.h"
#include "toolkit2d/tk2dbrush.h"
#include "toolkit2d/tk2dfont.h"
#include "toolkit2d/tk2dobject.h"
#include "toolkit2d/tk2dpath.h"

namespace fuzztk2d {

using fuzzstream::expectInt;
using fuzzstream::expectReal;
using fuzzstream::expectString;
using fuzzstream::Stream;
using fuzzstream::Where;
using fuzzstream::wrong;

constexpr int32_t kMostChildren = 0x10000, kMostReps = 0x10000, kMostRepNodes = 0x10000;
constexpr int32_t kLongestText = 0x100000, kLongestFontName = 0x1000;

// What the environment says of a font name: whether it can say, whether
// the font is found, whether it is a unicode font.
struct Font {
    bool known = false, found = false, unicode = false;
};
using Fonts = std::function<Font(const std::string& name)>;

// What a read needs of the environment.
struct Env {
    fuzzstream::Pictures pictures;
    Fonts fonts;
};

// ---------------------------------------------------------------- brushes

struct Brush {
    float shade[24] = {};
    uint32_t flags = 0;
    float halfWidth = 0;
    int32_t hasTexture = 0;
    bool textureWhole = false;  // the texture chunk was found and read whole
    fuzzstream::Texture texture;
};

inline bool brush(Stream& s, Brush& b, const Env& env) {
    int32_t version, tail[3];
    if (!s.i32(version) || !s.reals(b.shade, 24) || !s.i32s(tail, 3) || version != 1) return false;
    b.flags = uint32_t(tail[0]);
    std::memcpy(&b.halfWidth, &tail[1], 4);
    b.hasTexture = tail[2];
    if (b.hasTexture == 0) return true;
    if (!fuzzstream::find(s, 0x6)) return false;
    b.textureWhole = fuzzstream::texture(s, b.texture, env.pictures);
    return true;
}

inline uint8_t cutToByte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return uint8_t(int(v));
}

inline bool powerOfTwo(uint32_t n) { return n && (n & (n - 1)) == 0; }

// `alone`: nothing but the brush holds its texture (shape geometry's
// materials hold one more).
inline void checkBrush(const Where& where, const Tk2dBrush* got, const Brush& want, bool alone = true) {
    if (!got) wrong(where, "no brush");
    static const char* const kParts[6] = {"red", "green", "blue", "alpha", "u", "v"};
    for (int i = 0; i < 24; ++i) {
        const std::string field = "record " + std::to_string(i / 6) + " " + kParts[i % 6];
        expectReal(where, field.c_str(), (&got->shade[0].red)[i], want.shade[i]);
    }
    const float* c = want.shade;
    const uint8_t flat[4] = {cutToByte(c[0]), cutToByte(c[1]), cutToByte(c[2]), cutToByte(c[3])};
    const uint8_t gotFlat[4] = {got->flat.red, got->flat.green, got->flat.blue, got->flat.alpha};
    for (int i = 0; i < 4; ++i) expectInt(where, (std::string("the flat ") + kParts[i]).c_str(), gotFlat[i], flat[i]);
    const bool same = c[0] == c[12] && c[1] == c[13] && c[2] == c[14] && c[3] == c[15];
    const bool still = c[6] == 0 && c[7] == 0 && c[8] == 0 && c[9] == 0 && c[18] == 0 && c[19] == 0 && c[20] == 0 &&
                       c[21] == 0;
    const uint32_t flags = (want.flags & ~1u) | (same && still ? 0u : 1u) | (want.hasTexture ? 2u : 0u);
    expectInt(where, "the flags", got->flags, flags);
    expectReal(where, "the half-width", got->halfWidth, want.halfWidth);
    expectInt(where, "the reference count", got->refCount, 1);
    const std::optional<bool> loads = want.textureWhole ? want.texture.loads() : std::optional<bool>(false);
    if (loads && *loads != (got->texture != nullptr))
        wrong(where, got->texture ? "a texture the record cannot load" : "no texture, the record names '" + want.texture.name + "'");
    if (!got->texture) return;
    uint32_t word = want.texture.filterAddressing();
    if (want.texture.picture.known &&
        (!powerOfTwo(want.texture.picture.pixels.width) || !powerOfTwo(want.texture.picture.pixels.height)))
        word = (word & ~0xFF00u) | 0x3300u;
    // A picture the model cannot tell may be of any size: clamped or not.
    if (!want.texture.picture.known && (RkTextureGetFilterAddressing(got->texture) & 0xFF00u) == 0x3300u)
        word = (word & ~0xFF00u) | 0x3300u;
    fuzzstream::checkTexture(where + "'s texture", got->texture, want.texture, word);
    if (alone) expectInt(where, "the texture's reference count", RkTextureGetRefCount(got->texture), 1);
}

// ---------------------------------------------------------------- paths

struct SubPath {
    int32_t count = 0;
    uint32_t flags = 0;
    float inset = 0;
    std::vector<uint8_t> nodes;  // 24 bytes each, as stored (words little-endian)
};
using Path = std::vector<SubPath>;

// A path chunk's payload and the sub-paths that follow it.
inline bool path(Stream& s, Path& p) {
    p.clear();
    for (;;) {
        int32_t head[3];
        SubPath sub;
        if (!s.i32s(head, 3) || !s.real(sub.inset) || head[0] != 1 || head[1] < 0) return false;
        sub.count = head[1];
        sub.flags = uint32_t(head[2]);
        const uint64_t bytes = uint64_t(sub.count) * 24;
        if (bytes > s.left()) {
            s.at = s.size;
            return false;
        }
        std::vector<uint32_t> words(size_t(bytes / 4));
        s.words(words.data(), words.size());
        sub.nodes.assign(reinterpret_cast<const uint8_t*>(words.data()),
                         reinterpret_cast<const uint8_t*>(words.data()) + bytes);
        p.push_back(std::move(sub));
        if (!(p.back().flags & 4)) return true;
        if (!fuzzstream::find(s, 0x1A1)) return false;
    }
}

inline void checkPath(const Where& where, Tk2dPath* got, const Path& want) {
    Tk2dPath* sub = got;
    for (size_t i = 0; i < want.size(); ++i, sub = sub->next) {
        const Where at = where + " sub-path " + std::to_string(i);
        if (!sub) wrong(at, "missing: the chain ends after " + std::to_string(i) + " sub-paths");
        const SubPath& w = want[i];
        expectInt(at, "the node count", sub->count, w.count);
        expectInt(at, "closed", sub->closed, (w.flags & 1) ? 1 : 0);
        expectInt(at, "flat", sub->flat, (w.flags & 2) ? 1 : 0);
        expectReal(at, "the inset", sub->inset, w.inset);
        if (sub->tail != got) wrong(at, "its tail is not the path's first sub-path");
        if (w.count && std::memcmp(sub->nodes.array, w.nodes.data(), w.nodes.size()) != 0) {
            size_t byte = 0;
            const auto* bytes = reinterpret_cast<const uint8_t*>(sub->nodes.array);
            while (bytes[byte] == w.nodes[byte]) ++byte;
            static const char* const kFields[6] = {"type", "x", "y", "nx", "ny", "distance"};
            wrong(at, "node " + std::to_string(byte / 24) + "'s " + kFields[byte % 24 / 4] + " is not the stored one");
        }
    }
    if (sub) wrong(where, "the chain holds more than the " + std::to_string(want.size()) + " sub-paths stored");
}

// ---------------------------------------------------------------- objects

struct Base {
    int32_t kind = 0, depth = 0;
    float mult[4] = {}, offset[4] = {};
    fuzzstream::Matrix mtm;
};

inline bool base(Stream& s, Base& b) {
    int32_t ints[3];
    if (!s.i32s(ints, 3) || !s.reals(b.mult, 4) || !s.reals(b.offset, 4)) return false;
    b.kind = ints[1];
    b.depth = ints[2];
    return fuzzstream::find(s, 0xD) && fuzzstream::matrix(s, b.mtm);
}

struct StringData {
    std::string text;  // the L + 1 bytes read
    float height = 0;
    int32_t nameLength = 0;
    std::string name;  // up to its first zero byte
    Font font;
    Brush brush;
};

struct Rep {
    struct Node {
        int32_t tag = 0, flags = 0;
        Path path;
        Brush brush;
    };
    std::vector<Node> nodes;
};

inline bool rep(Stream& s, Rep& r, const Env& env) {
    int32_t head[2];
    if (!s.i32s(head, 2) || head[1] < 0 || head[1] > kMostRepNodes) return false;
    for (int32_t i = 0; i < head[1]; ++i) {
        Rep::Node n;
        if (!s.i32(n.tag)) return false;
        if ((n.tag & 4) && (!s.i32(n.flags) || !fuzzstream::find(s, 0x1A1) || !path(s, n.path) ||
                            !fuzzstream::find(s, 0x1A2) || !brush(s, n.brush, env)))
            return false;
        r.nodes.push_back(std::move(n));
    }
    return true;
}

struct Object {
    Base base;
    bool visible = true;  // what the reader (and a reel's first frames) leave
    std::vector<Object> children;  // a scene's
    int32_t rep = -1;              // a shape's pool index
    Path path;                     // a pick region's
    StringData string;             // an object string's
};

inline bool stringData(Stream& s, StringData& d, const Env& env) {
    int32_t length;
    if (!s.i32(length) || !s.real(d.height) || length < 0 || length > kLongestText) return false;
    d.text.resize(size_t(length) + 1);
    if (!s.read(d.text.data(), d.text.size()) || !s.i32(d.nameLength) || d.nameLength < 0 ||
        d.nameLength > kLongestFontName)
        return false;
    d.text[size_t(length)] = '\0';  // the text is L bytes long, whatever byte stands after it
    if (d.nameLength > 0) {
        std::string name(size_t(d.nameLength) + 1, '\0');
        if (!s.read(name.data(), name.size())) return false;
        name[size_t(d.nameLength)] = '\0';  // N bytes long, whatever byte stands after them
        d.name = name.c_str();
        d.font = env.fonts(d.name);
    } else {
        d.font = {true, false, false};
    }
    return fuzzstream::find(s, 0x1A2) && brush(s, d.brush, env);
}

// A scene's child count and children (a child scene's, or after the pool at the top).
inline bool children(Stream& s, Object& scene, const std::vector<Rep>* pool, const Env& env, bool top,
                     std::vector<Rep>* topPool) {
    int32_t n;
    if (!s.i32(n) || n < 0 || n > kMostChildren) return false;
    if (top) {
        int32_t count;
        if (!s.i32(count) || count < 0 || count > kMostReps) return false;
        for (int32_t i = 0; i < count; ++i) {
            Rep r;
            if (!rep(s, r, env)) return false;
            topPool->push_back(std::move(r));
        }
        pool = topPool;
    }
    for (int32_t i = 0; i < n; ++i) {
        scene.children.emplace_back();
        Object& child = scene.children.back();
        if (!base(s, child.base) || child.base.kind < 1 || child.base.kind > 4) return false;
        switch (child.base.kind) {
            case 1:
                if (!children(s, child, pool, env, false, nullptr)) return false;
                break;
            case 2:
                if (!s.i32(child.rep) || child.rep < 0 || size_t(child.rep) >= pool->size()) return false;
                break;
            case 3:
                if (!fuzzstream::find(s, 0x1A1) || !path(s, child.path)) return false;
                break;
            default:
                if (!stringData(s, child.string, env)) return false;
                break;
        }
    }
    return true;
}

// A scene chunk's payload: the scene and its rep pool.
struct Scene {
    Object root;
    std::vector<Rep> pool;
};

inline bool scene(Stream& s, Scene& scene, const Env& env) {
    return base(s, scene.root.base) && scene.root.base.kind == 1 &&
           children(s, scene.root, nullptr, env, true, &scene.pool);
}

// The order a scene draws its children in: the keys sorted by exchanging
// entries i < j whenever key j < key i.
inline std::vector<size_t> depthOrder(const std::vector<Object>& children) {
    std::vector<size_t> order(children.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (size_t i = 0; i + 1 < order.size(); ++i) {
        for (size_t j = i + 1; j < order.size(); ++j) {
            if (children[order[j]].base.depth < children[order[i]].base.depth) std::swap(order[i], order[j]);
        }
    }
    return order;
}

inline void checkBase(const Where& where, const Tk2dObject* got, const Base& want) {
    expectInt(where, "the kind", got->kind, want.kind);
    expectInt(where, "the depth", got->depth, want.depth);
    static const char* const kChannels[4] = {"red", "green", "blue", "alpha"};
    for (int i = 0; i < 4; ++i) {
        expectReal(where, (std::string("the colour multiplier's ") + kChannels[i]).c_str(), (&got->colorMult.red)[i],
                   want.mult[i]);
        expectReal(where, (std::string("the colour offset's ") + kChannels[i]).c_str(), (&got->colorOffset.red)[i],
                   want.offset[i]);
    }
    fuzzstream::checkMatrix(where + "'s MTM", got->mtm, want.mtm);
    const RkMatrix& l = got->ltm;
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const float ltm[12] = {l.right.x, l.right.y, l.right.z, l.up.x, l.up.y, l.up.z,
                           l.at.x,    l.at.y,    l.at.z,    l.pos.x, l.pos.y, l.pos.z};
    if (std::memcmp(ltm, identity, sizeof ltm) != 0 || (l.flags & 0x20003) != 0x20003)
        wrong(where, "its LTM is not the identity of a new object");
}

// Checks a scene's objects; `reps` maps each pool index to the rep its
// first shape took, `shapes` counts the shapes of each.
struct SceneCheck {
    const Scene& want;
    std::map<int32_t, Tk2dShapeRep*> reps;
    std::map<int32_t, int> shapes;

    void rep(const Where& where, Tk2dShapeRep* got, const Rep& r) {
        const int32_t n = got->nodes ? rk::_rkSListGetNumEntries(got->nodes) : 0;
        expectInt(where, "the node count", n, int32_t(r.nodes.size()));
        auto* nodes = n ? static_cast<Tk2dShapeNode*>(rk::_rkSListGetArray(got->nodes)) : nullptr;
        for (int32_t i = 0; i < n; ++i) {
            const Where at = where + " node " + std::to_string(i);
            const Rep::Node& w = r.nodes[size_t(i)];
            if (!(w.tag & 4)) {
                if (nodes[i].path || nodes[i].brush) wrong(at, "a node of tag " + std::to_string(w.tag) + " has a path or brush");
                continue;
            }
            expectInt(at, "the flags", nodes[i].flags, w.flags);
            if (!nodes[i].path) wrong(at, "no path");
            checkPath(at + "'s path", nodes[i].path, w.path);
            checkBrush(at + "'s brush", nodes[i].brush, w.brush, false);
        }
    }

    void object(const Where& where, Tk2dObject* got, const Object& w) {
        checkBase(where, got, w.base);
        expectInt(where, "visible", (got->flags & 4) != 0, w.visible);
        int32_t flags = (w.visible ? 4 : 0) | 2;
        if (w.base.kind == 4 && !w.string.font.found && w.string.font.known) flags |= 0x1000000;
        if (w.base.kind == 4 && !w.string.font.known) flags |= got->flags & 0x1000000;
        expectInt(where, "the flags", got->flags, flags);
        switch (w.base.kind) {
            case 1: scene(where, got, w); break;
            case 2: shape(where, got, w); break;
            case 3:
                if (!got->data.pick.path) wrong(where, "a pick region without a path");
                checkPath(where + "'s path", got->data.pick.path, w.path);
                break;
            default: string(where, got, w.string); break;
        }
    }

    void scene(const Where& where, Tk2dObject* got, const Object& w) {
        const Tk2dSceneData& d = got->data.scene;
        expectInt(where, "the child count", d.childCount, int32_t(w.children.size()));
        expectInt(where, "depth dirty", d.depthDirty, 0);
        auto* records = d.childCount ? static_cast<Tk2dObject*>(rk::_rkSListGetArray(d.children)) : nullptr;
        for (size_t i = 0; i < w.children.size(); ++i)
            object(where + " child " + std::to_string(i), &records[i], w.children[i]);
        const std::vector<size_t> order = depthOrder(w.children);
        const int32_t entries = d.depthList ? rk::_rkSListGetNumEntries(d.depthList) : -1;
        expectInt(where, "the depth list's length", entries, int32_t(order.size()));
        auto* list = entries > 0 ? static_cast<Tk2dSceneDepthEntry*>(rk::_rkSListGetArray(d.depthList)) : nullptr;
        for (size_t k = 0; k < order.size(); ++k) {
            if (list[k].child != &records[order[k]])
                wrong(where, "draws child " + std::to_string(list[k].child - records) + " " + std::to_string(k) +
                                 "th, the depths give child " + std::to_string(order[k]));
            expectInt(where, ("depth list entry " + std::to_string(k) + "'s key").c_str(), list[k].key,
                      w.children[order[k]].base.depth);
        }
    }

    void shape(const Where& where, Tk2dObject* got, const Object& w) {
        Tk2dShapeRep* r = got->data.shape.rep;
        if (!r) wrong(where, "a shape without a rep");
        auto [it, first] = reps.emplace(w.rep, r);
        ++shapes[w.rep];
        if (it->second != r) wrong(where, "pool rep " + std::to_string(w.rep) + " is not the one its other shapes share");
        if (first) rep(where + "'s rep (pool " + std::to_string(w.rep) + ")", r, want.pool[size_t(w.rep)]);
        if ((got->data.shape.atomic != nullptr) != (r->geometry != nullptr))
            wrong(where, got->data.shape.atomic ? "an atomic without geometry" : "geometry but no atomic");
    }

    void string(const Where& where, Tk2dObject* got, const StringData& w) {
        const Tk2dObjectStringData& d = got->data.string;
        expectReal(where, "the height", d.height, w.height);
        if (w.font.known && w.font.found != (d.font != nullptr))
            wrong(where, d.font ? "a font for '" + w.name + "', which names none" : "no font, the name is '" + w.name + "'");
        const bool wide = d.font && d.font->font && Tk2dFontIsUnicode(d.font->font);
        if (d.font) {
            expectString(where, "the font's name", d.font->name, w.name);
            if (w.font.known && w.font.unicode != wide) wrong(where, "the font's kind is not the one named");
        }
        // The text to its zero byte, or its zero unit in a unicode font.
        std::string text = w.text + std::string(2, '\0');
        size_t length = 0;
        if (wide) {
            while (text[length] || text[length + 1]) length += 2;
        } else {
            length = std::strlen(text.c_str());
        }
        expectInt(where, "the text's capacity", d.capacity, int32_t(length));
        if (!d.text) wrong(where, "no text");
        expectString(where, "the text", std::string(d.text, length + (wide ? 2 : 1)), text.substr(0, length + (wide ? 2 : 1)));
        checkBrush(where + "'s brush", d.brush, w.brush);
    }

    // After the whole scene: every rep is held by its shapes alone.
    void counts() {
        for (const auto& [index, r] : reps) {
            expectInt("pool rep " + std::to_string(index), "the reference count", r->refCount, shapes[index]);
        }
    }
};

// Checks a scene; returns the reps its shapes keep, by pool index.
inline std::map<int32_t, Tk2dShapeRep*> checkScene(const Where& where, Tk2dObject* got, const Scene& want) {
    SceneCheck check{want, {}, {}};
    check.object(where, got, want.root);
    check.counts();
    return check.reps;
}

// ---------------------------------------------------------------- key-frame lists

struct KeyFrame {
    int32_t flags = 0, object = 0;
    fuzzstream::Matrix matrix;
    float offset[4] = {}, mult[4] = {};
    int32_t visible = 0, depth = 0;
    int32_t morph[4] = {};
};

struct KeyFrameList {
    float time = 0;
    std::vector<KeyFrame> frames;
};

// A key-frame list chunk's payload.
inline bool keyFrameList(Stream& s, KeyFrameList& l) {
    int32_t version, count;
    if (!s.i32(version) || !s.real(l.time) || !s.i32(count)) return false;
    for (int32_t i = 0; i < count; ++i) {
        KeyFrame k;
        int32_t head[2];
        if (!s.i32s(head, 2)) return false;
        k.flags = head[0] & 31;
        k.object = head[1];
        if ((k.flags & 1) && (!fuzzstream::find(s, 0xD) || !fuzzstream::matrix(s, k.matrix))) return false;
        if ((k.flags & 2) && !s.reals(k.offset, 4)) return false;
        if ((k.flags & 4) && !s.reals(k.mult, 4)) return false;
        int32_t show[2];
        if ((k.flags & 8) && !s.i32s(show, 2)) return false;
        if (k.flags & 8) {
            k.visible = show[0] != 0;
            k.depth = show[1];
        }
        if ((k.flags & 16) && !s.i32s(k.morph, 4)) return false;
        l.frames.push_back(k);
    }
    return true;
}

// A matrix as the kit holds it, from its record (the rows of an
// orthonormal one are checked apart).
inline void checkMatrixBlock(const Where& where, const uint8_t* block, const fuzzstream::Matrix& want) {
    RkMatrix m;
    std::memcpy(&m, block, sizeof m);
    fuzzstream::checkMatrix(where, m, want);
}

// The packed block of a list read against its key frames, block by block.
inline void checkPacked(const Where& where, const Tk2dKeyFrameList* got, const KeyFrameList& want) {
    expectReal(where, "the time", got->time, want.time);
    expectInt(where, "locked", got->locked, 0);
    const auto* p = static_cast<const uint8_t*>(got->content);
    if (!p) wrong(where, "no packed block");
    auto word = [](const uint8_t* at, int i) {
        int32_t v;
        std::memcpy(&v, at + 4 * i, 4);
        return v;
    };
    for (size_t i = 0; i < want.frames.size(); ++i) {
        const KeyFrame& k = want.frames[i];
        const Where at = where + " key frame " + std::to_string(i);
        expectInt(at, "the packed flags", word(p, 0), k.flags);
        expectInt(at, "the object index", word(p, 1), k.object);
        p += 16;
        if (k.flags & 1) {
            checkMatrixBlock(at, p, k.matrix);
            p += 64;
        }
        // A block of four colour channels.
        auto channels = [&](const char* what, const float* want) {
            static const char* const kChannels[4] = {"red", "green", "blue", "alpha"};
            for (int c = 0; c < 4; ++c) {
                float v;
                std::memcpy(&v, p + 4 * c, 4);
                expectReal(at, (std::string(what) + kChannels[c]).c_str(), v, want[c]);
            }
            p += 16;
        };
        if (k.flags & 2) channels("the colour offset's ", k.offset);
        if (k.flags & 4) channels("the colour multiplier's ", k.mult);
        if (k.flags & 8) {
            expectInt(at, "visible", word(p, 0), k.visible);
            expectInt(at, "the depth", word(p, 1), k.depth);
            p += 16;
        }
        if (k.flags & 16) {
            for (int w = 0; w < 4; ++w) expectInt(at, ("morph word " + std::to_string(w)).c_str(), word(p, w), k.morph[w]);
            p += 16;
        }
    }
    expectInt(where + " after its key frames", "the end record's flags", word(p, 0), 32);
}

// ---------------------------------------------------------------- animations

struct Anim {
    std::vector<std::pair<float, KeyFrameList>> entries;
    // The entry with the greatest time, the first of equal ones; -1 for none.
    int32_t last() const {
        int32_t l = -1;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (l < 0 || entries[i].first > entries[size_t(l)].first) l = int32_t(i);
        }
        return l;
    }
};

// An animation chunk's payload.
inline bool anim(Stream& s, Anim& a) {
    int32_t count;
    if (!s.i32(count)) return false;
    for (int32_t i = 0; i < count; ++i) {
        float time;
        KeyFrameList list;
        if (!s.real(time) || !fuzzstream::find(s, 0x1B0) || !keyFrameList(s, list)) return false;
        a.entries.emplace_back(time, std::move(list));
    }
    return true;
}

// An animation (its entries and lists; scale 1, locked, not interpolated)
// at `prev` and `next`, its current time and last entry.
inline void checkAnim(const Where& where, Tk2dAnim* got, const Anim& want, int32_t prev, int32_t next, float time,
                      int32_t last) {
    const int32_t n = Tk2dAnimGetNumberOfKeyFrames(got);
    expectInt(where, "the number of entries", n, int32_t(want.entries.size()));
    for (int32_t i = 0; i < n; ++i) {
        const Where at = where + " entry " + std::to_string(i);
        expectReal(at, "the time", tk2d::_tk2dAnimGetEntry(got, i)->time, want.entries[size_t(i)].first);
        checkPacked(at + "'s list", Tk2dAnimGetKeyFrameListByIndex(got, i), want.entries[size_t(i)].second);
    }
    expectReal(where, "the delta-time scale", got->deltaTimeScale, 1.0f);
    expectReal(where, "the current time", got->currentTime, time);
    expectInt(where, "the flags", got->flags, 1);
    expectInt(where, "the previous entry", got->prev, prev);
    expectInt(where, "the next entry", got->next, next);
    expectInt(where, "the last entry", got->last, last);
}

// ---------------------------------------------------------------- play

// What passing key-frame lists leaves in the objects they name: the
// values of the last list that set each part; and the pending updates a
// time update writes. `objects` are the properties' directory.
struct Played {
    struct State {
        bool matrix = false, offset = false, mult = false, show = false, morph = false;
        fuzzstream::Matrix m;
        float off[4] = {}, mul[4] = {};
        int32_t visible = 0, depth = 0;
        int32_t morphs[4] = {};  // source and target directory positions, two words carried
        // The update's pending and set words, as passing and writing leave them.
        bool pending = false, setMatrix = false, setOffset = false, setMult = false, setShow = false, setMorph = false;
        int32_t objectDepth = 0;  // the object's depth as the writes leave it
    };
    std::vector<State> objects;
    bool depthDirty = false;  // the scene's drawing order waits for a sort

    void pass(const KeyFrameList& list) {
        for (const KeyFrame& k : list.frames) {
            if (k.object < 0 || size_t(k.object) >= objects.size()) continue;
            State& s = objects[size_t(k.object)];
            if (k.flags & 1) s.matrix = s.setMatrix = true, s.m = k.matrix;
            if (k.flags & 2) s.offset = s.setOffset = true, std::copy(k.offset, k.offset + 4, s.off);
            if (k.flags & 4) s.mult = s.setMult = true, std::copy(k.mult, k.mult + 4, s.mul);
            if (k.flags & 8) s.show = s.setShow = true, s.visible = k.visible, s.depth = k.depth;
            if (k.flags & 16) s.morph = s.setMorph = true, std::copy(k.morph, k.morph + 4, s.morphs);
            if (k.flags & 31) s.pending = true;
        }
    }

    // A time update's write of the pending updates: each part set is
    // written and its set word cleared, but a morph's while its source is
    // no object of the directory; a depth that changes marks the scene's
    // order for a sort.
    void write() {
        for (State& s : objects) {
            if (!s.pending) continue;
            if (s.setShow && s.objectDepth != s.depth) s.objectDepth = s.depth, depthDirty = true;
            s.setMatrix = s.setOffset = s.setMult = s.setShow = false;
            if (s.morphs[0] >= 0 && size_t(s.morphs[0]) < objects.size()) s.setMorph = false;
            s.pending = false;
        }
    }
};

// The objects of a directory after a time update against what the lists
// passed set; `before` holds each object as it was before any.
inline void checkPlayed(const Where& where, Tk2dAnimProps* props, const Played& played,
                        const std::vector<Tk2dObject>& before) {
    static const char* const kChannels[4] = {"red", "green", "blue", "alpha"};
    for (size_t i = 0; i < played.objects.size(); ++i) {
        Tk2dObject* o = *static_cast<Tk2dObject**>(rk::_rkSListGetEntry(props->directory, RkInt32(i)));
        const Played::State& s = played.objects[i];
        const Tk2dObject& b = before[i];
        const Where at = where + " object " + std::to_string(i);
        if (s.matrix) {
            fuzzstream::checkMatrix(at + "'s MTM", o->mtm, s.m);
        } else if (std::memcmp(&o->mtm, &b.mtm, sizeof o->mtm) != 0) {
            wrong(at, "its MTM changed, no list passed sets it");
        }
        for (int c = 0; c < 4; ++c) {
            expectReal(at, (std::string("the colour offset's ") + kChannels[c]).c_str(), (&o->colorOffset.red)[c],
                       s.offset ? s.off[c] * 255.0f : (&b.colorOffset.red)[c]);
            expectReal(at, (std::string("the colour multiplier's ") + kChannels[c]).c_str(), (&o->colorMult.red)[c],
                       s.mult ? s.mul[c] : (&b.colorMult.red)[c]);
        }
        expectInt(at, "visible", (o->flags & 4) != 0, s.show ? s.visible == 1 : (b.flags & 4) != 0);
        expectInt(at, "the depth", o->depth, s.show ? s.depth : b.depth);
    }
}

// The properties' updates against what passing and writing leave: the
// pending and set words, each bound to its directory's object, and a
// morph passed holding the objects at its source and target positions
// (none past the directory) and its two words.
inline void checkUpdates(const Where& where, Tk2dAnimProps* props, const Played& played) {
    const int32_t n = props->directory ? rk::_rkSListGetNumEntries(props->directory) : 0;
    auto object = [&](int32_t index) {
        return index >= 0 && index < n ? *static_cast<Tk2dObject**>(rk::_rkSListGetEntry(props->directory, index)) : nullptr;
    };
    for (size_t i = 0; i < played.objects.size(); ++i) {
        const auto* u = static_cast<const Tk2dAnimObjectUpdate*>(rk::_rkSListGetEntry(props->updates, RkInt32(i)));
        const Played::State& s = played.objects[i];
        const Where at = where + " update " + std::to_string(i);
        if (u->object != object(int32_t(i))) wrong(at, "not bound to its directory's object");
        expectInt(at, "pending", u->pending, s.pending);
        expectInt(at, "the matrix set word", u->matrixSet, s.setMatrix);
        expectInt(at, "the colour offset set word", u->colorOffsSet, s.setOffset);
        expectInt(at, "the colour multiplier set word", u->colorMultSet, s.setMult);
        expectInt(at, "the show set word", u->showSet, s.setShow);
        expectInt(at, "the morph set word", u->morphSet, s.setMorph);
        if (!s.morph) continue;
        if (u->morphSource != object(s.morphs[0]))
            wrong(at, "the morph's source is not the object at position " + std::to_string(s.morphs[0]));
        if (u->morphTarget != object(s.morphs[1]))
            wrong(at, "the morph's target is not the object at position " + std::to_string(s.morphs[1]));
        expectInt(at, "the morph's third word", u->morphExtra[0], s.morphs[2]);
        expectInt(at, "the morph's fourth word", u->morphExtra[1], s.morphs[3]);
    }
}

}  // namespace fuzztk2d
