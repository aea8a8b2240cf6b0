// 2D toolkit: the transform stack and the matrices built from it.
#include "toolkit2d/tk2dglobals.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace tk2d;

namespace {

// Grows the stack by one level holding a copy of the previous top (or
// left as it is, for a caller that writes all of it).
bool pushLevel(bool copy = true) {
    Tk2dGlobals& g = tk2dGlobals;
    if (g.top >= tk2dCTMDEPTH - 1) return false;
    RkMatrix*& slot = g.stack[g.top + 1];
    if (!slot) {
        slot = RkMatrixCreate();
        if (!slot) return false;
    }
    if (copy) RkMatrixCopy(slot, g.stack[g.top]);
    g.top++;
    _tk2dTransformChanged();
    return true;
}

// A matrix's rows right, up and at with the words beside them (its flags
// and padding): all of a product's result but its position row, which
// depends on nothing else.
constexpr size_t kRowsBytes = offsetof(RkMatrix, pos);
struct Rows {
    unsigned char bytes[kRowsBytes];
};

template <typename T>
bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool sameRows(const Rows& kept, const RkMatrix& m) { return std::memcmp(kept.bytes, &m, kRowsBytes) == 0; }
void keepRows(Rows& kept, const RkMatrix& m) { std::memcpy(kept.bytes, &m, kRowsBytes); }

// `rows` with the position row p (its padding word 0, as products write it).
void withPosition(RkMatrix& out, const Rows& rows, const RkV3d& p) {
    static_assert(sizeof(RkMatrix) == 64 && offsetof(RkMatrix, pos) == 48);
    std::memcpy(&out, rows.bytes, kRowsBytes);
    const RkReal row[4] = {p.x, p.y, p.z, 0.0f};
    std::memcpy(&out.pos, row, sizeof row);
}

// Bumped whenever a stage below is set to other values: the axis tables'
// stages changed.
RkUInt32 stagesSet = 0;

// The position row of the product p * b as the kit's product works it out:
// each lane ((x right + y up) + z at) + pos in double, rounded once to
// single. `b` is kept in double (exactly its single values), x and y in the
// two lanes of one register.
struct PointStage {
#if defined(__SSE2__)
    __m128d xy[4];  // right, up, at, pos: x and y
    double z[4];
#else
    double m[4][3];
#endif
    void set(const RkMatrix& b) {
        const PointStage was = *this;
        const RkV3d* rows[4] = {&b.right, &b.up, &b.at, &b.pos};
        for (int r = 0; r < 4; r++) {
#if defined(__SSE2__)
            xy[r] = _mm_setr_pd(rows[r]->x, rows[r]->y);
            z[r] = rows[r]->z;
#else
            m[r][0] = rows[r]->x;
            m[r][1] = rows[r]->y;
            m[r][2] = rows[r]->z;
#endif
        }
        if (std::memcmp(&was, this, sizeof was) != 0) ++stagesSet;
    }
    RkV3d apply(const RkV3d& p) const {
        const double x = p.x, y = p.y, w = p.z;
#if defined(__SSE2__)
        const __m128d px = _mm_set1_pd(x), py = _mm_set1_pd(y), pz = _mm_set1_pd(w);
        const __m128d s = _mm_add_pd(_mm_add_pd(_mm_mul_pd(px, xy[0]), _mm_mul_pd(py, xy[1])), _mm_mul_pd(pz, xy[2]));
        alignas(16) double out[2];
        _mm_store_pd(out, _mm_add_pd(s, xy[3]));
        return RkV3d{RkReal(out[0]), RkReal(out[1]), RkReal(((x * z[0] + y * z[1]) + w * z[2]) + z[3])};
#else
        const auto lane = [&](int c) { return RkReal(((x * m[0][c] + y * m[1][c]) + w * m[2][c]) + m[3][c]); };
        return RkV3d{lane(0), lane(1), lane(2)};
#endif
    }
    // Entry r, c (rows right, up, at, pos; columns x, y, z).
    double at(int r, int c) const {
#if defined(__SSE2__)
        if (c == 2) return z[r];
        alignas(16) double lanes[2];
        _mm_store_pd(lanes, xy[r]);
        return lanes[c];
#else
        return m[r][c];
#endif
    }
    // Whether x goes to the x lane and not to y, y to the y lane and not
    // to x, each through a nonzero factor; all entries finite. z and the
    // z lane may take and give anything.
    bool keepsAxesApart() const {
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 3; c++)
                if (!std::isfinite(at(r, c))) return false;
        return at(0, 0) != 0.0 && at(1, 1) != 0.0 && at(1, 0) == 0.0 && at(0, 1) == 0.0;
    }
};

