#include "rk/rkcamera.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "engine_internal.h"
#include "pixel_blocks.h"
#include "rk/rkdriver.h"
#include "rk/rkraster.h"
#include "psp_host.h"
#include "sce_display.h"

RkPspGfx g_pspGfx = {nullptr, 3, 512, 0, 0x88000, 0};

namespace {
ScePspFMatrix4 g_matrixStore[4];
}  // namespace

ScePspFMatrix4* g_ActiveMatrix[4] = {&g_matrixStore[0], &g_matrixStore[1], &g_matrixStore[2], &g_matrixStore[3]};
unsigned g_UpdateFlags = 0;

namespace {

RkCamera* defaultEndUpdate(RkCamera* camera);

}  // namespace

struct RkCamera {
    RkRaster* raster = nullptr;
    RkRaster* zRaster = nullptr;
    RkFrame* frame = nullptr;
    RkV2d viewWindow{1.0f, 1.0f};
    RkReal nearPlane = 0.05f;
    RkReal farPlane = 10.0f;
    RkCameraProjection projection = rkPERSPECTIVE;
    RkCameraCallBack endUpdate = defaultEndUpdate;
    uint64_t changes = RkNextChange();  // RkCameraChanges
};

namespace {

rkinternal::CameraUpdate g_update;
bool g_updating = false;
bool g_lazyClear = true;
bool g_depthCeilings = true;
bool g_markDepths = true;

RkPspDriver g_driver = {RkPspDefaultSwapBuffers, RkPspDefaultUpdateMatrix};
// Whether the driver's upload is plain (RkPspSetPlainUpload), and whether
// the update's view and projection are those a plain upload sent for the
// camera matrices numbered `serial` (BuiltFrom), written by nothing since.
std::atomic<bool> g_plainUpload{true};
bool g_keepUploads = true;
struct KeptUpload {
    bool kept = false;
    uint64_t serial = 0;
};
KeptUpload g_uploaded;

constexpr int kScreenHeight = 272;
constexpr int kBufferWidth = 512;

// What the pads of a shown row are compared against.
const uint32_t kZeroRow[kBufferWidth] = {};

// What a show writes into a buffer of graphics memory: rows of 512 words,
// the raster's w then zeros (h rows, then rows of zeros). A row takes the
// words `from` gives, or `color` where it gives none; `uniform`: every row
// `color`, `zeros`: and that colour 0. A show keeps the frame as it is
// until something may read or write graphics memory, or the rows it reads
// (pending).
struct ShownFrame {
    uint32_t* dst = nullptr;  // null: nothing pending
    int w = 0, h = 0;
    uint32_t color = 0;
    bool uniform = false, zeros = false;
    const void* owner = nullptr;  // the texture raster `from` points into, if any
    const RkUInt8* rows = nullptr;  // the raster buffer `from` points into, if any
    const uint32_t* from[kScreenHeight] = {};
};

// One a buffer (two: drawn and shown), under the pixel lock; `g_shownPending`
// tells whether either is pending without taking it.
ShownFrame g_shown[2];
std::atomic<bool> g_shownPending{false};
bool g_lazyShow = true;

// Row y of the frame, pad and all. The zeros are checked rather than
// assumed (anyone may write into graphics memory); they are mostly still
// there from the last time this buffer was shown, and reading them is
// cheaper than writing.
void writeShownRow(const ShownFrame& f, int y) {
    uint32_t* row = f.dst + size_t(y) * kBufferWidth;
    const int from = y < f.h ? f.w : 0;
    if (y < f.h && !f.uniform) {
        if (const uint32_t* words = f.from[y]) std::memcpy(row, words, size_t(f.w) * 4);
        else std::fill_n(row, f.w, f.color);
    }
    const size_t pad = size_t(kBufferWidth - from) * 4;
    if (pad && std::memcmp(row + from, kZeroRow, pad) != 0) std::memset(row + from, 0, pad);
}

// The buffer of graphics memory a frame is written into, made resident as
// a whole the first time (a few buffers are ever shown). Pixel lock held.
void makeResident(uint32_t* dst) {
    static const uint32_t* made[4] = {};
    for (const uint32_t*& m : made) {
        if (m == dst) return;
        if (!m) {
            m = dst;
            rkinternal::populatePages(dst, size_t(kScreenHeight) * kBufferWidth * 4);
            return;
        }
    }
}

// Writes the frame into graphics memory: every word of its 512 x 272.
void writeShown(const ShownFrame& f) {
    uint32_t* dst = f.dst;
    const int w = f.w, h = f.h;
    makeResident(dst);
    // Rows of zeros whole, pads and all, at once: written rather than read.
    const int zeroRows = f.zeros ? h : 0;
    if (zeroRows > 0) {
        std::memset(dst, 0, size_t(zeroRows) * kBufferWidth * 4);
    } else if (f.uniform) {
        rkdraw::Target t;
        t.color = dst;
        t.colorStride = kBufferWidth;
        t.width = w;
        t.height = h;
        rkdraw::clearColor(t, f.color);
    }
    for (int y = zeroRows; y < kScreenHeight; ++y) writeShownRow(f, y);
}

bool overlaps(const uint32_t* a, const uint32_t* b) {
    const size_t n = size_t(kScreenHeight) * kBufferWidth;
    return a < b + n && b < a + n;
}

// Buffers a camera's raster drew into before a clear gave it another,
// kept for the pending frames whose rows lie in them (`shown`), then for
// the next such clear. Pixel lock held.
struct SpareRows {
    RkUInt8* pixels;
    size_t bytes;
    bool shown;
};
std::vector<SpareRows> g_spares;
constexpr size_t kMostFreeSpares = 2;

bool rowsShown(const RkUInt8* pixels) {
    if (!pixels) return false;
    for (const ShownFrame& f : g_shown)
        if (f.dst && f.rows == pixels) return true;
    return false;
}

// Spares no pending frame reads any more become free; a few are kept.
void recycleSpares() {
    size_t free = 0;
    for (size_t i = 0; i < g_spares.size();) {
        SpareRows& s = g_spares[i];
        if (s.shown && rowsShown(s.pixels)) {
            ++i;
            continue;
        }
        s.shown = false;
        if (++free > kMostFreeSpares) {
            rkinternal::pixelsFree(s.pixels);
            g_spares.erase(g_spares.begin() + std::ptrdiff_t(i));
            continue;
        }
        ++i;
    }
}

// Writes out the pending frames `which` picks. Pixel lock held.
template <class Pick>
void writeShownIf(Pick which) {
    bool left = false, freed = false;
    for (ShownFrame& f : g_shown) {
        if (f.dst && which(f)) {
            writeShown(f);
            f.dst = nullptr;
            freed |= f.rows != nullptr;
        }
        left |= f.dst != nullptr;
    }
    g_shownPending.store(left, std::memory_order_release);
    if (freed) recycleSpares();
}

// The host's writer: every pending frame written out.
void writeShownFrames() {
    if (!g_shownPending.load(std::memory_order_acquire)) return;
    rkinternal::PixelGuard hold(rkinternal::pixelLock);
    writeShownIf([](const ShownFrame&) { return true; });
}

// A slot for a frame shown into `dst`: what was pending there is replaced
// (nothing read it); another pending frame it would overlap is written
// first. Pixel lock held.
ShownFrame& shownSlot(uint32_t* dst) {
    for (ShownFrame& f : g_shown)
        if (f.dst == dst) f.dst = nullptr;
    writeShownIf([dst](const ShownFrame& f) { return overlaps(f.dst, dst); });
    ShownFrame* slot = nullptr;
    for (ShownFrame& f : g_shown)
        if (!f.dst) {
            slot = &f;
            break;
        }
    if (!slot) {
        writeShown(g_shown[0]);
        g_shown[0].dst = nullptr;
        slot = &g_shown[0];
    }
    slot->rows = nullptr;
    recycleSpares();
    return *slot;
}

size_t rasterBytes(const RkRaster* r) { return size_t(r->height) * size_t(r->stride); }

// The raster's buffer handed to the pending frames that read it (false
// when there is no memory to note it).
bool retireRows(RkRaster* r) {
    try {
        g_spares.push_back({r->pixels, rasterBytes(r), true});
    } catch (const std::bad_alloc&) {
        return false;
    }
    r->pixels = nullptr;
    RkNextChange();
    return true;
}

// The raster's rows are about to be written: pending frames whose rows lie
// in its buffer are written out first, unless every row is held (nothing
// in the buffer is the raster's any more) and a spare buffer takes its
// place. Pixel lock held.
void freeShownRows(RkRaster* r) {
    if (!g_shownPending.load(std::memory_order_relaxed) || !rowsShown(r->pixels)) return;
    if (r->clearPending && r->heldCount == r->height) {
        const size_t bytes = rasterBytes(r);
        auto free = std::find_if(g_spares.begin(), g_spares.end(),
                                 [bytes](const SpareRows& s) { return !s.shown && s.bytes == bytes; });
        RkUInt8* spare = nullptr;
        if (free != g_spares.end()) {
            spare = free->pixels;
            g_spares.erase(free);
        } else if ((spare = static_cast<RkUInt8*>(rkinternal::pixelsAlloc(bytes, false)))) {
            rkinternal::touchPages(spare, bytes);
        }
        if (spare && retireRows(r)) {
            r->pixels = spare;
            return;
        }
        rkinternal::pixelsFree(spare);
    }
    const RkUInt8* pixels = r->pixels;
    writeShownIf([pixels](const ShownFrame& f) { return f.rows == pixels; });
}

RkCamera* defaultEndUpdate(RkCamera* camera) {
    if (g_updating && g_update.camera == camera) {
        g_updating = false;
        g_update.camera = nullptr;
    }
    return camera;
}

void setEntry(rkinternal::Matrix4& m, int row, int col, double v) { m.m[col * 4 + row] = float(v); }

// World -> eye space (x right on screen, y up, looking down -z).
rkinternal::Matrix4 buildView(RkFrame* frame) {
    double A[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double pos[3] = {0, 0, 0};
    if (frame) {
        const RkMatrix* ltm = RkFrameGetLTM(frame);
        const RkV3d* rows[3] = {&ltm->right, &ltm->up, &ltm->at};
        for (int i = 0; i < 3; ++i) {
            A[i][0] = rows[i]->x;
            A[i][1] = rows[i]->y;
            A[i][2] = rows[i]->z;
        }
        pos[0] = ltm->pos.x;
        pos[1] = ltm->pos.y;
        pos[2] = ltm->pos.z;
    }
    // Inverse of the 3 x 3 part (rows right, up, at).
    double inv[3][3];
    double det = A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) -
                 A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
                 A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
    if (det == 0) det = 1;
    inv[0][0] = (A[1][1] * A[2][2] - A[1][2] * A[2][1]) / det;
    inv[0][1] = (A[0][2] * A[2][1] - A[0][1] * A[2][2]) / det;
    inv[0][2] = (A[0][1] * A[1][2] - A[0][2] * A[1][1]) / det;
    inv[1][0] = (A[1][2] * A[2][0] - A[1][0] * A[2][2]) / det;
    inv[1][1] = (A[0][0] * A[2][2] - A[0][2] * A[2][0]) / det;
    inv[1][2] = (A[0][2] * A[1][0] - A[0][0] * A[1][2]) / det;
    inv[2][0] = (A[1][0] * A[2][1] - A[1][1] * A[2][0]) / det;
    inv[2][1] = (A[0][1] * A[2][0] - A[0][0] * A[2][1]) / det;
    inv[2][2] = (A[0][0] * A[1][1] - A[0][1] * A[1][0]) / det;
    // Camera space component j of p is sum_i (p - pos)_i inv[i][j]; eye space
    // flips x (camera +x is the screen's left) and z (camera +z is ahead).
    rkinternal::Matrix4 v{};
    const double sign[3] = {-1, 1, -1};
    for (int j = 0; j < 3; ++j) {
        double t = 0;
        for (int i = 0; i < 3; ++i) {
            setEntry(v, j, i, sign[j] * inv[i][j]);
            t += pos[i] * inv[i][j];
        }
        setEntry(v, j, 3, -sign[j] * t);
    }
    setEntry(v, 3, 3, 1);
    return v;
}

rkinternal::Matrix4 buildProjection(const RkCamera* c) {
    rkinternal::Matrix4 p{};
    const double n = c->nearPlane, f = c->farPlane;
    setEntry(p, 0, 0, 1.0 / c->viewWindow.x);
    setEntry(p, 1, 1, 1.0 / c->viewWindow.y);
    if (c->projection == rkPARALLEL) {
        setEntry(p, 2, 2, -2.0 / (f - n));
        setEntry(p, 2, 3, -(f + n) / (f - n));
        setEntry(p, 3, 3, 1);
    } else {
        setEntry(p, 2, 2, (f + n) / (n - f));
        setEntry(p, 2, 3, 2 * f * n / (n - f));
        setEntry(p, 3, 2, -1);
    }
    return p;
}

// A camera's two matrices and, bit for bit, what they are built from: a
// camera begun again unchanged (as it is for every drawable of a frame)
// takes the last ones. With the camera and its raster's size they make the
// update's view, numbered (serial) each time one of them differs.
struct BuiltFrom {
    bool made = false;
    RkV2d viewWindow;
    RkReal nearPlane, farPlane;
    RkCameraProjection projection;
    bool framed;
    RkV3d ltm[4];
    const RkCamera* camera = nullptr;
    RkInt32 width = 0, height = 0;
    uint64_t serial = 0;
    // The change numbers of the camera and its frame when what they hold
    // was last found the same bits as those above.
    uint64_t cameraChanges = 0, frameChanges = 0;
};

struct BuiltMatrices {
    rkinternal::Matrix4 projection, view;
};

// Whether a and b hold the same bits, word by word in place (a call to
// the library's compare costs more than these few words).
template <class T>
bool sameBits(const T& a, const T& b) {
    constexpr size_t N = sizeof(T);
    static_assert(N % 4 == 0);
    const auto* p = reinterpret_cast<const unsigned char*>(&a);
    const auto* q = reinterpret_cast<const unsigned char*>(&b);
    size_t i = 0;
    for (; i + 8 <= N; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, p + i, 8);
        std::memcpy(&y, q + i, 8);
        if (x != y) return false;
    }
    if constexpr (N % 8 != 0) {
        uint32_t x, y;
        std::memcpy(&x, p + i, 4);
        std::memcpy(&y, q + i, 4);
        if (x != y) return false;
    }
    return true;
}

