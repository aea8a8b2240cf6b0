/*
 * Keeps copies of immediate-mode draws made while capturing is on, to be read back by index.
 * captureRecord stores a transform's vertices, matrix and flags; captureDraw joins the latest ones
 * with its own indices and the current render states in a new record. Both share one static
 * Capture and return at once while it is off. Ending a capture keeps its records; the next begin
 * clears them.
 */
#include <cstring>
#include <deque>
#include <vector>

#include "engine_internal.h"
#include "rk/rkcapture.h"
#include "rk/rkframe.h"
#include "rk/rkrenderstate.h"

namespace {

struct Record {
    std::vector<RkIm3DVertex> vertices;
    std::vector<RkUInt16> indices;
    // Its vertex and index pointers lead into the two vectors above, so a record must stay where
    // it was filled.
    RkIm3DCapture view{};
};

struct Capture {
    bool on = false;
    std::vector<RkIm3DVertex> vertices;  // of the last transform
    RkMatrix matrix{};
    bool hadMatrix = false;
    uint32_t flags = 0;
    std::deque<Record> records;          // deque: records never move
};

Capture& capture() {
    static Capture c;
    return c;
}

}  // namespace

namespace rkinternal {

bool capturing() { return capture().on; }

void captureRecord(const void* vertices, int numVertices, const RkMatrix* matrix, uint32_t flags) {
    Capture& c = capture();
    if (!c.on) return;
    const auto* v = static_cast<const RkIm3DVertex*>(vertices);
    c.vertices.assign(v, v + numVertices);
    c.hadMatrix = matrix != nullptr;
    if (matrix) {
        c.matrix = *matrix;
    } else {
        // A null matrix is recorded as the identity; hadMatrix still tells the two cases apart.
        std::memset(&c.matrix, 0, sizeof c.matrix);
        c.matrix.right.x = c.matrix.up.y = c.matrix.at.z = 1.0f;
        c.matrix.flags = 0x20003;
    }
    c.flags = flags;
}

void captureDraw(int type, const uint16_t* indices, int count) {
    Capture& c = capture();
    if (!c.on) return;
    Record& r = c.records.emplace_back();
    // Copied, not moved: several draws may follow one transform.
    r.vertices = c.vertices;
    r.indices.assign(indices, indices + count);
    const RenderStates& rs = renderStates();
    r.view.vertices = r.vertices.data();
    r.view.numVertices = RkInt32(r.vertices.size());
    r.view.matrix = c.matrix;
    r.view.hadMatrix = c.hadMatrix ? TRUE : FALSE;
    r.view.flags = c.flags;
    r.view.type = RkPrimitiveType(type);
    r.view.indices = r.indices.data();
    r.view.numIndices = count;
    r.view.textureRaster = rs.textureRaster;
    // One field serves both axes, so differing U and V modes are reported as 0.
    r.view.textureAddress = rs.addressU == rs.addressV ? rs.addressU : 0;
    r.view.textureFilter = rs.filter;
}

}  // namespace rkinternal

void RkIm3DCaptureBegin() {
    Capture& c = capture();
    c.records.clear();
    c.vertices.clear();
    c.on = true;
    RkNextChange();
}

void RkIm3DCaptureEnd() {
    capture().on = false;
    RkNextChange();
}

RkInt32 RkIm3DCaptureGetCount() { return RkInt32(capture().records.size()); }

const RkIm3DCapture* RkIm3DCaptureGet(RkInt32 index) {
    Capture& c = capture();
    if (index < 0 || size_t(index) >= c.records.size()) return nullptr;
    // Valid until the next begin, since later draws only append to the deque.
    return &c.records[size_t(index)].view;
}