// What M was last made from and its rows. Sprites drawn one after the other
// under one transform differ from each other in their position only.
struct CtmRows {
    bool made = false;
    Rows top;  // of the stack's top
    RkMatrix device;
    RkReal depth, viewWidth, viewHeight;
    // The device matrix, the depth's and the unit's scales, the corner's translation.
    PointStage stages[4];
    Rows ctm;
};
CtmRows ctmRows;

// The drawing matrix's rows last made, from M's rows and the camera's LTM.
struct DrawRows {
    bool made = false;
    Rows ctm;
    RkMatrix ltm;
    PointStage camera;  // the LTM
    Rows draw;
};
DrawRows drawRows;

// The rows of the level last pushed with a matrix: the matrix's rows times
// the level under it.
struct PushRows {
    bool made = false;
    Rows matrix;
    RkMatrix under;
    PointStage stage;  // the level under
    Rows rows;
};
PushRows pushRows;
bool reuseRows = true;

// A kept draw's position lanes by axis, for |x|, |y| <= kAxisBound. Each
// step of a stage (a product, a sum, a rounding) keeps the order of its
// input, so a lane's value is monotone in x for a fixed y and the other way
// round. Where every stage keeps the axes apart, a y lane takes +-0 of x
// and the x lane +-0 of y; where the z lanes at the four corners of the
// bound are finite and alike (and not a zero whose sign the sum's other
// terms decide), they are that inside it, and so add the same to the x and
// y lanes. +-0 added to the nonzero product of a nonzero input leaves it:
// while no lane's input to a stage is 0, x alone gives the x lanes of the
// pushed level and of the drawing matrix, y the y lanes. Each axis's
// lanes are kept by the bits of its input.
constexpr RkReal kAxisBound = 1048576.0f;
// An entry's key and drawing lane side by side, the pushed level's lane
// apart: a draw that keeps no level reads the one line. The key of an entry
// no input has (not a number, beyond the bound).
constexpr RkUInt32 kNoKey = 0x7FC00001u;
struct AxisEntry {
    RkUInt32 key = kNoKey;  // the input's bits
    RkReal draw = 0;
};
constexpr int kAxisBits = 11;
// Entries are kept by groups of a cache line's: a group holds entries of
// the making it is marked with.
constexpr int kGroupBits = 3;
struct AxisTable {
    RkUInt32 made[1 << (kAxisBits - kGroupBits)] = {};  // of each group
    AxisEntry entry[1 << kAxisBits];
    RkReal level[1 << kAxisBits] = {};

    // The entry for `key` in `slot` of the making `now`, or null.
    const AxisEntry* find(RkUInt32 slot, RkUInt32 key, RkUInt32 now) const {
        const AxisEntry& e = entry[slot];
        return made[slot >> kGroupBits] == now && e.key == key ? &e : nullptr;
    }
    void keep(RkUInt32 slot, RkUInt32 key, RkUInt32 now, RkReal levelLane, RkReal drawLane) {
        RkUInt32& group = made[slot >> kGroupBits];
        if (group != now) {
            // The group's other entries are of an older making.
            AxisEntry* first = &entry[slot >> kGroupBits << kGroupBits];
            for (int k = 0; k < 1 << kGroupBits; k++) first[k].key = kNoKey;
            group = now;
        }
        entry[slot] = AxisEntry{key, drawLane};
        level[slot] = levelLane;
    }
};
struct AxisTables {
    RkUInt32 made = 0;    // counts the makings (0: none yet)
    RkUInt32 stages = 0;  // stagesSet when made
    RkUInt32 zBits = 0;
    bool camera = false;
    bool usable = false;
    RkReal levelZ = 0, drawZ = 0;
    AxisTable x, y;
};
AxisTables axisTables;
bool byAxis = true;