// Whether the frame's rows are those kept, read where they are: copied
// out first, their small stores would hold up the wide reads.
bool sameRows(const RkV3d* kept, const RkMatrix* m) {
    return sameBits(kept[0], m->right) && sameBits(kept[1], m->up) && sameBits(kept[2], m->at) &&
           sameBits(kept[3], m->pos);
}

BuiltFrom g_built;

// Whether the camera's matrices would be built from what `last` holds,
// `m` its frame's world matrix (null: none).
bool sameMatrixInputs(const BuiltFrom& last, const RkCamera* c, const RkMatrix* m) {
    return last.made && sameBits(last.viewWindow, c->viewWindow) && sameBits(last.nearPlane, c->nearPlane) &&
           sameBits(last.farPlane, c->farPlane) && last.projection == c->projection &&
           last.framed == (m != nullptr) && (!m || sameRows(last.ltm, m));
}

// Whether the rest of the update's view is as `last` holds it.
bool sameTarget(const BuiltFrom& last, const RkCamera* c) {
    return last.camera == c && last.width == c->raster->width && last.height == c->raster->height;
}

// The matrices of a camera with a raster.
const BuiltMatrices& builtMatrices(const RkCamera* c) {
    BuiltFrom& last = g_built;
    static BuiltMatrices matrices;
    const RkMatrix* m = c->frame ? RkFrameGetLTM(c->frame) : nullptr;
    const bool same = sameMatrixInputs(last, c, m);
    if (!same || !sameTarget(last, c)) {
        last.camera = c;
        last.width = c->raster->width;
        last.height = c->raster->height;
        ++last.serial;
        RkNextChange();
    }
    last.cameraChanges = c->changes;
    last.frameChanges = RkFrameChanges(c->frame);
    if (!same) {
        matrices.projection = buildProjection(c);
        matrices.view = buildView(c->frame);
        last.made = true;
        last.viewWindow = c->viewWindow;
        last.nearPlane = c->nearPlane;
        last.farPlane = c->farPlane;
        last.projection = c->projection;
        last.framed = m != nullptr;
        if (m) {
            last.ltm[0] = m->right;
            last.ltm[1] = m->up;
            last.ltm[2] = m->at;
            last.ltm[3] = m->pos;
        }
    }
    return matrices;
}

