// Rendering kit: immediate-mode draws kept and drawn again (rkim3dreplay.h).
#include "rk/rkim3dreplay.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "engine_internal.h"

namespace {

// What a draw's fragments come from besides its vertices and indices.
struct Inputs {
    int32_t type = 0, width = 0, height = 0;
    uint32_t nearZ = 0;   // its bits
    uint32_t serial = 0;  // of the texture raster
    rkdraw::State state;
    bool operator==(const Inputs&) const = default;
};

Inputs inputsOf(const rkdraw::Target& tg, const rkdraw::State& st, float nearZ, const RkRaster* texture, int type) {
    Inputs in;
    in.type = type;
    in.width = tg.width;
    in.height = tg.height;
    std::memcpy(&in.nearZ, &nearZ, sizeof nearZ);
    in.serial = st.texture.pixels && texture ? texture->serial : 0;
    in.state = st;
    return in;
}

// What a transform's vertices come from: the input vertices (their normals,
// which nothing reads, too: they only make a transform look new), the
// world matrix's rows and the camera's matrices.
struct TransformInputs {
    std::vector<RkIm3DVertex> points;
    bool hasWorld = false;
    RkV3d world[4] = {};
    rkinternal::Matrix4 view{}, projection{};

    void assign(const rkinternal::CameraUpdate& u, const RkIm3DVertex* in, int count, const RkMatrix* m) {
        points.assign(in, in + count);
        hasWorld = m != nullptr;
        if (m) {
            world[0] = m->right;
            world[1] = m->up;
            world[2] = m->at;
            world[3] = m->pos;
        }
        view = u.view;
        projection = u.projection;
    }

    // in null: the points are known to be these.
    bool same(const rkinternal::CameraUpdate& u, const RkIm3DVertex* in, int count, const RkMatrix* m) const {
        if (points.size() != size_t(count) || hasWorld != (m != nullptr)) return false;
        if (m) {
            const RkV3d rows[4] = {m->right, m->up, m->at, m->pos};
            if (std::memcmp(world, rows, sizeof rows) != 0) return false;
        }
        return std::memcmp(&view, &u.view, sizeof view) == 0 &&
               std::memcmp(&projection, &u.projection, sizeof projection) == 0 &&
               (!in || std::memcmp(points.data(), in, sizeof *in * size_t(count)) == 0);
    }
};

// kSeen: drawn with these inputs, not kept yet; kKept: its fragments are
// kept; kPlain: not worth keeping, drawn each time.
enum class Stage { kSeen, kKept, kPlain };

// Keeping a draw costs a few plain draws (its fragments come from the
// plain loops), paid back after some replays. A draw that changes before
// kPayback replays waits for twice as many unchanged draws before it is kept
// again (up to kMostPatience); one that changes after more, half as many.
constexpr int kPayback = 8;
constexpr int kMostPatience = 64;

struct Entry {
    Inputs inputs;
    // What `vertices` came from, the points those last given to this
    // transform; no points: not known.
    TransformInputs transform;
    std::vector<rkdraw::Vertex> vertices;
    float depthKey = 0.0f;  // of the vertices, when depthKnown
    bool depthKnown = false;
    std::vector<uint16_t> indices;
    Stage stage = Stage::kSeen;
    rkdraw::FragmentRuns runs;
    int patience = 1;  // unchanged draws before it is kept
    int same = 0;      // unchanged draws so far
    int replays = 0;   // since it was kept
};
// A batch may draw from an entry's vertices while the entries grow.
static_assert(std::is_nothrow_move_constructible_v<Entry>);


// Draws of more fragments, or whose runs average under two pixels (depths
// that change along the rows), are drawn each time.
constexpr size_t kMostFragments = size_t(1) << 16;
// Gaps within a row that runs bridge (their pixels of alpha 0 leave the
// target alone, at a fraction of a run's cost).
constexpr int kGap = 16;

// v null: the vertices are known to be the entry's.
bool sameDraw(const Entry& e, const Inputs& in, const rkdraw::Vertex* v, int nv, const uint16_t* indices, int n) {
    return e.inputs == in && e.vertices.size() == size_t(nv) && e.indices.size() == size_t(n) &&
           (!v || std::memcmp(e.vertices.data(), v, sizeof *v * size_t(nv)) == 0) &&
           (n == 0 || std::memcmp(e.indices.data(), indices, sizeof *indices * size_t(n)) == 0);
}

// The draw's fragments, from the plain loops with nothing to draw into.
void keep(Entry& e, const rkdraw::Target& tg, const rkdraw::State& st, float nearZ, const rkdraw::Vertex* v,
          const uint16_t* indices, int n) {
    e.stage = Stage::kPlain;
    std::vector<rkdraw::Fragment> fragments;
    rkdraw::Target record;
    record.width = tg.width;
    record.height = tg.height;
    record.fragments = &fragments;
    rkdraw::State plain = st;
    plain.scalar = true;
    if (e.inputs.type == rkPRIMTYPETRILIST) rkdraw::drawTriangleList(record, plain, nearZ, v, indices, n);
    else rkdraw::drawTriangleStrip(record, plain, nearZ, v, indices, n);
    if (fragments.size() > kMostFragments) return;
    e.runs = rkdraw::fragmentRuns(fragments, kGap);
    if (e.runs.runs.size() * 2 > e.runs.colors.size()) {
        e.runs = rkdraw::FragmentRuns();
        return;
    }
    e.stage = Stage::kKept;
}

thread_local RkIm3DReplay* t_open = nullptr;
thread_local long t_replayed = 0;
std::atomic<bool> g_enabled{true};

}  // namespace

