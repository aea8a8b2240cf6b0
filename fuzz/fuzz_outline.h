// The filled outlines of a scene's shape reps read apart from the toolkit:
// which of them its reader names in a debug message as it builds a rep's
// geometry, and why. A rep's nodes of tag bit 2 that fill (flags bit 0)
// take part with each sub-path flagged closed of three nodes or more once
// flattened (a flat one as it stands, another with the first node added
// when the last is not on it); a node that strokes takes each sub-path of a
// node or more. The geometry (made when the outlines give it vertices, up
// to 65,536) holds a fill's n nodes and n - 3 triangles, a stroke's 2n and
// 2n - 2, node after node. Each filled outline of a rep with geometry is
// judged on its nodes:
//   - it does not end on its first node (x and y compared as reals);
//   - its corners (the nodes before the last) are fewer than three;
//   - three corners: sound, either way round;
//   - it runs clockwise (y up): its signed area, worked out exactly, is
//     below what rounding in doubles can take away;
//   - it crosses itself: two of its edges cross (found exactly), its
//     corners are apart and none near the line through two others, and
//     the parts it winds round negatively, integrated over slabs, cover
//     more than a hundredth of its area: triangles cut from it cover its
//     area and those parts besides;
//   - sound: its area is above rounding, no two of its edges meet but
//     neighbours at their corner (a corner given twice in a row taken
//     once; one such at most), each corner stands a thousandth of the
//     outline's diagonal from every other edge and a hundred-thousandth
//     from the segment between any two other corners but its neighbours,
//     and its area is a hundredth of the diagonal's square: clear of the
//     rounding of the reader's cuts, made in floats, and of their going
//     through a corner.
// Outlines between (an edge touching another, areas and crossings within
// rounding, corners on another's cuts or given twice more than once, reals
// that are no numbers or of too wide a range, too many corners to weigh)
// may be named or not, for any of the reasons left. A
// message names the rep by its pool index, the node, the outline by its
// place among the node's outlines that take part (from 1, none for the
// first), its node count and first node, and the triangles drawn, which
// the rep's geometry holds for that outline. A rep with a curve (a curve
// node past the first, two nodes before the end) in a sub-path that takes
// part: the model does not flatten it, and takes any message naming the
// rep.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz_tk2d.h"