RkUInt32 bitsOf(RkReal v) {
    RkUInt32 b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

RkUInt32 axisSlot(RkUInt32 bits) { return (bits * 0x9E3779B1u) >> (32 - kAxisBits); }

// The tables made anew for the stages (the pushed level's first) and the
// position's z: usable where every stage keeps the axes apart and the z
// lanes at the bound's corners are finite and alike.
void makeAxes(AxisTables& t, const PointStage* const stages[], int count, RkReal z, bool camera) {
    if (++t.made == 0) {
        t.x = AxisTable{};
        t.y = AxisTable{};
        t.made = 1;
    }
    t.stages = stagesSet;
    t.zBits = bitsOf(z);
    t.camera = camera;
    t.usable = false;
    if (!std::isfinite(z)) return;
    RkV3d corner[4];
    for (int c = 0; c < 4; c++) corner[c] = RkV3d{c & 1 ? kAxisBound : -kAxisBound, c & 2 ? kAxisBound : -kAxisBound, z};
    for (int k = 0; k < count; k++) {
        const PointStage& s = *stages[k];
        if (!s.keepsAxesApart()) return;
        for (RkV3d& p : corner) {
            p = s.apply(p);
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return;
        }
        // A zero sum is -0 only where its last term, the stage's z, is.
        const RkUInt32 zk = bitsOf(corner[0].z);
        if (bitsOf(corner[1].z) != zk || bitsOf(corner[2].z) != zk || bitsOf(corner[3].z) != zk ||
            (corner[0].z == 0.0f && std::signbit(s.at(3, 2))))
            return;
        if (k == 0) t.levelZ = corner[0].z;
    }
    t.drawZ = corner[0].z;
    t.usable = true;
}

}  // namespace

RkBool Tk2dCTMPush() {
    return pushLevel() ? TRUE : FALSE;
}

RkBool Tk2dCTMPop() {
    Tk2dGlobals& g = tk2dGlobals;
    if (g.top <= 0) return FALSE;
    g.top--;
    _tk2dTransformChanged();
    _tk2dInvalidateCTM();
    return TRUE;
}

RkBool Tk2dCTMSetIdentity() {
    RkMatrixSetIdentity(tk2dGlobals.stack[tk2dGlobals.top]);
    _tk2dTransformChanged();
    _tk2dInvalidateCTM();
    return TRUE;
}

RkBool Tk2dCTMScale(RkReal x, RkReal y) {
    RkV3d v = {x, y, 1.0f};
    RkMatrixScale(tk2dGlobals.stack[tk2dGlobals.top], &v, rkCOMBINEPRECONCAT);
    _tk2dTransformChanged();
    _tk2dInvalidateCTM();
    return TRUE;
}

RkBool Tk2dCTMTranslate(RkReal x, RkReal y) {
    RkV3d v = {x, y, 0.0f};
    RkMatrixTranslate(tk2dGlobals.stack[tk2dGlobals.top], &v, rkCOMBINEPRECONCAT);
    _tk2dTransformChanged();
    _tk2dInvalidateCTM();
    return TRUE;
}

RkBool Tk2dCTMRotate(RkReal angle) {
    RkV3d axis = {0.0f, 0.0f, 1.0f};
    RkMatrixRotate(tk2dGlobals.stack[tk2dGlobals.top], &axis, angle, rkCOMBINEPRECONCAT);
    _tk2dTransformChanged();
    _tk2dInvalidateCTM();
    return TRUE;
}