bool hasPixels(const RkRaster* r) { return r && r->pixels && r->width > 0 && r->height > 0; }

}  // namespace

namespace rkinternal {

const CameraUpdate* currentUpdate() { return g_updating ? &g_update : nullptr; }

const rkdraw::Target& drawTarget() {
    // Only drawing and clearing (one thread at a time) mark or write a
    // held-back clear; a show only reads the marks. Rows still holding one
    // are written as drawing first needs them.
    rkdraw::Target& t = g_update.target;
    t.colorHeld = nullptr;
    t.colorHeldCount = nullptr;
    t.colorFrom = nullptr;
    t.heldOwner = nullptr;
    if (RkRaster* r = g_update.colorRaster) {
        // A frame shown from the raster is written out first, or the raster
        // moved to another buffer.
        freeShownRows(r);
        t.color = reinterpret_cast<uint32_t*>(r->pixels);
        if (r->clearPending) holdInTarget(r, t);
    }
    return t;
}

void setLazyClear(bool on) { g_lazyClear = on; }

void setLazyShow(bool on) { g_lazyShow = on; }

void writeShownFrom(const void* owner) {
    if (!g_shownPending.load(std::memory_order_relaxed)) return;
    writeShownIf([owner](const ShownFrame& f) { return f.owner == owner; });
}

void writeShownFrames() { ::writeShownFrames(); }

void shownRowsChange(RkRaster* raster) { freeShownRows(raster); }

bool keepShownRows(RkRaster* raster) {
    return g_shownPending.load(std::memory_order_relaxed) && rowsShown(raster->pixels) && retireRows(raster);
}

bool rowsShownFrom(const RkRaster* raster) {
    PixelGuard hold(pixelLock);
    return rowsShown(raster->pixels);
}

void dropSpareRows() {
    PixelGuard hold(pixelLock);
    std::erase_if(g_spares, [](const SpareRows& s) {
        if (s.shown) return false;
        rkinternal::pixelsFree(s.pixels);
        return true;
    });
}

void registerShownWriter() { pspHostSetEdramWriter(::writeShownFrames); }

void setDepthCeilings(bool on) { g_depthCeilings = on; }

void applyDepthCeiling(const CameraUpdate& u, rkdraw::State& st, float key) {
    RkRaster* z = u.depthRaster;
    if (!u.target.depth || !z) return;
    const bool known = !std::isnan(key);
    // A depth test passes where the key is not less than the depth held.
    if (g_depthCeilings && st.depthTest && known && key >= z->depthCeiling) st.depthTest = false;
    if (st.depthWrite) z->depthCeiling = known ? std::max(z->depthCeiling, key) : HUGE_VALF;
}

rkdraw::State depthCeiling(const CameraUpdate& u, rkdraw::State st, float key) {
    applyDepthCeiling(u, st, key);
    return st;
}

float* depthCeilingOf(const CameraUpdate& u) {
    return g_depthCeilings && u.target.depth && u.depthRaster ? &u.depthRaster->depthCeiling : nullptr;
}

void VertexTransform::applyPlain(float x, float y, float z, rkdraw::Vertex& out) const {
    const double p[4] = {x, y, z, 1.0};
    double c[4];
    for (int i = 0; i < 4; ++i) c[i] = clip[i][0] * p[0] + clip[i][1] * p[1] + clip[i][2] * p[2] + clip[i][3];
    out.x = float(c[0]);
    out.y = float(c[1]);
    out.z = float(c[2]);
    out.w = float(c[3]);
    out.eyeZ = float(eye[0] * p[0] + eye[1] * p[1] + eye[2] * p[2] + eye[3]);
}

namespace {

// W: object -> world for column vectors.
void worldColumns(const RkMatrix* world, double W[4][4]) {
    const double id[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    std::memcpy(W, id, sizeof id);
    if (world) {
        const RkV3d* cols[4] = {&world->right, &world->up, &world->at, &world->pos};
        for (int j = 0; j < 4; ++j) {
            W[0][j] = cols[j]->x;
            W[1][j] = cols[j]->y;
            W[2][j] = cols[j]->z;
        }
    }
}

double entry(const Matrix4& m, int r, int c) { return double(m.m[c * 4 + r]); }

}  // namespace

VertexTransform makeTransformPlain(const CameraUpdate& u, const RkMatrix* world) {
    double W[4][4];
    worldColumns(world, W);
    double VW[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += entry(u.view, r, k) * W[k][c];
            VW[r][c] = s;
        }
    VertexTransform t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += entry(u.projection, r, k) * VW[k][c];
            t.clip[r][c] = t.cols[c][r] = s;
        }
    for (int c = 0; c < 4; ++c) t.eye[c] = -VW[2][c];
    return t;
}

namespace {

// What makeTransform last made from a world matrix: its rows, the camera's
// matrices and the transform. Column c of the transform depends on row c
// of the world matrix alone (and the camera's), so a world matrix that
// differs from the last in its position only changes column 3.
struct KeptTransform {
    bool made = false;
    unsigned char rows[offsetof(RkMatrix, pos)];  // right, up, at with their words
    Matrix4 view, projection;
    VertexTransform t;
};
KeptTransform g_keptTransform;
bool g_keepTransforms = true;
// Counts the transforms makeTransform made whole.
unsigned g_transformsMade = 0;

// makeTransformPlain's column 3 (the world's position row): the same sums
// from 0 in the same order, rows r and r + 1 in the two lanes of a register.
void positionColumn(const CameraUpdate& u, const RkV3d& p, VertexTransform& t) {
#if defined(__SSE2__)
    // Entries (r, k) and (r + 1, k) of a column-major matrix lie side by side.
    auto pair = [](const Matrix4& m, int r, int k) {
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&m.m[k * 4 + r]))));
    };
    const double W[4] = {p.x, p.y, p.z, 1.0};
    alignas(16) double VW[4];
    for (int r = 0; r < 4; r += 2) {
        __m128d s = _mm_setzero_pd();
        for (int k = 0; k < 4; ++k) s = _mm_add_pd(s, _mm_mul_pd(pair(u.view, r, k), _mm_set1_pd(W[k])));
        _mm_store_pd(&VW[r], s);
    }
    for (int r = 0; r < 4; r += 2) {
        __m128d s = _mm_setzero_pd();
        for (int k = 0; k < 4; ++k) s = _mm_add_pd(s, _mm_mul_pd(pair(u.projection, r, k), _mm_set1_pd(VW[k])));
        _mm_storeu_pd(&t.cols[3][r], s);
        _mm_store_sd(&t.clip[r][3], s);
        _mm_storeh_pd(&t.clip[r + 1][3], s);
    }
    t.eye[3] = -VW[2];
