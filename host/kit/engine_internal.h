// Shared state of the drawing half of the kit: engine flags, render states
// and the camera update in progress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "raster_draw_internal.h"
#include "rk/rkcamera.h"
#include "rk/rkim3d.h"
#include "rk/rkmath.h"
#include "rk/rkraster.h"

namespace rkinternal {

bool engineStarted();
bool displayEnabled();
// Makes the pages of [p, p + n) resident without changing their bytes, so
// that a buffer's first use does not pay for them.
void touchPages(void* p, size_t n);
// Asks for the whole pages inside [p, p + n) to be made resident at once,
// ahead of a write of the whole block: one call costs much less than a
// fault a page. Advisory: the bytes are not touched, and nothing happens
// where the system cannot do it.
bool populatePages(void* p, size_t n);
// Whether the plainest PNG files (8-bit RGBA, IHDR, IDATs and IEND alone)
// are read straight (the default) or all through libpng, the plain way the
// other is checked against.
void setDirectPng(bool on);

// Gives the raster a serial no raster had before: its pixels may change.
void newSerial(RkRaster* raster);
// A depth raster cleared to 0: its rows marked as holding 0 (written when
// first drawn into), or written now when it has no row marks.
void clearDepthRaster(RkRaster* raster);
// Writes the clear of every pending row.
void writePendingRows(RkRaster* raster);
// Every pixel of a colour raster set to `rgba` now.
void fillColorRaster(RkRaster* raster, uint32_t rgba);
// The raster's pixels as a colour-only target.
rkdraw::Target colorTarget(RkRaster* raster);
// A colour raster's held-back clear (see RkCameraClear), written and
// forgotten; nothing when it has none. Whatever reads or writes the
// raster's pixels calls this first (drawing through a camera excepted: its
// target takes the held rows, see holdInTarget).
void writePendingClear(RkRaster* raster);
// Marks every row of a colour raster as holding `rgba` unwritten; false
// (nothing changed) for a raster without row marks.
bool holdClear(RkRaster* raster, uint32_t rgba);
// Forgets the held clear without writing it (every pixel was written).
void dropHeldClear(RkRaster* raster);
// Hands the raster's held rows to a target of its pixels, which then
// writes each row as drawing first needs it.
void holdInTarget(RkRaster* raster, rkdraw::Target& target);
// A raster given to a camera: drawn into from then on, its held rows may
// hold a texture's texels (an opaque picture's rows, not copied yet),
// and no other raster's rows hold its own.
void givenToCamera(RkRaster* raster);
// The raster's pixels are about to change (handed out, set anew, freed):
// the held rows of other rasters that hold them, and frames shown from its
// buffer, are written first, and what is known of its texels is forgotten.
// Pixel lock held.
void pixelsChange(RkRaster* raster);
// A camera's raster freed: its held rows no longer refer to anything.
void forgetHeldFrom(RkRaster* raster);
// Held while rasters' pixels or held-back clears are written, and while a
// show reads its raster: drawing and clearing on one thread never meet a
// show on another. Taken once per drawing call, clear or show, and for
// nothing but the kit's own work (no callback runs under it).
inline std::mutex pixelLock;
using PixelGuard = std::lock_guard<std::mutex>;
// Whether RkCameraClear holds the colour back (the default) or fills the
// raster at once, the plain way the other is checked against.
void setLazyClear(bool on);
// Whether a show leaves its frame for later (the default: written into
// graphics memory when something may read or write it, or the raster's
// rows when it is next written into), or writes it at once.
void setLazyShow(bool on);
// Pending shown frames with rows of `owner`'s texels written out (its
// pixels are about to change). Pixel lock held.
void writeShownFrom(const void* owner);
// Every pending shown frame written out (takes the pixel lock).
void writeShownFrames();
// The raster's rows are about to be written: pending shown frames whose
// rows lie in its buffer are written out, or, when every row is held, the
// raster moves to another buffer. Pixel lock held.
void shownRowsChange(RkRaster* raster);
// A raster being freed: a buffer pending frames read rows of is kept for
// them and taken from the raster (true). Pixel lock held.
bool keepShownRows(RkRaster* raster);
// Frees the buffers kept for shown frames that no frame reads any more
// (takes the pixel lock).
void dropSpareRows();
// Whether a pending shown frame reads rows of the raster's buffer (takes
// the pixel lock).
bool rowsShownFrom(const RkRaster* raster);
// Makes the host write pending frames out before graphics memory is used.
void registerShownWriter();

struct RenderStates {
    RkRaster* textureRaster = nullptr;
    int addressU = 1;
    int addressV = 1;
    bool depthTest = true;
    bool depthWrite = true;
    int filter = 1;
    int srcBlend = 5;
    int dstBlend = 6;
    int cull = 1;  // none
};
RenderStates& renderStates();
void resetRenderStates();

// A 4 x 4 matrix for column vectors, stored as four columns x, y, z, w of
// four floats (the layout of the console's matrix type).
struct Matrix4 {
    float m[16];
};

// The update in progress: target, view (world -> eye, looking down -z) and
// projection, built at RkCameraBeginUpdate.
struct CameraUpdate {
    RkCamera* camera = nullptr;
    rkdraw::Target target;
    RkRaster* colorRaster = nullptr;  // behind target.color
    RkRaster* depthRaster = nullptr;  // behind target.depth
    Matrix4 view;
    Matrix4 projection;
    float nearZ = 0.05f;
};
// Null outside updates.
const CameraUpdate* currentUpdate();
// The current update's target with its colour raster's held-back rows as
// they are now. Pixel lock held, inside an update.
const rkdraw::Target& drawTarget();

// A draw into the update's target with `st` whose every depth written is
// `key` (NaN: depths not known): `st` without the depth test where the key
// is not below any depth the target holds (the test passes everywhere, even
// between the draw's own pixels); the target's depth ceiling raised by what
// the draw writes. Called under the pixel lock before the draw.
rkdraw::State depthCeiling(const CameraUpdate& update, rkdraw::State st, float key);
// The same on `st` in place.
void applyDepthCeiling(const CameraUpdate& update, rkdraw::State& st, float key);
constexpr float kDepthsNotKnown = __builtin_nanf("");
// The update's depth ceiling, for a draw that keeps it itself (left out
// tests and raising as depthCeiling does); null without depths or while
// ceilings are off.
float* depthCeilingOf(const CameraUpdate& update);
// Whether draws skip a depth test their depths always pass (the default),
// or test every pixel, the plain way.
void setDepthCeilings(bool on);
// Matrix products a row's three lanes at a time where the processor has
// AVX (the default), or two and one (SSE2); the same bits. Returns whether
// they were wide.
bool setWideProducts(bool on);

// Transforms points given in world space through `world` (row-vector kit
// matrix, null: identity) and the current camera into rasteriser vertices.
struct VertexTransform {
    double clip[4][4];   // rows: clip x, y, z, w as functions of (x, y, z, 1)
    double eye[4];       // distance in front of the camera
    double cols[4][4];   // clip transposed: cols[c][r] = clip[r][c]
    // One row at a time, in double.
    void applyPlain(float x, float y, float z, rkdraw::Vertex& out) const;
    // The same operations in the same order, two rows per register.
    void apply(float x, float y, float z, rkdraw::Vertex& out) const {
#if defined(__SSE2__)
        const __m128d px = _mm_set1_pd(x), py = _mm_set1_pd(y), pz = _mm_set1_pd(z);
        auto rows = [&](int r) {
            const __m128d xy = _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(&cols[0][r]), px),
                                          _mm_mul_pd(_mm_loadu_pd(&cols[1][r]), py));
            return _mm_add_pd(_mm_add_pd(xy, _mm_mul_pd(_mm_loadu_pd(&cols[2][r]), pz)), _mm_loadu_pd(&cols[3][r]));
        };
        static_assert(offsetof(rkdraw::Vertex, w) == offsetof(rkdraw::Vertex, x) + 3 * sizeof(float));
        _mm_storeu_ps(&out.x, _mm_movelh_ps(_mm_cvtpd_ps(rows(0)), _mm_cvtpd_ps(rows(2))));
        out.eyeZ = float(eye[0] * double(x) + eye[1] * double(y) + eye[2] * double(z) + eye[3]);
#else
        applyPlain(x, y, z, out);
#endif
    }
};
// Valid until the next call.
const VertexTransform& makeTransform(const CameraUpdate& update, const RkMatrix* world);
// makeTransform one entry at a time: the same bits.
VertexTransform makeTransformPlain(const CameraUpdate& update, const RkMatrix* world);
// On (the default): makeTransform given a world matrix that differs from
// the last one only in its position row works out that row's column alone;
// off: every transform made whole.
void setKeptTransforms(bool on);
// How many transforms makeTransform made whole so far: while it stays, each
// transform it gives has the columns 0 .. 2 of the last one.
unsigned transformsMadeWhole();