RkBool tk2d::_tk2dCTMPush(const RkMatrix* matrix) {
    Tk2dGlobals& g = tk2dGlobals;
    _tk2dInvalidateCTM();
    // With a matrix, the new level is written whole below.
    if (!pushLevel(matrix == nullptr)) return FALSE;
    if (!matrix) return TRUE;
    PushRows& m = pushRows;
    const RkMatrix& under = *g.stack[g.top - 1];
    if (m.made && reuseRows && sameRows(m.matrix, *matrix) && sameBits(m.under, under)) {
        withPosition(*g.stack[g.top], m.rows, m.stage.apply(matrix->pos));
    } else {
        RkMatrixMultiply(g.stack[g.top], matrix, &under);
        keepRows(m.matrix, *matrix);
        m.under = under;
        m.stage.set(under);
        keepRows(m.rows, *g.stack[g.top]);
        m.made = true;
    }
    return TRUE;
}

RkBool tk2d::_tk2dCTMSet(const RkMatrix* matrix) {
    Tk2dGlobals& g = tk2dGlobals;
    _tk2dInvalidateCTM();
    if (!pushLevel()) return FALSE;
    if (matrix) RkMatrixCopy(g.stack[g.top], matrix);
    return TRUE;
}

const RkMatrix* tk2d::_tk2dCTMGetDirect() {
    return tk2dGlobals.stack[tk2dGlobals.top];
}

RkMatrix* tk2d::_tk2dCTMGet() {
    Tk2dGlobals& g = tk2dGlobals;
    if (!g.ctmValid) {
        RkReal d = _tk2dEffectiveDepth();
        CtmRows& m = ctmRows;
        if (m.made && reuseRows && sameRows(m.top, *g.stack[g.top]) && sameBits(m.device, g.deviceMatrix) &&
            sameBits(m.depth, d) && sameBits(m.viewWidth, g.viewWidth) && sameBits(m.viewHeight, g.viewHeight)) {
            // Only the position row differs from the M made last: it is
            // worked out alone, through the same products.
            RkV3d p = g.stack[g.top]->pos;
            for (const PointStage& stage : m.stages) p = stage.apply(p);
            withPosition(g.ctm, m.ctm, p);
        } else {
            RkReal s = g.viewWidth < g.viewHeight ? g.viewWidth : g.viewHeight;
            RkV3d depth = {d, d, 1.0f};
            RkV3d unit = {-s, s, 1.0f};
            RkV3d corner = {g.viewWidth * d / 2.0f, -g.viewHeight * d / 2.0f, 0.0f};
            RkMatrixMultiply(&g.ctm, g.stack[g.top], &g.deviceMatrix);
            RkMatrixScale(&g.ctm, &depth, rkCOMBINEPOSTCONCAT);
            RkMatrixScale(&g.ctm, &unit, rkCOMBINEPOSTCONCAT);
            RkMatrixTranslate(&g.ctm, &corner, rkCOMBINEPOSTCONCAT);
            // The stages as the products above took them.
            RkMatrix stage[3];
            for (RkMatrix& one : stage) RkMatrixSetIdentity(&one);
            RkMatrixScale(&stage[0], &depth, rkCOMBINEREPLACE);
            RkMatrixScale(&stage[1], &unit, rkCOMBINEREPLACE);
            RkMatrixTranslate(&stage[2], &corner, rkCOMBINEREPLACE);
            m.stages[0].set(g.deviceMatrix);
            for (int i = 0; i < 3; i++) m.stages[i + 1].set(stage[i]);
            keepRows(m.top, *g.stack[g.top]);
            m.device = g.deviceMatrix;
            m.depth = d;
            m.viewWidth = g.viewWidth;
            m.viewHeight = g.viewHeight;
            keepRows(m.ctm, g.ctm);
            m.made = true;
        }
        g.ctmInverseValid = FALSE;  // inverted when first asked for
        g.ctmValid = TRUE;
    }
    RkFrame* frame = g.camera ? RkCameraGetFrame(g.camera) : nullptr;
    if (frame) {
        const RkMatrix* ltm = RkFrameGetLTM(frame);
        DrawRows& m = drawRows;
        if (m.made && reuseRows && sameRows(m.ctm, g.ctm) && sameBits(m.ltm, *ltm)) {
            withPosition(g.drawMatrix, m.draw, m.camera.apply(g.ctm.pos));
        } else {
            RkMatrixMultiply(&g.drawMatrix, &g.ctm, ltm);
            keepRows(m.ctm, g.ctm);
            m.ltm = *ltm;
            m.camera.set(*ltm);
            keepRows(m.draw, g.drawMatrix);
            m.made = true;
        }
    } else {
        RkMatrixCopy(&g.drawMatrix, &g.ctm);
    }
    return &g.drawMatrix;
}