#else
    const double W[4] = {p.x, p.y, p.z, 1.0};
    double VW[4];
    for (int r = 0; r < 4; ++r) {
        double s = 0;
        for (int k = 0; k < 4; ++k) s += entry(u.view, r, k) * W[k];
        VW[r] = s;
    }
    for (int r = 0; r < 4; ++r) {
        double s = 0;
        for (int k = 0; k < 4; ++k) s += entry(u.projection, r, k) * VW[k];
        t.clip[r][3] = t.cols[3][r] = s;
    }
    t.eye[3] = -VW[2];
#endif
}

VertexTransform makeTransformWhole(const CameraUpdate& u, const RkMatrix* world);

}  // namespace

unsigned transformsMadeWhole() { return g_transformsMade; }

void setKeptTransforms(bool on) {
    g_keepTransforms = on;
    g_keptTransform.made = false;
}

const VertexTransform& makeTransform(const CameraUpdate& u, const RkMatrix* world) {
    KeptTransform& k = g_keptTransform;
    if (world && k.made && std::memcmp(k.rows, world, sizeof k.rows) == 0 &&
        std::memcmp(&k.view, &u.view, sizeof k.view) == 0 &&
        std::memcmp(&k.projection, &u.projection, sizeof k.projection) == 0) {
        // The kept transform takes the new column in place.
        positionColumn(u, world->pos, k.t);
        return k.t;
    }
    static VertexTransform made;
    ++g_transformsMade;
    const bool keep = world && g_keepTransforms;
    VertexTransform& t = keep ? k.t : made;
    t = makeTransformWhole(u, world);
    if (keep) {
        std::memcpy(k.rows, world, sizeof k.rows);
        k.view = u.view;
        k.projection = u.projection;
        k.made = true;
    }
    return t;
}

