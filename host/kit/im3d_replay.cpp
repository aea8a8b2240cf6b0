// Rendering kit: immediate-mode draws kept and drawn again (rkim3dreplay.h).
#include "rk/rkim3dreplay.h"

#include <atomic>
#include <cstring>
#include <new>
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

// kSeen: drawn once with these inputs; kKept: its fragments are kept;
// kPlain: not worth keeping, drawn each time.
enum class Stage { kSeen, kKept, kPlain };

struct Entry {
    Inputs inputs;
    std::vector<rkdraw::Vertex> vertices;
    std::vector<uint16_t> indices;
    Stage stage = Stage::kSeen;
    rkdraw::FragmentRuns runs;
};

// Draws of more fragments, or whose runs average under two pixels (depths
// that change along the rows), are drawn each time.
constexpr size_t kMostFragments = size_t(1) << 16;
// Gaps within a row that runs bridge (their pixels of alpha 0 leave the
// target alone, at a fraction of a run's cost).
constexpr int kGap = 16;

bool sameDraw(const Entry& e, const Inputs& in, const rkdraw::Vertex* v, int nv, const uint16_t* indices, int n) {
    return e.inputs == in && e.vertices.size() == size_t(nv) && e.indices.size() == size_t(n) &&
           std::memcmp(e.vertices.data(), v, sizeof *v * size_t(nv)) == 0 &&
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
std::atomic<bool> g_enabled{true};

}  // namespace

struct RkIm3DReplay {
    std::vector<Entry> entries;
    size_t calls = 0;  // of the open scope so far
};

namespace rkinternal {

bool replayDraw(const rkdraw::Target& tg, const rkdraw::State& st, float nearZ, const RkRaster* texture, int type,
                const rkdraw::Vertex* v, int nv, const uint16_t* indices, int n) {
    RkIm3DReplay* r = t_open;
    if (!r) return false;
    try {
        const Inputs in = inputsOf(tg, st, nearZ, texture, type);
        const size_t k = r->calls++;
        if (k >= r->entries.size()) r->entries.resize(k + 1);
        Entry& e = r->entries[k];
        if (!sameDraw(e, in, v, nv, indices, n)) {
            e.inputs = in;
            e.vertices.assign(v, v + nv);
            e.indices.assign(indices, indices + n);
            // A camera's raster changes as it is drawn into: what is drawn
            // from it is drawn each time.
            const bool drawnInto = st.texture.pixels && texture && texture->cameraRaster;
            e.stage = drawnInto ? Stage::kPlain : Stage::kSeen;
            e.runs = rkdraw::FragmentRuns();
            return false;
        }
        if (e.stage == Stage::kSeen) keep(e, tg, st, nearZ, v, indices, n);
        if (e.stage != Stage::kKept) return false;
        rkdraw::drawFragments(tg, st, e.runs);
        return true;
    } catch (const std::bad_alloc&) {
        // Nothing drawn yet: this draw and the replay start again plainly.
        r->entries.clear();
        return false;
    }
}

}  // namespace rkinternal

RkIm3DReplay* RkIm3DReplayCreate() { return new (std::nothrow) RkIm3DReplay(); }

RkBool RkIm3DReplayDestroy(RkIm3DReplay* replay) {
    if (!replay) return FALSE;
    if (t_open == replay) t_open = nullptr;
    delete replay;
    return TRUE;
}

RkIm3DReplay* RkIm3DReplayBegin(RkIm3DReplay* replay) {
    if (!replay || !g_enabled) return nullptr;
    t_open = replay;
    replay->calls = 0;
    return replay;
}

RkIm3DReplay* RkIm3DReplayEnd(RkIm3DReplay* replay) {
    if (!replay || t_open != replay) return nullptr;
    t_open = nullptr;
    if (replay->entries.size() > replay->calls)
        replay->entries.erase(replay->entries.begin() + ptrdiff_t(replay->calls), replay->entries.end());
    return replay;
}

void RkIm3DReplaySetEnabled(RkBool enabled) { g_enabled = enabled != FALSE; }