namespace fuzzoutline {

using fuzzstream::Where;
using fuzzstream::wrong;

// The reasons a message gives, and none.
enum Fault : unsigned { kNone = 1, kOpen = 2, kFew = 4, kClockwise = 8, kCrossing = 16 };
constexpr unsigned kAnyFault = kNone | kClockwise | kCrossing;

struct Reason {
    Fault fault;
    const char* text;
};
constexpr Reason kReasons[] = {
    {kOpen, "does not end on its first node, so its last corner is left out"},
    {kFew, "has fewer than three corners"},
    {kClockwise, "runs clockwise (y up)"},
    {kCrossing, "crosses or touches itself"},
};

inline std::string faultNames(unsigned faults) {
    std::string names;
    if (faults & kNone) names = "no message";
    for (const Reason& r : kReasons) {
        if (faults & r.fault) names += (names.empty() ? "" : " or ") + std::string(r.text);
    }
    return names;
}

struct Point {
    float x, y;
};

// ---------------------------------------------------------------- exact geometry

using Wide = __int128;

// The corners on a grid of the finest step their reals have: exact
// integers, each below 2^53 in size; false when a real is no number or
// their range is too wide.
struct Grid {
    std::vector<int64_t> x, y;
    int step = 0;  // the grid's step is 2^step
};

inline bool toGrid(const std::vector<Point>& corners, Grid& g) {
    int finest = 1 << 30;
    for (const Point& p : corners) {
        for (float v : {p.x, p.y}) {
            if (!std::isfinite(v)) return false;
            if (v == 0.0f) continue;
            int e;
            const auto mantissa = static_cast<int64_t>(std::ldexp(std::frexp(double(v), &e), 24));
            finest = std::min(finest, e - 24 + __builtin_ctzll(static_cast<uint64_t>(std::llabs(mantissa))));
        }
    }
    if (finest == 1 << 30) finest = 0;
    g.step = finest;
    for (const Point& p : corners) {
        const long double x = std::ldexp(static_cast<long double>(p.x), -finest);
        const long double y = std::ldexp(static_cast<long double>(p.y), -finest);
        if (std::fabs(x) >= 0x1p53L || std::fabs(y) >= 0x1p53L) return false;
        g.x.push_back(static_cast<int64_t>(x));
        g.y.push_back(static_cast<int64_t>(y));
    }
    return true;
}

struct P {
    int64_t x, y;
    bool operator==(const P& o) const { return x == o.x && y == o.y; }
};

// Twice the signed area of a, b, c (positive: counter-clockwise, y up).
inline Wide orient(const P& a, const P& b, const P& c) {
    return Wide(b.x - a.x) * Wide(c.y - a.y) - Wide(b.y - a.y) * Wide(c.x - a.x);
}

inline int sign(Wide v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// c, on the line through a and b, lies between them.
inline bool between(const P& a, const P& b, const P& c) {
    return std::min(a.x, b.x) <= c.x && c.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= c.y && c.y <= std::max(a.y, b.y);
}

// Whether the segments p-q and r-s meet: 0 not, 1 touching, 2 crossing
// (each strictly through the other).
inline int meet(const P& p, const P& q, const P& r, const P& s) {
    const int o1 = sign(orient(p, q, r)), o2 = sign(orient(p, q, s)), o3 = sign(orient(r, s, p)), o4 = sign(orient(r, s, q));
    if (o1 * o2 < 0 && o3 * o4 < 0) return 2;
    if ((o1 == 0 && between(p, q, r)) || (o2 == 0 && between(p, q, s)) || (o3 == 0 && between(r, s, p)) ||
        (o4 == 0 && between(r, s, q)))
        return 1;
    return 0;
}

inline long double distance(const P& p, const P& a, const P& b) {
    const long double dx = b.x - a.x, dy = b.y - a.y, px = p.x - a.x, py = p.y - a.y;
    const long double length = dx * dx + dy * dy;
    long double t = length > 0 ? (px * dx + py * dy) / length : 0;
    t = std::clamp(t, 0.0L, 1.0L);
    return std::hypot(px - t * dx, py - t * dy);
}

// The area of the parts of the polygon its edges wind round negatively:
// between the x of every corner and crossing, the edges spanning a slab
// are sorted by height and the winding counted up from below.
inline long double negativeArea(const std::vector<P>& d) {
    const size_t m = d.size();
    std::vector<long double> xs;
    for (const P& p : d) xs.push_back(p.x);
    for (size_t i = 0; i < m; ++i) {
        for (size_t j = i + 1; j < m; ++j) {
            const P &p = d[i], &q = d[(i + 1) % m], &r = d[j], &s = d[(j + 1) % m];
            if (meet(p, q, r, s) != 2) continue;
            const long double a = static_cast<long double>(orient(r, s, p)), b = static_cast<long double>(orient(r, s, q));
            xs.push_back(p.x + a / (a - b) * static_cast<long double>(q.x - p.x));
        }
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    long double negative = 0;
    struct Span {
        long double low, high, middle;
        int direction;
    };
    std::vector<Span> spans;
    for (size_t k = 0; k + 1 < xs.size(); ++k) {
        const long double a = xs[k], b = xs[k + 1], mid = (a + b) / 2;
        spans.clear();
        for (size_t i = 0; i < m; ++i) {
            const P &p = d[i], &q = d[(i + 1) % m];
            if (!(std::min(p.x, q.x) < mid && mid < std::max(p.x, q.x))) continue;
            const long double slope = static_cast<long double>(q.y - p.y) / static_cast<long double>(q.x - p.x);
            auto at = [&](long double x) { return p.y + (x - p.x) * slope; };
            spans.push_back({at(a), at(b), at(mid), q.x > p.x ? 1 : -1});
        }
        std::sort(spans.begin(), spans.end(), [](const Span& l, const Span& r) { return l.middle < r.middle; });
        int winding = 0;
        for (size_t j = 0; j + 1 < spans.size(); ++j) {
            winding += spans[j].direction;
            if (winding < 0)
                negative += (b - a) * ((spans[j + 1].low - spans[j].low) + (spans[j + 1].high - spans[j].high)) / 2;
        }
    }
    return negative;
}

// No corner stands within a hundred-thousandth of the diagonal of the
// line through two others (nor on another corner).
inline bool spread(const std::vector<P>& d, long double diagonal) {
    const size_t m = d.size();
    for (size_t i = 0; i < m; ++i) {
        for (size_t a = 0; a < m; ++a) {
            for (size_t b = a + 1; b < m; ++b) {
                if (a == i || b == i) continue;
                const long double length = std::hypot(static_cast<long double>(d[b].x - d[a].x),
                                                      static_cast<long double>(d[b].y - d[a].y));
                if (!(std::fabs(static_cast<long double>(orient(d[a], d[b], d[i]))) >= 1e-5L * diagonal * length)) return false;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------- the judge

// Outlines of more corners than these are not weighed for crossings (the
// edges' pairs), nor for the parts wound negatively (slabs of every
// crossing) or soundness (each corner against each pair of others).
constexpr size_t kMostCornersWeighed = 2048, kMostCornersCubed = 64;

// The reasons a reader may name an outline of these nodes for (kNone: no
// message), its sound outlines of four corners or more marked.
struct Judgement {
    unsigned faults = kNone;
    bool soundOfFour = false;
};

inline Judgement judge(const std::vector<Point>& nodes) {
    const size_t n = nodes.size();
    if (nodes[n - 1].x != nodes[0].x || nodes[n - 1].y != nodes[0].y) return {kOpen};
    const size_t k = n - 1;
    if (k < 3) return {kFew};
    if (k == 3) return {kNone};
    Grid g;
    if (!toGrid(std::vector<Point>(nodes.begin(), nodes.end() - 1), g)) return {kAnyFault};
    // The signed area and the most the reader's sums in doubles can be off
    // by: none while every partial sum is a whole number of steps below 2^53.
    Wide area = 0, products = 0;
    for (size_t i = 0; i < k; ++i) {
        const size_t j = (i + 1) % k;
        const Wide a = Wide(g.x[i]) * g.y[j], b = Wide(g.x[j]) * g.y[i];
        area += a - b;
        products += (a < 0 ? -a : a) + (b < 0 ? -b : b);
    }
    const long double twice = static_cast<long double>(area);
    const long double slack = products < (Wide(1) << 53) ? 0.0L : std::ldexp(static_cast<long double>(products) * (k + 2), -50);
    if (twice < -slack) return {kClockwise};
    if (twice <= slack && slack > 0) return {kAnyFault};
    // The corners without repeats in a row.
    std::vector<P> d;
    for (size_t i = 0; i < k; ++i) {
        const P p{g.x[i], g.y[i]};
        if (d.empty() || !(d.back() == p)) d.push_back(p);
    }
    while (d.size() > 1 && d.back() == d.front()) d.pop_back();
    const size_t m = d.size();
    bool line = true;
    for (size_t i = 1; i < m && line; ++i) line = orient(d[0], d[1], d[i]) == 0;
    if (line) {
        // No area: the triangles cut from it have none either, exactly so
        // while the products of its corners stay below 2^50 steps.
        int64_t most = 0;
        for (const P& p : d) most = std::max({most, int64_t(std::llabs(p.x)), int64_t(std::llabs(p.y))});
        return {most < (int64_t(1) << 25) ? kNone : kNone | kCrossing};
    }
    if (m > kMostCornersWeighed) return {kNone | kCrossing};
    bool touches = false, crosses = false;
    for (size_t i = 0; i < m; ++i) {
        // Neighbours meet at their corner only, unless the outline turns back along an edge.
        const P &before = d[(i + m - 1) % m], &corner = d[i], &after = d[(i + 1) % m];
        if (orient(before, corner, after) == 0 &&
            Wide(before.x - corner.x) * (after.x - corner.x) + Wide(before.y - corner.y) * (after.y - corner.y) > 0)
            touches = true;
        for (size_t j = i + 2; j < m; ++j) {
            if (i == 0 && j == m - 1) continue;
            const int how = meet(d[i], d[(i + 1) % m], d[j], d[(j + 1) % m]);
            touches |= how == 1;
            crosses |= how == 2;
        }
    }
    long double xMin = d[0].x, xMax = d[0].x, yMin = d[0].y, yMax = d[0].y;
    for (const P& p : d) {
        xMin = std::min<long double>(xMin, p.x), xMax = std::max<long double>(xMax, p.x);
        yMin = std::min<long double>(yMin, p.y), yMax = std::max<long double>(yMax, p.y);
    }
    const long double diagonal = std::hypot(xMax - xMin, yMax - yMin);
    if (crosses) {
        // Its triangles cover its area and those parts besides: the parts
        // the reader's cuts leave turn right at every corner, so wind round
        // nothing positively, while each corner turns clearly.
        if (m != k || m > kMostCornersCubed || !spread(d, diagonal)) return {kNone | kCrossing};
        const long double negative = negativeArea(d);
        return {negative > 1e-2L * twice && negative > 1e-5L * diagonal * diagonal ? kCrossing : kNone | kCrossing};
    }
    if (touches) return {kNone | kCrossing};
    // Sound, unless too close to what rounding in floats can turn.
    const long double real = std::ldexp(diagonal, g.step);
    bool clear = twice >= 1e-2L * diagonal * diagonal && real >= 1e-10L && real <= 1e10L;
    for (size_t i = 0; i < m && clear; ++i) {
        for (size_t j = 0; j < m && clear; ++j) {
            if (j == i || (j + 1) % m == i) continue;
            clear = distance(d[i], d[j], d[(j + 1) % m]) >= 1e-3L * diagonal;
        }
    }
    // The reader's cuts along diagonals go wrong through a corner (one on
    // the line between two others is not in the way of their cut): the
    // corners stand clear of the segments between two others, but those of
    // a corner's own neighbours. A corner given twice turns no way, and
    // parts cut from an outline of more such may find no corner to cut at.
    clear &= m <= kMostCornersCubed && k - m <= 1;
    for (size_t i = 0; i < m && clear; ++i) {
        for (size_t a = 0; a < m && clear; ++a) {
            for (size_t b = a + 1; b < m && clear; ++b) {
                if (a == i || b == i || (a == (i + m - 1) % m && b == (i + 1) % m) || (b == (i + m - 1) % m && a == (i + 1) % m))
                    continue;
                clear = distance(d[i], d[a], d[b]) >= 1e-5L * diagonal;
            }
        }
    }
    if (!clear) return {kNone | kCrossing};
    return {kNone, true};
}

// ---------------------------------------------------------------- a rep's outlines

// One filled outline of a rep: the start of the message naming it, the
// reasons it may be named for, its triangles in the geometry.
struct Outline {
    std::string start;
    Judgement judgement;
    int32_t node = 0, firstTriangle = 0, triangles = 0;
};

struct RepOutlines {
    bool known = true;  // no curve to flatten
    bool geometry = false;
    int32_t vertices = 0, triangles = 0;
    std::vector<Outline> outlines;
};

inline Point nodePoint(const fuzztk2d::SubPath& sub, int32_t i) {
    Point p;
    std::memcpy(&p.x, &sub.nodes[size_t(i) * 24 + 4], 4);
    std::memcpy(&p.y, &sub.nodes[size_t(i) * 24 + 8], 4);
    return p;
}

inline int32_t nodeType(const fuzztk2d::SubPath& sub, int32_t i) {
    int32_t type;
    std::memcpy(&type, &sub.nodes[size_t(i) * 24], 4);
    return type;
}

inline RepOutlines repOutlines(const fuzztk2d::Rep& rep, size_t index) {
    RepOutlines r;
    std::vector<std::vector<Point>> filled;
    for (size_t i = 0; i < rep.nodes.size(); ++i) {
        const fuzztk2d::Rep::Node& node = rep.nodes[i];
        if (!(node.tag & 4)) continue;
        const bool fill = node.flags & 1;
        int place = 0;
        for (const fuzztk2d::SubPath& sub : node.path) {
            if (fill && !(sub.flags & 1)) continue;
            std::vector<Point> points;
            for (int32_t j = 0; j < sub.count; ++j) {
                if (!(sub.flags & 2) && nodeType(sub, j) == 2 && j > 0 && j + 2 < sub.count) r.known = false;
                points.push_back(nodePoint(sub, j));
            }
            if (!(sub.flags & 2) && !points.empty() &&
                (points.back().x != points[0].x || points.back().y != points[0].y))
                points.push_back(points[0]);
            const int32_t count = int32_t(points.size());
            if (count < (fill ? 3 : 1)) continue;
            r.vertices += fill ? count : 2 * count;
            if (fill) {
                char start[256];
                char where[48] = "";
                if (place > 0) std::snprintf(where, sizeof where, ", sub-path %d", place);
                std::snprintf(start, sizeof start, "tk2d: shape rep %zu, node %zu%s: the filled outline of %d nodes from (%g, %g) ",
                              index, i, where, int(count), double(points[0].x), double(points[0].y));
                r.outlines.push_back({start, {}, int32_t(i), r.triangles, count - 3});
                filled.push_back(std::move(points));
                ++place;
            }
            r.triangles += fill ? count - 3 : 2 * count - 2;
        }
    }
    r.geometry = r.known && (r.vertices > 0 || r.triangles > 0) && r.vertices <= 65536;
    if (!r.geometry) r.outlines.clear();
    for (size_t k = 0; k < r.outlines.size(); ++k) r.outlines[k].judgement = judge(filled[k]);
    return r;
}

// ---------------------------------------------------------------- messages

// The messages the toolkit sends while it is kept.
struct Messages {
    std::vector<std::string> sent;

    static Messages*& current() {
        static Messages* kept = nullptr;
        return kept;
    }
    static void keep(RkDebugType, const RkChar* message) { current()->sent.emplace_back(message ? message : "(null)"); }

    RkDebugHandler before;
    Messages() : before(RkDebugSetHandler(keep)) { current() = this; }
    ~Messages() {
        RkDebugSetHandler(before);
        current() = nullptr;
    }
};

// What the messages named, for the reach check.
struct Named {
    unsigned faults = 0;  // the reasons of outlines the model says are named for that reason alone
    bool sound = false;   // an outline of four corners or more the model finds sound, named by none
};

inline void sayReached(const Named& named) {
    static const std::pair<Fault, const char*> kStages[] = {
        {kOpen, "an outline not ending on its first node named"},
        {kFew, "an outline of under three corners named"},
        {kClockwise, "a clockwise outline named"},
        {kCrossing, "a crossing outline named"},
    };
    for (const auto& [fault, stage] : kStages) {
        if (named.faults & fault) fuzzenv::reached(stage);
    }
    if (named.sound) fuzzenv::reached("a sound outline of four corners or more left unnamed");
}

// The triangles of the geometry's range that are drawn (those the fill
// fills out with its first vertex repeated are not).
inline int32_t trianglesDrawn(RkGeometry* geometry, int32_t first, int32_t count) {
    const RkTriangle* t = RkGeometryGetTriangles(geometry);
    int32_t drawn = 0;
    for (int32_t i = first; i < first + count; ++i) {
        drawn += !(t[i].vertIndex[0] == t[i].vertIndex[1] && t[i].vertIndex[1] == t[i].vertIndex[2]);
    }
    return drawn;
}

// The messages a reader sent while reading the reps of `pool`, in order,
// against their outlines; `reps` holds the reps read that the scene's
// shapes keep, by pool index (their geometry is checked too).
inline Named checkMessages(const Where& where, const std::vector<std::string>& sent, const std::vector<fuzztk2d::Rep>& pool,
                           const std::map<int32_t, Tk2dShapeRep*>& reps) {
    Named named;
    size_t at = 0;
    auto startsWith = [](const std::string& s, const std::string& start) { return s.compare(0, start.size(), start) == 0; };
    for (size_t index = 0; index < pool.size(); ++index) {
        const RepOutlines r = repOutlines(pool[index], index);
        const Where rep = where + " shape rep " + std::to_string(index);
        const auto found = reps.find(int32_t(index));
        RkGeometry* geometry = found != reps.end() ? found->second->geometry : nullptr;
        if (!r.known) {
            const std::string start = "tk2d: shape rep " + std::to_string(index) + ", node ";
            while (at < sent.size() && startsWith(sent[at], start)) ++at;
            continue;
        }
        if (found != reps.end()) {
            if (r.geometry != (geometry != nullptr))
                wrong(rep, geometry ? "has geometry, its outlines give no vertex or too many" : "has no geometry");
            if (geometry) {
                fuzzstream::expectInt(rep + "'s geometry", "the vertex count", RkGeometryGetNumVertices(geometry), r.vertices);
                fuzzstream::expectInt(rep + "'s geometry", "the triangle count", RkGeometryGetNumTriangles(geometry), r.triangles);
            }
        }
        for (const Outline& o : r.outlines) {
            const unsigned faults = o.judgement.faults;
            if (at >= sent.size() || !startsWith(sent[at], o.start)) {
                if (!(faults & kNone))
                    wrong(rep, "no message names its outline '" + o.start + "...', whose nodes say it " + faultNames(faults) +
                                   (at < sent.size() ? "; the next message: " + sent[at] : ""));
                if (faults == kNone && o.judgement.soundOfFour) named.sound = true;
                continue;
            }
            const std::string& message = sent[at++];
            const std::string rest = message.substr(o.start.size());
            const Reason* reason = nullptr;
            for (const Reason& r : kReasons) {
                if (startsWith(rest, r.text)) reason = &r;
            }
            if (!reason) wrong(rep, "a message of no reason known: " + message);
            if (!(faults & reason->fault))
                wrong(rep, "the message '" + message + "' names an outline whose nodes say " + faultNames(faults));
            const std::string end = "; an outline runs counter-clockwise (y up) and ends on its first node";
            int drawn = -1, length = -1;
            const std::string tail = rest.substr(std::strlen(reason->text));
            if (std::sscanf(tail.c_str(), "; triangles drawn: %d%n", &drawn, &length) != 1 || tail.substr(size_t(length)) != end)
                wrong(rep, "a message not of the form known: " + message);
            if (geometry) {
                const int32_t want = trianglesDrawn(geometry, o.firstTriangle, o.triangles);
                if (drawn != want)
                    wrong(rep, "the message '" + message + "' says " + std::to_string(drawn) + " triangles drawn, the geometry holds " +
                                   std::to_string(want));
            }
            if (faults == reason->fault) named.faults |= reason->fault;
        }
    }
    if (at < sent.size()) wrong(where, "a message names no outline the input's reps give: " + sent[at]);
    return named;
}

}  // namespace fuzzoutline