namespace {

VertexTransform makeTransformWhole(const CameraUpdate& u, const RkMatrix* world) {
#if defined(__SSE2__)
    // makeTransformPlain two columns per register: each lane the same sums
    // from 0 in the same order. W's pairs of columns are made in registers
    // (written out and read back in pairs, they would wait on their stores).
    __m128d W[4][2];
    if (world) {
        const RkV3d& r = world->right;
        const RkV3d& up = world->up;
        const RkV3d& at = world->at;
        const RkV3d& p = world->pos;
        W[0][0] = _mm_setr_pd(r.x, up.x), W[0][1] = _mm_setr_pd(at.x, p.x);
        W[1][0] = _mm_setr_pd(r.y, up.y), W[1][1] = _mm_setr_pd(at.y, p.y);
        W[2][0] = _mm_setr_pd(r.z, up.z), W[2][1] = _mm_setr_pd(at.z, p.z);
    } else {
        W[0][0] = _mm_setr_pd(1, 0), W[0][1] = _mm_setzero_pd();
        W[1][0] = _mm_setr_pd(0, 1), W[1][1] = _mm_setzero_pd();
        W[2][0] = _mm_setzero_pd(), W[2][1] = _mm_setr_pd(1, 0);
    }
    W[3][0] = _mm_setzero_pd(), W[3][1] = _mm_setr_pd(0, 1);
    __m128d VW[4][2];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 2; ++c) {
            __m128d s = _mm_setzero_pd();
            for (int k = 0; k < 4; ++k) s = _mm_add_pd(s, _mm_mul_pd(_mm_set1_pd(entry(u.view, r, k)), W[k][c]));
            VW[r][c] = s;
        }
    VertexTransform t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 2; ++c) {
            __m128d s = _mm_setzero_pd();
            for (int k = 0; k < 4; ++k) s = _mm_add_pd(s, _mm_mul_pd(_mm_set1_pd(entry(u.projection, r, k)), VW[k][c]));
            _mm_storeu_pd(&t.clip[r][2 * c], s);
            _mm_store_sd(&t.cols[2 * c][r], s);
            _mm_storeh_pd(&t.cols[2 * c + 1][r], s);
        }
    const __m128d sign = _mm_set1_pd(-0.0);
    _mm_storeu_pd(&t.eye[0], _mm_xor_pd(VW[2][0], sign));
    _mm_storeu_pd(&t.eye[2], _mm_xor_pd(VW[2][1], sign));
    return t;