// The same transform two points at a time, one per lane (p: x, y, z), with
// the same operations in the same order: the same bits.
class PairTransform {
public:
    explicit PairTransform(const VertexTransform& t) : t_(t) {
#if defined(__SSE2__)
        for (int c = 0; c < 4; ++c) {
            for (int r = 0; r < 4; ++r) m_[r][c] = _mm_set1_pd(t.clip[r][c]);
            m_[4][c] = _mm_set1_pd(t.eye[c]);
        }
#endif
    }
    void apply(const float* p0, const float* p1, rkdraw::Vertex& out0, rkdraw::Vertex& out1) const {
#if defined(__SSE2__)
        auto lanes = [](float a, float b) { return _mm_cvtps_pd(_mm_unpacklo_ps(_mm_set_ss(a), _mm_set_ss(b))); };
        const __m128d px = lanes(p0[0], p1[0]), py = lanes(p0[1], p1[1]), pz = lanes(p0[2], p1[2]);
        auto row = [&](const __m128d* m) {
            const __m128d xy = _mm_add_pd(_mm_mul_pd(m[0], px), _mm_mul_pd(m[1], py));
            return _mm_cvtpd_ps(_mm_add_pd(_mm_add_pd(xy, _mm_mul_pd(m[2], pz)), m[3]));
        };
        const __m128 xy = _mm_unpacklo_ps(row(m_[0]), row(m_[1]));  // x0 y0 x1 y1
        const __m128 zw = _mm_unpacklo_ps(row(m_[2]), row(m_[3]));  // z0 w0 z1 w1
        const __m128 e = row(m_[4]);
        _mm_storeu_ps(&out0.x, _mm_movelh_ps(xy, zw));
        _mm_storeu_ps(&out1.x, _mm_movehl_ps(zw, xy));
        _mm_store_ss(&out0.eyeZ, e);
        _mm_store_ss(&out1.eyeZ, _mm_shuffle_ps(e, e, 1));
#else
        t_.applyPlain(p0[0], p0[1], p0[2], out0);
        t_.applyPlain(p1[0], p1[1], p1[2], out1);
#endif
    }

private:
    [[maybe_unused]] const VertexTransform& t_;  // the plain rows, without SSE2
#if defined(__SSE2__)
    __m128d m_[5][4];  // rows x, y, z, w, eye; each entry in both lanes
#endif
};

