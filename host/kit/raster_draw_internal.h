// Software rasteriser of the kit: triangles in clip space onto an RGBA8888
// colour buffer (R in the lowest byte) and a float depth buffer.
//
// Pixel rules: centres at +0.5, window positions snapped to 1/16 pixel,
// top-left fill rule, perspective-correct attributes, depth key 1/eyeZ
// (larger is nearer, cleared to 0), test "nearer or equal", no far clip.
#pragma once

#include <cstdint>
#include <vector>

namespace rkdraw {

enum Filter { kFilterNearest = 1, kFilterLinear = 2 };
enum Address { kAddressWrap = 1, kAddressMirror = 2, kAddressClamp = 3, kAddressBorder = 4 };
enum Blend {
    kBlendZero = 1, kBlendOne = 2, kBlendSrcColor = 3, kBlendInvSrcColor = 4,
    kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6, kBlendDestAlpha = 7, kBlendInvDestAlpha = 8,
    kBlendDestColor = 9, kBlendInvDestColor = 10, kBlendSrcAlphaSat = 11
};
enum Cull { kCullNone = 1, kCullBack = 2, kCullFront = 3 };

// A pixel a draw computed: where, its source colour (alpha not 0) and
// depth key, before the depth test and the blend.
struct Fragment {
    int32_t i, j;  // column, row
    uint32_t color;
    float key;
};

// A depth row held as one key over some of its columns: the row's depth
// outside them (base; < 0: the depths the row has written) and a bit per
// column that holds `key`. depthPending holds kDepthSpansHeld for it.
struct DepthSpans {
    uint64_t bits[8];
    float key;
    float base;
};
constexpr int kDepthSpansWidth = 512;
constexpr float kDepthSpansHeld = __builtin_inff();

struct Target {
    uint32_t* color = nullptr;   // may be null (depth only)
    int colorStride = 0;         // in pixels
    float* depth = nullptr;      // may be null (no depth buffer)
    int depthStride = 0;         // in floats
    int width = 0;
    int height = 0;
    // Per depth row, the depth the whole row holds but has not written yet,
    // or < 0 when the row is written; the rasteriser writes a row before it
    // reads it. Null: every row is written. Rows are depthWidth floats long.
    float* depthPending = nullptr;
    int depthWidth = 0;
    // Per depth row, its spans where depthPending holds kDepthSpansHeld
    // (null: no row is held so; rows at most kDepthSpansWidth wide). With
    // markDepths, a draw whose depth test is left out and whose rows are
    // 1:1 texels marks the depths it writes there instead of writing them;
    // the rasteriser writes a row before it reads it.
    DepthSpans* depthSpans = nullptr;
    bool markDepths = false;
    // Per colour row, non-zero while the row holds heldColor but has not
    // written it; colorHeldCount counts those rows. The rasteriser writes a
    // row before it reads it, and a row that an opaque picture covers from
    // end to end is never written. Null: every row is written.
    uint8_t* colorHeld = nullptr;
    int* colorHeldCount = nullptr;
    uint32_t heldColor = 0;
    // Per held colour row, the `width` texels it holds instead of heldColor
    // (an opaque 1:1 picture covered it from end to end), or null; they
    // are the pixels of the texture owner *heldOwner, one owner at a time.
    // Null: such a row is written at once.
    const uint32_t** colorFrom = nullptr;
    const void** heldOwner = nullptr;
    // With no colour and no depth and the plain loops (State::scalar): the
    // fragments a draw computes are appended here, in the order it makes
    // them, instead of being drawn.
    std::vector<Fragment>* fragments = nullptr;
};

// What the texels of a texture row are: not looked at yet, all opaque, some
// neither clear (alpha 0) nor opaque, each clear or opaque, all clear.
enum : uint8_t { kRowUnknown = 0, kRowOpaque = 1, kRowBlended = 2, kRowClearOrOpaque = 3, kRowClear = 4 };

struct Texture {
    const uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // in pixels
    // Per texel row, what its texels are (kRowOpaque and the others; looked
    // at and noted on first need); null: not kept. owner: whose pixels they
    // are, for a target row that holds them (null: no row may).
    uint8_t* opaqueRows = nullptr;
    const void* owner = nullptr;
    bool operator==(const Texture&) const = default;
};

struct State {
    Texture texture;        // pixels null: untextured
    int filter = kFilterNearest;
    int addressU = kAddressWrap;
    int addressV = kAddressWrap;
    bool depthTest = true;
    bool depthWrite = true;
    int srcBlend = kBlendSrcAlpha;
    int dstBlend = kBlendInvSrcAlpha;
    int cull = kCullNone;
    bool scalar = false;    // the plain per-pixel loops only (the reference of the span paths)
    bool narrow = false;    // SSE2 only: spans four pixels at a time, list corners two lanes at a time
    bool noWider = false;   // AVX2 at most: spans eight pixels at a time, not sixteen
    bool operator==(const State&) const = default;
};

// One vertex after transformation: clip position, distance in front of the
// camera (near clipping and depth key), texture coordinates, colour.
struct Vertex {
    float x, y, z, w;
    float eyeZ;
    float u, v;
    uint32_t color;  // R lowest
};

// Clip against the near plane (eyeZ >= nearZ) and a guard band, project to
// the target's window and fill. Returns the number of triangles drawn.
int drawTriangle(const Target& target, const State& state, float nearZ,
                 const Vertex& a, const Vertex& b, const Vertex& c);

// Writes every depth row of the target that only holds its depth.
void writeHeldDepths(const Target& target);
// Writes every colour row of the target that only holds its colour.
void writeHeldColors(const Target& target);

// The quad (a, b, c) + (a, c, d); screen-aligned rectangles of constant
// depth and colour take a faster path with the same coverage.
int drawQuad(const Target& target, const State& state, float nearZ,
             const Vertex& a, const Vertex& b, const Vertex& c, const Vertex& d);

// An indexed triangle list; runs (a, b, c, a, c, d) are drawn as drawQuad
// draws them. Indices must lie within `vertices`.
int drawTriangleList(const Target& target, const State& state, float nearZ, const Vertex* vertices,
                     const uint16_t* indices, int count);

// Quads n = 0 .. quads - 1 of vertices 4n .. 4n + 3, each drawn as drawQuad
// draws it, through the list set-up.
int drawQuadList(const Target& target, const State& state, float nearZ, const Vertex* vertices, int quads);

// Quads around points (particles). Quad n has the corners p + offset[k],
// k = 0 .. 3, p being point n and the sums in float; each corner taken to
// clip space by the rows clip (x, y, z, w) and eye as ((r0 x + r1 y) + r2 z)
// + r3 in double, then rounded to float; colour tint x colors[n] (or x
// color); texture coordinates (u0, v0), (u0, v1), (u1, v1), (u1, v0) of
// uvs[n] (or uv).
struct PointQuads {
    const float* points = nullptr;     // x y z, 12 bytes a point
    const uint8_t* colors = nullptr;   // R G B A a point, or null
    uint32_t color = 0xFFFFFFFFu;      // R lowest
    uint32_t tint = 0xFFFFFFFFu;
    const float* uvs = nullptr;        // u0 v0 u1 v1 a point, or null
    float uv[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    float offset[4][3] = {};
    double clip[4][4] = {};
    double eye[4] = {};
    int count = 0;
    // The target's depth ceiling: no depth it holds (or holds back) is
    // greater, NaNs aside; null: none known. The aligned path leaves out
    // the depth tests that pass there and raises it by what it writes;
    // the others make it unknown (infinite) where they write depths.
    float* ceiling = nullptr;
};

// Each quad drawn as drawQuad draws its four vertices. `lanes` (1, 4 or 8):
// the most corners worked out at a time, four where the processor has
// AVX2, eight with AVX-512 (the same bits).
void drawPointQuads(const Target& target, const State& state, float nearZ, const PointQuads& quads, int lanes);

// The same where the camera and the offsets keep every quad screen-aligned
// and `lanes` and the processor allow four or eight at a time; elsewhere
// false, nothing drawn.
bool drawAlignedPointQuads(const Target& target, const State& state, float nearZ, const PointQuads& quads,
                           int lanes);
// Where the points' columns and rows are looked up in tables made for the
// camera (eight at a time): 0 never (the set-up's arithmetic), 1 where a
// batch's points are many or the tables kept (the default), 2 always. The
// same pixels. pointTabledGroups: groups of eight so set up on this thread.
void setPointTables(int mode);
// On (the default): a group's one-pixel points whose rows hold nothing
// back are tested and written together where no two share a pixel; off:
// one lane at a time. The same pixels. pointTogetherGroups: groups so
// drawn on this thread.
void setPointsTogether(bool on);
unsigned long pointTogetherGroups();
// On (the default): of those, groups that read no pixel (no depth test,
// every colour written as it is) store their pixels lane after lane; off:
// with the masked gathers and scatters as the others. The same pixels.
// pointStoredGroups: groups so stored on this thread.
void setPointStores(bool on);
unsigned long pointStoredGroups();
// On (the default): of those, full groups set up through the tables are
// drawn straight from them, their set-up not kept; off: set up ahead of
// the groups drawing. The same pixels. pointStraightGroups: groups so
// drawn on this thread.
void setPointsStraight(bool on);
unsigned long pointStraightGroups();

// Whether kept fragments drawn with marks gather the columns they draw 64
// at a time (the default) or mark them sixteen at a time as they go.
void setMarksGathered(bool on);
unsigned long pointTabledGroups();

// An indexed triangle strip (every second triangle turned round). Two
// triangles in a row whose four vertices form a screen-aligned rectangle
// take the rectangle set-up, with the pixels of the two triangles. Indices
// must lie within `vertices`.
int drawTriangleStrip(const Target& target, const State& state, float nearZ, const Vertex* vertices,
                      const uint16_t* indices, int count);
// On (the default): the rectangles of strips are set up as drawQuad sets
// its up, corners two lanes at a time; off: the plain set-up, the way the
// other is checked against (the same pixels).
void setFastStrips(bool on);
// A textured strip rectangle as the strip set-up fills it (its two
// triangles on the texel grid): covered pixels, texture coordinates at the
// first pixel centre and per pixel, colour and depth key; and its corners
// in the order round it: their window positions and the vertices they are.
struct StripRectFill {
    int64_t i0, i1, j0, j1;
    double u0, du, v0, dv;
    uint32_t color;
    float key;
    int64_t X[4], Y[4];
    const Vertex* corner[4];
};
// While `into` is set (on this thread), each such rectangle filled is kept
// there and counted in *count.
void recordStripRects(StripRectFill* into, int* count);
// The rectangle filled again as the strip set-up fills it; false, nothing
// drawn, where strips do not take that set-up (plain loops, fast strips off).
bool fillStripRectAgain(const Target& target, const State& state, const StripRectFill& fill);
// One axis (x: 0, y: 1) of a textured strip rectangle as the strip set-up
// fills it (alpha blended, on a target of positions in 32 bits): its two
// sides at clip coordinates c along the axis, the corners' w, and the
// sides' texture coordinates t along it give the sides' window positions
// P (1/16 pixel), the covered pixels and the coordinate at the first pixel
// centre and per pixel. False where the set-up fills no such rectangle: a
// side outside the guard band, the sides at one place, no pixel covered,
// or coordinates whose steps do not give its triangles' texels. What the
// other axis and the order of the corners decide is the caller's.
struct StripRectAxis {
    int64_t P[2];
    int64_t first, last;
    double t0, dt;
};
bool stripRectAxis(const Target& target, const State& state, int axis, const float c[2], float w, const float t[2],
                   StripRectAxis& out);
// On (the default): untinted 1:1 texel rows that are all clear are left
// out of an alpha blend, and those of clear and opaque texels copy their
// opaque ones; off: they blend as any other row, the way the others are
// checked against (the same pixels and depths).
void setClearOrOpaqueRows(bool on);
// On (the default): such rows of a sprite, and the runs of kept fragments,
// whose depths are marked, not tested, go through loops of their own; off:
// through the general ones, which they are checked against.
void setMarkedRowsLoop(bool on);

// Fragments kept to be drawn again: runs of pixels of one row and one key,
// each pixel's colour in `colors` (alpha 0: the pixel is left as it is).
struct FragmentRuns {
    struct Run {
        int32_t i, j, n;
        float key;
        uint32_t at;  // first colour
    };
    std::vector<Run> runs;
    std::vector<uint32_t> colors;
};

// Runs of the fragments of one draw, in draw order. Where no two of them
// share a pixel the order does not matter: they are taken row by row, and
// gaps of up to `gap` pixels within a row are filled with alpha 0.
FragmentRuns fragmentRuns(const std::vector<Fragment>& fragments, int gap);

// The depth test, depth write and blend of kept fragments with `state`'s,
// pixel by pixel in run order: what the draw that made them does with them.
// Held colour and depth rows the runs touch are written first.
void drawFragments(const Target& target, const State& state, const FragmentRuns& runs);

void clearColor(const Target& target, uint32_t rgba);
void clearDepth(const Target& target);

// Sampling, exposed for tests and the rectangle path: u, v in texture
// space (0..1 over the image), result RGBA8888.
uint32_t sample(const State& state, float u, float v);

}  // namespace rkdraw