#else
    return makeTransformPlain(u, world);
#endif
}

}  // namespace

}  // namespace rkinternal

void RkPspUploadMatrix(RkPspMatrixIndex which, const ScePspFMatrix4* matrix) {
    // Drawing takes the world matrix with each primitive and has no texture
    // matrix: only the camera's two are kept.
    if (!matrix) return;
    if (which == rkPSPMATRIXPROJECTION) std::memcpy(g_update.projection.m, matrix, sizeof g_update.projection.m);
    if (which == rkPSPMATRIXVIEW) std::memcpy(g_update.view.m, matrix, sizeof g_update.view.m);
    if (which == rkPSPMATRIXPROJECTION || which == rkPSPMATRIXVIEW) g_uploaded.kept = false;
}

void RkPspSetDriver(const RkPspDriver* driver) {
    g_driver.swapBuffers = driver && driver->swapBuffers ? driver->swapBuffers : RkPspDefaultSwapBuffers;
    g_driver.updateMatrix = driver && driver->updateMatrix ? driver->updateMatrix : RkPspDefaultUpdateMatrix;
    g_plainUpload.store(g_driver.updateMatrix == RkPspDefaultUpdateMatrix, std::memory_order_relaxed);
    g_uploaded.kept = false;
}

void RkPspSetPlainUpload(RkBool plain) {
    g_plainUpload.store(plain != FALSE, std::memory_order_relaxed);
    g_uploaded.kept = false;
}

void RkPspSetKeptUploads(RkBool on) {
    g_keepUploads = on != FALSE;
    g_uploaded.kept = false;
}

unsigned RkPspDefaultSwapBuffers() {
    std::swap(g_pspGfx.drawOffset, g_pspGfx.displayOffset);
    if (g_pspGfx.displayEnabled)
        sceDisplaySetFrameBuf(static_cast<uint8_t*>(g_pspGfx.vramBase) + g_pspGfx.displayOffset,
                              int(g_pspGfx.bufferWidth), int(g_pspGfx.pixelFormat), 0);
    return g_pspGfx.drawOffset;
}

void RkPspDefaultUpdateMatrix() {
    static const RkPspMatrixIndex order[4] = {rkPSPMATRIXWORLD, rkPSPMATRIXVIEW, rkPSPMATRIXPROJECTION,
                                              rkPSPMATRIXTEXTURE};
    for (RkPspMatrixIndex i : order)
        if (g_UpdateFlags & (1u << i)) RkPspUploadMatrix(i, g_ActiveMatrix[i]);
    g_UpdateFlags = 0;
}

RkCamera* RkCameraCreate() { return new RkCamera(); }

RkBool RkCameraDestroy(RkCamera* camera) {
    if (!camera) return FALSE;
    if (g_updating && g_update.camera == camera) {
        g_updating = false;
        g_update.camera = nullptr;
    }
    delete camera;
    return TRUE;
}