RkBool tk2d::_tk2dCTMDrawKept(const RkMatrix* matrix, RkMatrix* level, RkMatrix* draw) {
    Tk2dGlobals& g = tk2dGlobals;
    if (!reuseRows || g.top >= tk2dCTMDEPTH - 1 || !g.stack[g.top + 1]) return FALSE;
    const PushRows& pushed = pushRows;
    if (matrix && !(pushed.made && sameRows(pushed.matrix, *matrix) && sameBits(pushed.under, *g.stack[g.top])))
        return FALSE;
    const CtmRows& m = ctmRows;
    const RkReal d = _tk2dEffectiveDepth();
    if (!m.made || !(matrix ? sameBits(m.top, pushed.rows) : sameRows(m.top, *level)) ||
        !sameBits(m.device, g.deviceMatrix) || !sameBits(m.depth, d) || !sameBits(m.viewWidth, g.viewWidth) ||
        !sameBits(m.viewHeight, g.viewHeight))
        return FALSE;
    RkFrame* frame = g.camera ? RkCameraGetFrame(g.camera) : nullptr;
    const RkMatrix* ltm = frame ? RkFrameGetLTM(frame) : nullptr;
    const DrawRows& drawn = drawRows;
    if (ltm && !(drawn.made && sameBits(drawn.ctm, m.ctm) && sameBits(drawn.ltm, *ltm))) return FALSE;
    // Every product made before from what it is made of now: the position
    // rows alone, through the stages the pushed level, M and the drawing
    // matrix take them.
    const PointStage* stages[6] = {&pushed.stage, &m.stages[0], &m.stages[1], &m.stages[2], &m.stages[3], &drawn.camera};
    const int count = ltm ? 6 : 5;
    AxisTables& t = axisTables;
    // Positions past the bound (not a number, infinite) are worked out:
    // they leave the tables as they are.
    const bool axes = matrix && byAxis && std::fabs(matrix->pos.x) <= kAxisBound &&
                      std::fabs(matrix->pos.y) <= kAxisBound;
    RkUInt32 xKey = 0, yKey = 0;
    if (axes) {
        const RkV3d& in = matrix->pos;
        if (t.made == 0 || t.stages != stagesSet || t.zBits != bitsOf(in.z) || t.camera != (ltm != nullptr))
            makeAxes(t, stages, count, in.z, ltm != nullptr);
        xKey = bitsOf(in.x);
        yKey = bitsOf(in.y);
        const RkUInt32 xSlot = axisSlot(xKey), ySlot = axisSlot(yKey);
        const AxisEntry* x = t.x.find(xSlot, xKey, t.made);
        const AxisEntry* y = t.y.find(ySlot, yKey, t.made);
        if (t.usable && x && y) {
            if (level) withPosition(*level, pushed.rows, RkV3d{t.x.level[xSlot], t.y.level[ySlot], t.levelZ});
            withPosition(*draw, ltm ? drawn.draw : m.ctm, RkV3d{x->draw, y->draw, t.drawZ});
            g.ctmInverseValid = FALSE;
            _tk2dInvalidateCTM();
            return TRUE;
        }
    }
    // Whether each axis's inputs to the stages were finite and nonzero.
    bool xOk = true, yOk = true;
    auto through = [&](const PointStage& stage, const RkV3d& in) {
        xOk = xOk && std::isfinite(in.x) && in.x != 0.0f;
        yOk = yOk && std::isfinite(in.y) && in.y != 0.0f;
        return stage.apply(in);
    };
    RkMatrix own;
    if (!level) level = &own;
    if (matrix) withPosition(*level, pushed.rows, through(pushed.stage, matrix->pos));
    RkV3d p = level->pos;
    for (const PointStage& stage : m.stages) p = through(stage, p);
    if (ltm) withPosition(*draw, drawn.draw, through(drawn.camera, p));
    else withPosition(*draw, m.ctm, p);
    if (axes && t.usable) {
        if (xOk) t.x.keep(axisSlot(xKey), xKey, t.made, level->pos.x, draw->pos.x);
        if (yOk) t.y.keep(axisSlot(yKey), yKey, t.made, level->pos.y, draw->pos.y);
    }
    // M and its inverse as the pop leaves them.
    g.ctmInverseValid = FALSE;
    _tk2dInvalidateCTM();
    return TRUE;
}