struct RkIm3DReplay {
    static constexpr size_t kNone = ~size_t(0);
    std::vector<Entry> entries;
    size_t calls = 0;  // of the open scope so far
    uint64_t scopes = 0;  // opened so far
    // The scope's last transform gave the vertices entry `from` kept (kNone:
    // it transformed them, from `last` when lastKnown).
    size_t from = kNone;
    TransformInputs last;
    bool lastKnown = false;

    // After running out of memory: everything starts again plainly.
    void forget() {
        rkinternal::batchOwnVertices();
        entries.clear();
        from = kNone;
        lastKnown = false;
    }
};

namespace rkinternal {

bool replayOpen() { return t_open != nullptr; }

const rkdraw::Vertex* replayTransform(const CameraUpdate& update, const RkIm3DVertex* vertices, int count,
                                      const RkMatrix* world, float& key) {
    RkIm3DReplay* r = t_open;
    if (!r) return nullptr;
    try {
        r->from = RkIm3DReplay::kNone;
        r->lastKnown = false;
        const size_t k = r->calls;
        if (k < r->entries.size()) {
            Entry& e = r->entries[k];
            if (e.vertices.size() == size_t(count) && e.transform.same(update, vertices, count, world)) {
                if (!e.depthKnown) {
                    e.depthKey = depthKey(e.vertices.data(), e.vertices.size());
                    e.depthKnown = true;
                }
                key = e.depthKey;
                r->from = k;
                return e.vertices.data();
            }
        }
        if (!vertices) return nullptr;
        r->last.assign(update, vertices, count, world);
        r->lastKnown = true;
        return nullptr;
    } catch (const std::bad_alloc&) {
        r->forget();
        return nullptr;
    }
}

bool replayDraw(const rkdraw::Target& tg, const rkdraw::State& st, float nearZ, const RkRaster* texture, int type,
                const rkdraw::Vertex* v, int nv, const uint16_t* indices, int n) {
    RkIm3DReplay* r = t_open;
    if (!r) return false;
    try {
        const Inputs in = inputsOf(tg, st, nearZ, texture, type);
        const size_t k = r->calls++;
        if (k >= r->entries.size()) r->entries.resize(k + 1);
        Entry& e = r->entries[k];
        // Vertices from this entry's own transform are its vertices.
        const bool kept = r->from == k;
        if (!sameDraw(e, in, kept ? nullptr : v, nv, indices, n)) {
            e.inputs = in;
            if (!kept) {
                e.transform = r->lastKnown ? r->last : TransformInputs();
                e.vertices.assign(v, v + nv);
                e.depthKnown = false;
            }
            e.indices.assign(indices, indices + n);
            if (e.stage == Stage::kKept)
                e.patience = e.replays < kPayback ? std::min(2 * e.patience, kMostPatience) : std::max(e.patience / 2, 1);
            // A camera's raster changes as it is drawn into: what is drawn
            // from it is drawn each time.
            const bool drawnInto = st.texture.pixels && texture && texture->cameraRaster;
            e.stage = drawnInto ? Stage::kPlain : Stage::kSeen;
            e.runs = rkdraw::FragmentRuns();
            e.same = e.replays = 0;
            return false;
        }
        // Points that gave the same vertices are the ones last given.
        if (!kept && r->lastKnown) e.transform = r->last;
        if (e.stage == Stage::kSeen && ++e.same >= e.patience) keep(e, tg, st, nearZ, v, indices, n);
        if (e.stage != Stage::kKept) return false;
        rkdraw::drawFragments(tg, st, e.runs);
        if (e.replays < kPayback) ++e.replays;
        ++t_replayed;
        return true;
    } catch (const std::bad_alloc&) {
        r->forget();  // nothing drawn yet: this draw is drawn plainly
        return false;
    }
}

long replayedDraws() { return t_replayed; }

}  // namespace rkinternal

RkIm3DReplay* RkIm3DReplayCreate() { return new (std::nothrow) RkIm3DReplay(); }

RkBool RkIm3DReplayDestroy(RkIm3DReplay* replay) {
    if (!replay) return FALSE;
    if (t_open == replay) {
        rkinternal::batchOwnVertices();
        t_open = nullptr;
    }
    delete replay;
    return TRUE;
}

RkIm3DReplay* RkIm3DReplayBegin(RkIm3DReplay* replay) {
    if (!replay || !g_enabled) return nullptr;
    if (t_open) rkinternal::batchOwnVertices();
    ++replay->scopes;
    t_open = replay;
    replay->calls = 0;
    replay->from = RkIm3DReplay::kNone;
    replay->lastKnown = false;
    return replay;
}

RkIm3DReplay* RkIm3DReplayEnd(RkIm3DReplay* replay) {
    if (!replay || t_open != replay) return nullptr;
    rkinternal::batchOwnVertices();
    t_open = nullptr;
    if (replay->entries.size() > replay->calls)
        replay->entries.erase(replay->entries.begin() + std::ptrdiff_t(replay->calls), replay->entries.end());
    return replay;
}

uint64_t RkIm3DReplayScopes(const RkIm3DReplay* replay) { return replay ? replay->scopes : 0; }

void RkIm3DReplaySetEnabled(RkBool enabled) { g_enabled = enabled != FALSE; }