RkCamera* RkCameraSetRaster(RkCamera* c, RkRaster* raster) {
    if (!c) return nullptr;
    if (raster && !raster->cameraRaster) {
        rkinternal::PixelGuard hold(rkinternal::pixelLock);
        rkinternal::givenToCamera(raster);
    }
    c->raster = raster;
    c->changes = RkNextChange();
    return c;
}
RkRaster* RkCameraGetRaster(const RkCamera* c) { return c ? c->raster : nullptr; }
RkCamera* RkCameraSetZRaster(RkCamera* c, RkRaster* zRaster) {
    if (!c) return nullptr;
    c->zRaster = zRaster;
    return c;
}
RkRaster* RkCameraGetZRaster(const RkCamera* c) { return c ? c->zRaster : nullptr; }
RkCamera* RkCameraSetFrame(RkCamera* c, RkFrame* frame) {
    if (!c) return nullptr;
    c->frame = frame;
    c->changes = RkNextChange();
    return c;
}
RkFrame* RkCameraGetFrame(const RkCamera* c) { return c ? c->frame : nullptr; }
RkCamera* RkCameraSetViewWindow(RkCamera* c, const RkV2d* w) {
    if (!c || !w || !(w->x > 0) || !(w->y > 0)) return nullptr;
    c->viewWindow = *w;
    c->changes = RkNextChange();
    return c;
}
const RkV2d* RkCameraGetViewWindow(const RkCamera* c) { return c ? &c->viewWindow : nullptr; }
RkCamera* RkCameraSetNearClipPlane(RkCamera* c, RkReal nearPlane) {
    if (!c || !(nearPlane > 0)) return nullptr;
    c->nearPlane = nearPlane;
    c->changes = RkNextChange();
    return c;
}
RkReal RkCameraGetNearClipPlane(const RkCamera* c) { return c ? c->nearPlane : 0.0f; }
RkCamera* RkCameraSetFarClipPlane(RkCamera* c, RkReal farPlane) {
    if (!c || !(farPlane > 0)) return nullptr;
    c->farPlane = farPlane;
    c->changes = RkNextChange();
    return c;
}
RkReal RkCameraGetFarClipPlane(const RkCamera* c) { return c ? c->farPlane : 0.0f; }
RkCamera* RkCameraSetProjection(RkCamera* c, RkCameraProjection projection) {
    if (!c || (projection != rkPERSPECTIVE && projection != rkPARALLEL)) return nullptr;
    c->projection = projection;
    c->changes = RkNextChange();
    return c;
}
RkCameraProjection RkCameraGetProjection(const RkCamera* c) { return c ? c->projection : rkNACAMERAPROJECTION; }
RkCamera* RkCameraSetEndUpdateCallBack(RkCamera* c, RkCameraCallBack callback) {
    if (!c) return nullptr;
    c->endUpdate = callback;
    return c;
}
RkCameraCallBack RkCameraGetEndUpdateCallBack(const RkCamera* c) { return c ? c->endUpdate : nullptr; }

RkCamera* RkCameraClear(RkCamera* c, const RkRGBA* color, RkInt32 mode) {
    if (!c || (mode & (rkCAMERACLEARIMAGE | rkCAMERACLEARZ)) == 0) return nullptr;
    const bool image = mode & rkCAMERACLEARIMAGE, depth = mode & rkCAMERACLEARZ;
    if ((image && !hasPixels(c->raster)) || (depth && !hasPixels(c->zRaster))) return nullptr;
    rkinternal::PixelGuard hold(rkinternal::pixelLock);
    if (image) {
        uint32_t rgba = 0;
        if (color)
            rgba = uint32_t(color->red) | uint32_t(color->green) << 8 | uint32_t(color->blue) << 16 |
                   uint32_t(color->alpha) << 24;
        // The raster's rows are only marked as this colour; a row is written
        // when something reads it or draws into it (and not at all when
        // an opaque picture covers it), and a show fills the display's
        // buffer with the colour for it instead of copying. An update
        // drawing into it now gets the fill at once.
        RkRaster* r = c->raster;
        const bool drawnInto = g_updating && g_update.target.color == reinterpret_cast<uint32_t*>(r->pixels);
        if (!g_lazyClear || drawnInto || !rkinternal::holdClear(r, rgba)) {
            freeShownRows(r);
            rkinternal::fillColorRaster(r, rgba);
            rkinternal::dropHeldClear(r);
        } else {
            // Every row held: a frame still to be written from its buffer
            // keeps that buffer, and the raster draws into another.
            freeShownRows(r);
        }
    }
    if (depth) rkinternal::clearDepthRaster(c->zRaster);
    return c;
}

namespace {

// t = Target{} in 16-byte stores from a record that is never written: a
// string store of that size (what the compiler makes of the assignment)
// takes longer to start than the whole of an update's other work.
void resetTarget(rkdraw::Target& t) {
#if defined(__SSE2__)
    static_assert(std::is_trivially_copyable_v<rkdraw::Target>);
    static const rkdraw::Target fresh{};
    constexpr size_t kWhole = sizeof t / 16 * 16;
    auto* to = reinterpret_cast<unsigned char*>(&t);
    const auto* from = reinterpret_cast<const unsigned char*>(&fresh);
    for (size_t o = 0; o < kWhole; o += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + o)));
    if constexpr (sizeof t % 16 != 0) std::memcpy(to + kWhole, from + kWhole, sizeof t % 16);
#else
    t = rkdraw::Target{};
#endif
}

}  // namespace

