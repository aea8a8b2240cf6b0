// The particle collider on particle records built by hand: hit boxes,
// registration, the pairs of a query against a brute-force check, and the
// candidates removed since the last update.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "lib/collider/ParticlesCollider.h"

namespace {

using vantor::ParticlesCollider;
using vantor::Rectangle;
using Pairs = std::vector<std::pair<unsigned, unsigned>>;

// A particle system reduced to what the collider reads: its positions and
// live count; the reference count stays high (no interpreter here).
struct System {
    // The three members form a chain: view points into storage, and p.positions points at view. A
    // copied or moved System would still refer to the old object, so tests build it in place and
    // pass it by reference.
    std::vector<RkV3d> storage;
    vantor::StrideVector<RkV3d> view;
    vantor::Particles p{};

    explicit System(std::vector<RkV3d> at) : storage(std::move(at))
    {
        view = vantor::StrideVector<RkV3d>(storage.data(), int(storage.size()), int(sizeof(RkV3d)));
        // The record is otherwise zeroed and has no Python type. If its count dropped to zero,
        // releasing it would go through a null type pointer.
        p.ob_base.ob_refcnt = 1000;
        p.positions = &view;
        // Both counts start equal to the stored positions. Tests lower the active count alone to
        // mimic particles that have died.
        p.activeParticlesCount = p.maxParticlesCount = int(storage.size());
    }
};

// Returning true asks the collider to carry on. i is the index in the first system and j the index
// in the second.
bool record(unsigned i, unsigned j, void* userData)
{
    static_cast<Pairs*>(userData)->push_back({i, j});
    return true;
}

// Expects a query that runs to its end and returns 0. The first system must be registered and
// updated beforehand; the second needs neither.
Pairs query(ParticlesCollider& collider, System& a, System& b, unsigned w, unsigned h)
{
    Pairs pairs;
    EXPECT_EQ(collider.collide(&a.p, &b.p, w, h, record, &pairs), 0);
    return pairs;
}

TEST(ParticlesCollider, HitBoxTruncatesAndCentres)
{
    // Each coordinate is truncated, then half the size is subtracted from x and added to y,
    // because y names the top row and rows count downwards. For 100.7 and 50.2 with size 4 this
    // gives 100 - 2 = 98 and 50 + 2 = 52. Rounding -1.5 down would give x = -3 where truncation
    // gives -2.
    const struct {
        float x, y;
        unsigned w, h;
        Rectangle box;
    } cases[] = {
        {100.7f, 50.2f, 4, 4, {98, 52, 4, 4}},  // columns 98-101, rows 49-52
        {103.9f, 50.0f, 4, 4, {101, 52, 4, 4}},
        {104.0f, 50.0f, 4, 4, {102, 52, 4, 4}},
        {10.5f, 10.5f, 5, 5, {8, 12, 5, 5}},    // odd: centred on 10
        {-1.5f, -1.5f, 2, 2, {-2, 0, 2, 2}},    // truncation towards zero
    };
    for (const auto& c : cases) {
        const Rectangle r = ParticlesCollider::hitBox(c.x, c.y, c.w, c.h, c.w >> 1, c.h >> 1);
        // Comparing vectors makes a failure print all four numbers.
        EXPECT_EQ((std::vector<int>{r.x, r.y, r.w, r.h}), (std::vector<int>{c.box.x, c.box.y, c.box.w, c.box.h}))
            << c.x << "," << c.y;
    }
}

TEST(ParticlesCollider, PairAndNearMiss)
{
    ParticlesCollider collider;
    System a({{100.7f, 50.2f, 0}});
    // Columns decide the result, as the rows 49-52 are shared. Particle a covers columns 98-101,
    // hit covers 101-104 and miss covers 102-105.
    System hit({{103.9f, 50.0f, 0}});
    System miss({{104.0f, 50.0f, 0}});
    ASSERT_EQ(collider.addCollidableParticles(&a.p, 4, 4, 32, 32, 15, 9), 0);
    // The query looks particles up in the grid, and update() is what fills the grid from the
    // current positions.
    collider.update();
    EXPECT_EQ(query(collider, a, hit, 4, 4), (Pairs{{0, 0}}));
    EXPECT_EQ(query(collider, a, miss, 4, 4), Pairs{});
}

TEST(ParticlesCollider, BoxOverFourCellsIsReportedOncePerOtherParticle)
{
    ParticlesCollider collider;
    System a({{32.0f, 240.0f, 0}});  // box: columns 30-33, rows 239-242, four cells
    // With 2 x 2 boxes, particle 0 covers columns 30-31 and rows 239-240, and particle 2 covers
    // columns 32-33 and rows 241-242. They reach a's box through different cells, (0, 1) and (1,
    // 0). Particle 1 is far away.
    System b({{31.0f, 239.0f, 0}, {200.0f, 100.0f, 0}, {33.0f, 241.0f, 0}});
    collider.addCollidableParticles(&a.p, 4, 4, 32, 32, 15, 9);
    collider.update();
    EXPECT_EQ(collider.getCollisionGrid(&a.p)->getCellCount(0, 0), 1);
    EXPECT_EQ(collider.getCollisionGrid(&a.p)->getCellCount(1, 1), 1);
    EXPECT_EQ(query(collider, a, b, 2, 2), (Pairs{{0, 0}, {0, 2}}));
}

TEST(ParticlesCollider, RegistrationScaleAndRemoval)
{
    ParticlesCollider collider;
    System a({{10.0f, 10.0f, 0}});
    // Registration takes one reference on the particle record. Comparing with this value shows
    // that the refused second registration takes none.
    const Py_ssize_t refs = a.p.ob_base.ob_refcnt;
    ASSERT_EQ(collider.addCollidableParticles(&a.p, 5, 5, 32, 32, 15, 9), 0);
    EXPECT_EQ(a.p.ob_base.ob_refcnt, refs + 1);
    vantor::CollisionGrid* first = collider.getCollisionGrid(&a.p);
    // A second registration is refused and its new sizes are ignored. The existing grid has to
    // stay, since callers may hold a pointer to it.
    EXPECT_EQ(collider.addCollidableParticles(&a.p, 9, 9, 16, 16, 30, 18), ParticlesCollider::kNotRegistered);
    EXPECT_EQ(collider.getCollisionGrid(&a.p), first);
    EXPECT_EQ(a.p.ob_base.ob_refcnt, refs + 1);

    // The width becomes 5 x 1.5 = 7.5, cut to 7. The update after it files the particle under the
    // larger box.
    EXPECT_EQ(collider.scaleCollidableParticles(&a.p, 1.5f), 0);
    collider.update();
    // Box 7 x 7 with halves 3 around (10, 10): columns 7-13, rows 7-13.
    System probe({{13.0f, 13.0f, 0}, {14.0f, 10.0f, 0}, {7.0f, 7.0f, 0}});
    // The 1 x 1 probes at (13, 13) and (7, 7) touch opposite corners of the box, while column 14
    // lies just outside.
    EXPECT_EQ(query(collider, a, probe, 1, 1), (Pairs{{0, 0}, {0, 2}}));

    // A cell width of 48 is not a power of two. The exception must leave nothing registered, which
    // the null grid confirms.
    EXPECT_THROW(collider.addCollidableParticles(&probe.p, 4, 4, 48, 32, 15, 9), std::invalid_argument);
    EXPECT_EQ(collider.getCollisionGrid(&probe.p), nullptr);

    System other({{0, 0, 0}});
    EXPECT_EQ(collider.scaleCollidableParticles(&other.p, 2.0f), ParticlesCollider::kNotRegistered);
    EXPECT_EQ(collider.removeCollidableParticles(&other.p), ParticlesCollider::kNotRegistered);
    Pairs none;
    // Only the first system of a query has to be registered; here that is other, so the call fails
    // even though a is known.
    EXPECT_EQ(collider.collide(&other.p, &a.p, 4, 4, record, &none), ParticlesCollider::kNotRegistered);
    EXPECT_EQ(collider.removeCollidableParticles(&a.p), 0);
    EXPECT_EQ(collider.getCollisionGrid(&a.p), nullptr);
}

TEST(ParticlesCollider, EmptySecondSystemReportsNothing)
{
    ParticlesCollider collider;
    System a({{10.0f, 10.0f, 0}});
    System b({{10.0f, 10.0f, 0}});
    // The position remains in storage and coincides with a's particle, so a pair would appear if
    // the live count were ignored.
    b.p.activeParticlesCount = 0;
    collider.addCollidableParticles(&a.p, 4, 4, 32, 32, 15, 9);
    collider.update();
    EXPECT_EQ(query(collider, a, b, 4, 4), Pairs{});
}

TEST(ParticlesCollider, CandidatesRemovedSinceTheUpdateAreSkipped)
{
    ParticlesCollider collider;
    System a({{10.0f, 10.0f, 0}, {11.0f, 10.0f, 0}, {12.0f, 10.0f, 0}});
    System b({{11.0f, 11.0f, 0}});
    collider.addCollidableParticles(&a.p, 4, 4, 32, 32, 15, 9);
    collider.update();
    // All three boxes overlap b's, and they are reported newest first because they share a cell.
    EXPECT_EQ(query(collider, a, b, 4, 4), (Pairs{{2, 0}, {1, 0}, {0, 0}}));
    // No update follows, so the grid still lists indices 2, 1 and 0. Only indices below the live
    // count may be reported, which leaves 0.
    a.p.activeParticlesCount = 1;  // two removed after the update
    EXPECT_EQ(query(collider, a, b, 4, 4), (Pairs{{0, 0}}));
}

TEST(ParticlesCollider, StoppingCallbackEndsTheQuery)
{
    ParticlesCollider collider;
    System a({{10.0f, 10.0f, 0}, {11.0f, 10.0f, 0}});
    System b({{11.0f, 11.0f, 0}, {10.0f, 10.0f, 0}});
    collider.addCollidableParticles(&a.p, 4, 4, 32, 32, 15, 9);
    collider.update();
    Pairs pairs;
    // Records the pair before asking to stop, so the stopping pair itself is kept. All four
    // combinations overlap here, yet only the first one is reported.
    auto once = [](unsigned i, unsigned j, void* userData) {
        static_cast<Pairs*>(userData)->push_back({i, j});
        return false;
    };
    EXPECT_EQ(collider.collide(&a.p, &b.p, 4, 4, once, &pairs), ParticlesCollider::kStopped);
    EXPECT_EQ(pairs, (Pairs{{1, 0}}));
}

// Every pair of the two systems, tested box against box, in the query's
// order: by the particle of the second system, then the first's index.
Pairs bruteForce(const System& a, unsigned aw, unsigned ah, const System& b, unsigned bw, unsigned bh)
{
    Pairs pairs;
    // Walks the whole storage and not the live count, which is valid only while all particles are
    // active, as in the test below.
    for (unsigned j = 0; j < b.storage.size(); ++j) {
        const Rectangle rb = ParticlesCollider::hitBox(b.storage[j].x, b.storage[j].y, bw, bh, bw >> 1, bh >> 1);
        for (unsigned i = 0; i < a.storage.size(); ++i) {
            const Rectangle ra =
                ParticlesCollider::hitBox(a.storage[i].x, a.storage[i].y, aw, ah, aw >> 1, ah >> 1);
            if (ra.testCollision(rb)) {
                pairs.push_back({i, j});
            }
        }
    }
    return pairs;
}

TEST(ParticlesCollider, SamePairsAsBruteForce)
{
    struct Layout {
        unsigned aw, ah, bw, bh, cell, cols, rows;
    };
    // Boxes smaller and larger than a cell; particles also off the grid
    // (clamped into the border cells).
    const Layout layouts[] = {{6, 6, 4, 4, 32, 15, 9}, {40, 24, 9, 3, 16, 30, 17}, {3, 7, 50, 50, 64, 8, 5}};
    // The fixed seed repeats the same positions on each run, so a failure can be reproduced.
    std::mt19937 rng(2024);
    // The ranges reach 40 beyond 0-480 and 0-272 on each side, which puts some particles outside
    // the grid.
    std::uniform_real_distribution<float> x(-40.0f, 520.0f), y(-40.0f, 312.0f);
    for (const Layout& l : layouts) {
        std::vector<RkV3d> pa(500), pb(500);
        for (RkV3d& v : pa) v = {x(rng), y(rng), 0.0f};
        for (RkV3d& v : pb) v = {x(rng), y(rng), 0.0f};
        System a(pa), b(pb);
        ParticlesCollider collider;
        collider.addCollidableParticles(&a.p, l.aw, l.ah, l.cell, l.cell, l.cols, l.rows);
        collider.update();
        Pairs got = query(collider, a, b, l.bw, l.bh);
        Pairs want = bruteForce(a, l.aw, l.ah, b, l.bw, l.bh);
        // Without this, two empty lists would compare equal and prove nothing.
        EXPECT_FALSE(want.empty());
        // Each pair once, grouped by the second system's particle.
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end(),
                                   [](const auto& p, const auto& q) { return p.second < q.second; }));
        // Within one particle of the second system the grid reports by cell and newest first,
        // whereas the brute-force list goes by index. Sorting removes that difference and also
        // puts any duplicates side by side for the next check.
        std::sort(got.begin(), got.end(), [](const auto& p, const auto& q) {
            return p.second != q.second ? p.second < q.second : p.first < q.first;
        });
        EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
        EXPECT_EQ(got, want) << l.aw << "x" << l.ah << " cell " << l.cell;
    }
}

}  // namespace