// `count` immediate-mode vertices into rasteriser ones: positions through
// `t`, attributes copied. `lanes` (2, 4 or 8): the most points at a time,
// four where the processor has AVX2, eight with AVX-512 (the same bits).
void transformIm3D(const VertexTransform& t, const RkIm3DVertex* in, int count, rkdraw::Vertex* out, int lanes);

// Particle tanks drawn with `lanes` corners worked out at a time (8, 4 or
// 1, as drawAlignedPointQuads and transformIm3D take them; 8 at start) or,
// 0, one quad at a time, each corner transformed alone by the plain rows:
// the reference the others are checked against.
void setTankLanes(int lanes);

// Draw state from the render states, with `texture` (null: untextured).
rkdraw::State drawState(const RenderStates& rs, RkRaster* texture, int filter, int addressU,
                        int addressV);
rkdraw::Texture textureOf(RkRaster* raster);

// A transform inside an open RkIm3DReplay scope: the vertices the replay
// kept from the same transform (the same input positions and attributes,
// world matrix and camera) and `key` their depthKey, valid until the replay's scope changes (see
// batchOwnVertices); null when they are to be transformed. Null
// `vertices`: those given to this transform in the replay's last scope.
const rkdraw::Vertex* replayTransform(const CameraUpdate& update, const RkIm3DVertex* vertices, int count,
                                      const RkMatrix* world, float& key);
// The one depth `count` > 0 vertices write (1 / distance), or
// kDepthsNotKnown when their distances differ.
float depthKey(const rkdraw::Vertex* v, size_t count);
// The batch's vertices copied out of the replay that gave them, if it did:
// called before the replay's kept vertices change or go.
void batchOwnVertices();
// An indexed draw (type 3 or 4) inside an open RkIm3DReplay scope: true
// when the replay drew it, false when it is to be drawn plainly. Under the
// pixel lock.
bool replayDraw(const rkdraw::Target& target, const rkdraw::State& state, float nearZ, const RkRaster* texture,
                int type, const rkdraw::Vertex* vertices, int numVertices, const uint16_t* indices, int count);
// Draws drawn from kept fragments on this thread so far.
long replayedDraws();

// Whether a capture records draws, or an RkIm3DReplay scope is open on
// this thread: a draw then goes through the transform and draw calls.
bool capturing();
bool replayOpen();
// Whether RkIm3DBoxOutside may answer TRUE: culling on, nothing captured.
bool boxesTested();

void captureRecord(const void* vertices, int numVertices, const RkMatrix* matrix, uint32_t flags);
void captureDraw(int type, const uint16_t* indices, int count);

}  // namespace rkinternal