RkCamera* RkCameraBeginUpdate(RkCamera* c) {
    if (!c || !rkinternal::engineStarted() || !hasPixels(c->raster)) return nullptr;
    // Filled in place (a copy of a record just built waits on its stores);
    // the driver's upload below writes the two matrices.
    rkinternal::CameraUpdate& u = g_update;
    u.camera = c;
    // Field by field: a record copied whole would be read back in wider
    // pieces than its fields were just written in, and wait for them.
    rkdraw::Target& t = u.target;
    resetTarget(t);
    t.color = reinterpret_cast<uint32_t*>(c->raster->pixels);
    t.colorStride = c->raster->stride / 4;
    t.width = c->raster->width;
    t.height = c->raster->height;
    u.depthRaster = nullptr;
    // The held-back clear's rows are taken by each draw, under the pixel
    // lock it holds anyway (drawTarget).
    u.colorRaster = c->raster;
    if (hasPixels(c->zRaster) && c->zRaster->width >= c->raster->width &&
        c->zRaster->height >= c->raster->height) {
        u.target.depth = reinterpret_cast<float*>(c->zRaster->pixels);
        u.target.depthStride = c->zRaster->stride / 4;
        u.target.depthPending = c->zRaster->pendingRows;
        u.target.depthWidth = c->zRaster->width;
        u.target.depthSpans = static_cast<rkdraw::DepthSpans*>(c->zRaster->heldSpans);
        u.target.markDepths = g_markDepths && u.target.depthSpans;
        u.depthRaster = c->zRaster;
    }
    u.nearZ = c->nearPlane;
    g_updating = true;
    // The camera rebuilds both matrices; the driver's upload sends them.
    const BuiltMatrices& built = builtMatrices(c);
    std::memcpy(g_ActiveMatrix[rkPSPMATRIXPROJECTION], built.projection.m, sizeof built.projection.m);
    std::memcpy(g_ActiveMatrix[rkPSPMATRIXVIEW], built.view.m, sizeof built.view.m);
    // A plain upload would send the matrices the last one sent: the update
    // holds them already.
    const bool plain = g_keepUploads && g_plainUpload.load(std::memory_order_relaxed);
    if (plain && g_uploaded.kept && g_uploaded.serial == g_built.serial && g_UpdateFlags == 0) return c;
    g_UpdateFlags |= rkPSPUPDATEPROJECTION | rkPSPUPDATEVIEW;
    g_driver.updateMatrix();
    g_uploaded.kept = plain;
    g_uploaded.serial = g_built.serial;
    return c;
}

uint64_t RkCameraViewSerial(const RkCamera* c) {
    if (!c || !rkinternal::engineStarted() || !hasPixels(c->raster) || !rkinternal::boxesTested()) return 0;
    BuiltFrom& last = g_built;
    if (!sameTarget(last, c)) return 0;
    // Neither changed since their bits were last found the same.
    const uint64_t frameChanges = RkFrameChanges(c->frame);
    if (last.made && last.cameraChanges == c->changes && last.frameChanges == frameChanges && RkChangesTrusted())
        return last.serial;
    // The frame's world matrix is its modelling matrix (RkFrameGetLTM).
    if (!sameMatrixInputs(last, c, c->frame ? &c->frame->modelling : nullptr)) return 0;
    last.cameraChanges = c->changes;
    last.frameChanges = frameChanges;
    return last.serial;
}

uint64_t RkCameraChanges(const RkCamera* c) { return c ? c->changes : 0; }

RkCamera* RkCameraEndUpdate(RkCamera* c) {
    if (!c) return nullptr;
    return c->endUpdate ? c->endUpdate(c) : c;
}

RkCamera* RkCameraGetCurrentCamera() { return g_updating ? g_update.camera : nullptr; }

void RkCameraSetDepthMarks(RkBool on) { g_markDepths = on; }

RkCamera* RkCameraShowRaster(RkCamera* c, void*, RkUInt32 flags) {
    // The raster's pixels are looked at under the pixel lock: a clear on
    // another thread may be handing the raster another buffer.
    if (!c || !rkinternal::engineStarted() || !c->raster) return nullptr;
    if (flags & rkRASTERFLIPWAITVSYNC) sceDisplayWaitVblankStart();
    // Not through sceGeEdramGetAddr: that writes out pending frames first.
    auto* vram = static_cast<uint8_t*>(pspHostEdramBase());
    if (!vram) return nullptr;
    // The finished frame goes to the draw buffer; the driver's swap shows it.
    g_pspGfx.vramBase = vram;
    auto* dst = reinterpret_cast<uint32_t*>(vram + g_pspGfx.drawOffset);
    // A row that holds the raster's held-back clear gives a row of that
    // colour, one that holds a texture's texels gives those, and either
    // stays as it is; the others are the raster's own rows.
    const RkRaster* r = c->raster;
    // The raster as it is between two drawing calls of another thread.
    std::unique_lock<std::mutex> hold(rkinternal::pixelLock);
    if (!hasPixels(r)) return nullptr;
    const bool held = r->clearPending && r->heldCount > 0;
    const bool allHeld = held && r->heldCount == r->height;
    ShownFrame& f = shownSlot(dst);
    f.w = std::min(r->width, kBufferWidth);
    f.h = std::min(r->height, kScreenHeight);
    f.color = r->clearColor;
    f.uniform = allHeld && !r->heldOwner;
    f.zeros = f.uniform && r->clearColor == 0;
    f.owner = held ? r->heldOwner : nullptr;
    f.dst = dst;
    // Rows wait for a reader: a texture's texels until the texture's next
    // change, the raster's own rows until the raster is next written (a
    // clear that holds every row hands it another buffer instead).
    if (!f.uniform)
        for (int y = 0; y < f.h; ++y) {
            if (held && r->heldRows[y]) {
                f.from[y] = r->heldFrom ? reinterpret_cast<const uint32_t*>(r->heldFrom[y]) : nullptr;
            } else {
                f.from[y] = reinterpret_cast<const uint32_t*>(r->pixels + size_t(y) * r->stride);
                f.rows = r->pixels;
            }
        }
    if (g_lazyShow) {
        g_shownPending.store(true, std::memory_order_release);
    } else {
        writeShown(f);
        f.dst = nullptr;
    }
    hold.unlock();
    g_driver.swapBuffers();
    return c;
}