void tk2d::_tk2dCTMByAxis(RkBool on) { byAxis = on; }

void tk2d::_tk2dCTMReuseRows(RkBool on) {
    reuseRows = on;
    ctmRows.made = false;
    drawRows.made = false;
    pushRows.made = false;
}

RkMatrix* tk2d::_tk2dCTMGetInverse() {
    Tk2dGlobals& g = tk2dGlobals;
    _tk2dCTMGet();
    if (!g.ctmInverseValid) {
        g.ctmInvertible = RkMatrixInvert(&g.ctmInverse, &g.ctm) ? TRUE : FALSE;
        g.ctmInverseValid = TRUE;
    }
    return g.ctmInvertible ? &g.ctmInverse : nullptr;
}

RkInt32 tk2d::_tk2dCTMGetWinding() {
    const RkMatrix* m = _tk2dCTMGet();
    RkReal det = m->right.x * m->up.y - m->right.y * m->up.x;
    return det < 0.0f ? 1 : 0;
}

RkV2d* RkV2dInvertTransform(RkV2d* point) {
    if (!point) return nullptr;
    RkMatrix inverse;
    if (!RkMatrixInvert(&inverse, _tk2dCTMGetDirect())) return point;
    RkV3d p = {point->x, point->y, 0.0f};
    RkV3dTransformPoint(&p, &p, &inverse);
    point->x = p.x;
    point->y = p.y;
    return point;
}

RkBool tk2d::_tk2dCTMOpen() {
    Tk2dGlobals& g = tk2dGlobals;
    g.top = 0;
    g.stack[0] = RkMatrixCreate();
    for (RkInt32 i = 1; i < tk2dCTMDEPTH; i++) g.stack[i] = nullptr;
    if (g.stack[0]) Tk2dCTMSetIdentity();
    Tk2dDeviceSetFlat(0.5f);
    Tk2dDeviceSetLayerDepth(1.0f);
    g.subdivisionLimit = 7;
    RkMatrixSetIdentity(&g.deviceMatrix);
    _tk2dTransformChanged();
    for (RkInt32 i = 0; i < 256; i++) g.indexTable[i] = static_cast<RkUInt16>(i);
    g.camera = nullptr;
    g.metric[0] = 0.0f;
    g.metric[1] = 0.0f;
    g.metric[2] = 1.0f;
    g.metric[3] = 1.0f;
    g.triScratch = nullptr;
    g.triScratchSize = 0;
    _tk2dInvalidateCTM();
    return g.stack[0] ? TRUE : FALSE;
}

RkBool tk2d::_tk2dCTMClose() {
    Tk2dGlobals& g = tk2dGlobals;
    for (RkInt32 i = 0; i < tk2dCTMDEPTH; i++) {
        if (g.stack[i]) RkMatrixDestroy(g.stack[i]);
        g.stack[i] = nullptr;
    }
    g.top = 0;
    _tk2dTransformChanged();
    RkFree(g.triScratch);
    g.triScratch = nullptr;
    g.triScratchSize = 0;
    return TRUE;
}
