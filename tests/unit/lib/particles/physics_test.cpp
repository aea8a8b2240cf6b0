// The physics profile, the vector helpers and the grid snap; the fast
// paths (whole V3D loops, scans of many values) against the plain loops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lib/particles/Particles.h"
#include "lib/particles/PhysicProfile.h"

namespace {

using vantor::PhysicProfile;
using vantor::StrideVector;
using vantor::V3D;

struct Fixture {
    std::vector<RkV3d> storage;
    StrideVector<RkV3d> view;
    explicit Fixture(int n) : storage(size_t(n), RkV3d{0, 0, 0}), view(storage.data(), n, 12) {}
};

TEST(PhysicProfile, SpeedLimitForceAndTranslation) {
    Fixture f(3);
    PhysicProfile p(1.0f, 3, 3, PhysicProfile::FORCE | PhysicProfile::TRANSLATION);
    EXPECT_EQ(p.maxSpeed, -1.0f);
    // Limit 10: (30, 40, 0) becomes (6, 8, 0) and moves the particle by that x dt.
    p.maxSpeed = 10.0f;
    p.speeds[0] = V3D{30.0f, 40.0f, 0.0f};
    p.integratePositions(f.view, 0.5f);
    EXPECT_NEAR(p.speeds[0].x, 6.0f, 1e-5);
    EXPECT_NEAR(p.speeds[0].y, 8.0f, 1e-5);
    EXPECT_NEAR(f.storage[0].x, 3.0f, 1e-5);
    EXPECT_NEAR(f.storage[0].y, 4.0f, 1e-5);
    // No limit at 0 or below.
    for (float limit : {0.0f, -1.0f}) {
        p.maxSpeed = limit;
        p.speeds[1] = V3D{30.0f, 40.0f, 0.0f};
        p.integratePositions(f.view, 0.0f);
        EXPECT_EQ(p.speeds[1].y, 40.0f);
    }
    // A force of (2, 0, 0), mass 1, dt 0.5: speed +1, then cleared.
    p.speeds[2] = V3D{};
    f.storage[2] = RkV3d{0, 0, 0};
    p.forces[2] = V3D{2.0f, 0.0f, 0.0f};
    p.integratePositions(f.view, 0.5f);
    EXPECT_EQ(p.speeds[2].x, 1.0f);
    EXPECT_EQ(f.storage[2].x, 0.5f);
    EXPECT_EQ(p.forces[2].x, 0.0f);
    p.integratePositions(f.view, 0.5f);
    EXPECT_EQ(p.speeds[2].x, 1.0f);
    EXPECT_EQ(f.storage[2].x, 1.0f);
    // Mass 2 halves the effect of a force.
    p.mass = 2.0f;
    p.forces[2] = V3D{2.0f, 0.0f, 0.0f};
    p.integratePositions(f.view, 0.5f);
    EXPECT_EQ(p.speeds[2].x, 1.5f);
    // A translation waits for pendingFlags bit 0, then applies once.
    p.speeds[2] = V3D{};
    f.storage[2] = RkV3d{0, 0, 0};
    p.translations[2] = V3D{5.0f, 0.0f, 0.0f};
    p.integratePositions(f.view, 0.5f);
    EXPECT_EQ(f.storage[2].x, 0.0f);
    EXPECT_EQ(p.translations[2].x, 5.0f);
    p.pendingFlags = 1;
    p.integratePositions(f.view, 0.5f);
    EXPECT_EQ(f.storage[2].x, 5.0f);
    EXPECT_EQ(p.translations[2].x, 0.0f);
    EXPECT_EQ(p.pendingFlags, 0);
}

TEST(PhysicProfile, AddRemoveAndSize) {
    PhysicProfile p(1.0f, 0, 4, 0);
    EXPECT_EQ(p.capacity(), 4);
    EXPECT_EQ(p.addParticles(3), 3);
    EXPECT_EQ(p.addParticles(5), 1);  // only what fits
    EXPECT_EQ(p.addParticles(-2), 0);
    EXPECT_EQ(p.count, 4);
    for (int i = 0; i < 4; ++i) p.speeds[i] = V3D{float(i), 0, 0};
    EXPECT_TRUE(p.removeParticle(1));  // the last moves into 1
    EXPECT_EQ(p.speeds[1].x, 3.0f);
    EXPECT_EQ(p.speeds[3].x, 0.0f);
    EXPECT_TRUE(p.removeParticle(2));  // the last: nothing copied
    EXPECT_EQ(p.speeds[1].x, 3.0f);
    EXPECT_FALSE(p.removeParticle(2));
    EXPECT_FALSE(p.removeParticle(-1));
    EXPECT_EQ(p.count, 2);
    p.setSize(9);
    EXPECT_EQ(p.count, 4);
    p.setSize(1);
    EXPECT_EQ(p.count, 1);
    EXPECT_EQ(p.speeds[1].x, 0.0f);
    // Storage is reserved once: adding never moves it.
    const V3D* before = p.speeds.data();
    p.addParticles(3);
    EXPECT_EQ(p.speeds.data(), before);
    PhysicProfile copy(p);
    EXPECT_EQ(copy.count, 4);
}

TEST(VectorHelpers, NormalizeAbsmodAndViews) {
    V3D r{9, 9, 9};
    const V3D zero{}, tiny{1e-6f, 0, 0}, v{3, 4, 0};
    vantor::V3DNormalize(&r, &zero);
    EXPECT_EQ(r.x, 9.0f);
    vantor::V3DNormalize(&r, &tiny);
    EXPECT_EQ(r.x, 9.0f);
    vantor::V3DNormalize(&r, &v);
    EXPECT_NEAR(r.x, 0.6f, 1e-6);
    EXPECT_NEAR(r.y, 0.8f, 1e-6);
    EXPECT_EQ(vantor::V3DLength(&v), 5.0f);
    V3D s{};
    vantor::V3DAdd(&s, &v, &v);
    vantor::V3DSub(&s, &s, &v);
    vantor::V3DIncrementScaled(&s, &v, 2.0f);
    vantor::V3DScale(&s, &s, 0.5f);
    EXPECT_EQ(s.x, 4.5f);
    EXPECT_EQ(s.pad, 0.0f);
    EXPECT_FLOAT_EQ(vantor::absmod(0.0f, vantor::Pi_x_2), vantor::Pi_x_2);
    EXPECT_FLOAT_EQ(vantor::absmod(-1.0f, vantor::Pi_x_2), vantor::Pi_x_2 - 1.0f);
    EXPECT_FLOAT_EQ(vantor::absmod(7.0f, vantor::Pi_x_2), 7.0f - vantor::Pi_x_2);
    // A view walks its stride.
    float raw[6] = {1, 2, 3, 4, 5, 6};
    StrideVector<float> every2(raw, 3, 8);
    float sum = 0;
    for (float x : every2) sum += x;
    EXPECT_EQ(sum, 1 + 3 + 5);
    EXPECT_EQ(every2[2], 5.0f);
}

// Floats that make the loops differ if they ever will: signed zeros,
// infinities, NaN, values far apart in size and ordinary ones.
float oddFloat(std::mt19937& rng) {
    static const float odd[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                                1e-40f, -3e38f, 1.0f, -1.5f};
    std::uniform_real_distribution<float> any(-500.0f, 500.0f);
    return rng() % 4 == 0 ? odd[rng() % (sizeof odd / sizeof odd[0])] : any(rng);
}

// A profile of `capacity` places (count of them live) and positions 16
// (or 12) bytes apart, everything odd, paddings included.
struct Physics {
    PhysicProfile profile;
    std::vector<float> raw;
    StrideVector<RkV3d> view;

    // Position slots of `slot` floats (3: packed, as in a tank).
    Physics(int capacity, int count, unsigned seed, int slot = 4)
        : profile(1.0f, count, capacity, PhysicProfile::FORCE | PhysicProfile::TRANSLATION),
          raw(size_t(slot * capacity) + 1), view(raw.data(), capacity, 4 * slot) {
        std::mt19937 rng(seed);
        for (float& f : raw) f = oddFloat(rng);
        for (auto* a : {&profile.speeds, &profile.forces, &profile.translations}) {
            for (V3D& v : *a) v = V3D{oddFloat(rng), oddFloat(rng), oddFloat(rng), oddFloat(rng)};
        }
    }

    // Every float's bits, NaNs as one: an operation on two NaNs may keep
    // either one's bits.
    std::vector<unsigned char> bytes() const {
        std::vector<unsigned char> out;
        auto put = [&](const void* data, size_t n) {
            for (size_t i = 0; i + 4 <= n; i += 4) {
                float f;
                std::memcpy(&f, static_cast<const unsigned char*>(data) + i, 4);
                if (std::isnan(f)) f = std::numeric_limits<float>::quiet_NaN();
                const auto* b = reinterpret_cast<const unsigned char*>(&f);
                out.insert(out.end(), b, b + 4);
            }
        };
        put(raw.data(), raw.size() * sizeof(float));
        for (auto* a : {&profile.speeds, &profile.forces, &profile.translations}) put(a->data(), a->size() * sizeof(V3D));
        put(&profile.pendingFlags, sizeof profile.pendingFlags);
        return out;
    }
};

// The first byte where two runs differ, or -1.
long firstDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    if (a.size() != b.size()) return long(std::min(a.size(), b.size()));
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return long(i);
    }
    return -1;
}

// Both runs start from the same bits and must end with the same bits:
// positions packed or in slots of four floats, counts with and without a
// part of a group left, limited speeds or not.
TEST(PhysicsFastPaths, WholeQuadsGiveThePlainLoopsBits) {
    const struct {
        int capacity, count;
        float maxSpeed, dt, mass, factor;
        bool translate;
    } cases[] = {
        {1, 1, -1.0f, 1.0f / 60.0f, 1.0f, -0.5f, false},
        {7, 5, -1.0f, 0.5f, 2.0f, -1.2642411f, true},
        {33, 33, 10.0f, 1.0f / 60.0f, 1.0f, 0.0f, true},   // clamped speeds
        {64, 17, 0.0f, 0.0f, 1.0f, -0.0f, false},          // dt 0
        {100, 100, 1e-3f, 0.25f, 0.5f, 3.0f, true},        // nearly every speed clamped
        {5, 0, -1.0f, 1.0f / 60.0f, 0.0f, -1.0f, true},    // mass 0: infinite k
        {40, 40, std::numeric_limits<float>::quiet_NaN(), 0.125f, 3.0f, -0.75f, true},  // no limit
        {48, 46, -1.0f, 1.0f / 30.0f, 1.0f, -2.0f, false},
    };
    for (const auto& c : cases) {
        for (int slot : {3, 4}) {
            SCOPED_TRACE(std::to_string(c.capacity) + ", position slots of " + std::to_string(slot) + " floats");
            std::vector<unsigned char> result[2];
            for (int fast = 0; fast < 2; ++fast) {
                vantor::setParticleFastPaths(fast != 0);
                Physics f(c.capacity, c.count, 11u + unsigned(c.capacity), slot);
                f.profile.maxSpeed = c.maxSpeed;
                f.profile.mass = c.mass;
                f.profile.addForce(2.5f, -120.0f, 0.0f, c.count);
                f.profile.addScaledSpeeds(c.factor, c.count);
                f.profile.pendingFlags = c.translate ? 1 : 0;
                f.profile.integratePositions(f.view, c.dt);
                result[fast] = f.bytes();
            }
            EXPECT_EQ(firstDifference(result[0], result[1]), -1);
        }
    }
    vantor::setParticleFastPaths(true);
}

// Forces already clear are left unwritten by the fast loop: forces of
// zeros of either sign (and the first live ones odd), integrated with and
// without held adds, end as the plain loop leaves them (+0, pads kept).
TEST(PhysicsFastPaths, ClearForcesEndAsThePlainLoopsBits) {
    for (unsigned seed = 0; seed < 24; ++seed) {
        std::vector<unsigned char> result[2];
        for (int fast = 0; fast < 2; ++fast) {
            vantor::setParticleFastPaths(fast != 0);
            std::mt19937 rng(seed);
            const int capacity = 8 + int(seed % 9);
            Physics f(capacity, capacity, seed + 900u, seed % 2 ? 3 : 4);
            for (size_t i = 0; i < f.profile.forces.size(); ++i) {
                V3D& v = f.profile.forces[i];
                const unsigned signs = seed % 3 == 0 ? 7u : seed % 3 == 1 ? 0u : unsigned(rng() % 8);
                v.x = signs & 1 ? -0.0f : 0.0f;
                v.y = signs & 2 ? -0.0f : 0.0f;
                v.z = signs & 4 ? -0.0f : 0.0f;
                if (seed % 4 == 3 && i < 2) v.y = oddFloat(rng);
            }
            if (seed % 2) f.profile.queueForce(0.0f, 120.0f, 0.0f, capacity);
            if (seed % 5 < 2) f.profile.queueScaledSpeeds(-0.5f, capacity);
            f.profile.pendingFlags = int(seed % 3 == 2);
            f.profile.integratePositions(f.view, 1.0f / 60.0f);
            result[fast] = f.bytes();
        }
        ASSERT_EQ(firstDifference(result[0], result[1]), -1) << "seed " << seed;
    }
    vantor::setParticleFastPaths(true);
}

// Forces and friction held back and done with the integration (or when
// something reads them) give the bits of adds done at once, whatever
// happens in between: particles added and removed (the last one moved in,
// live or added after the adds), speeds written, forces read, adds over
// another count, more adds than are held.
TEST(PhysicsFastPaths, HeldAddsGiveTheBitsOfAddsDoneAtOnce) {
    for (unsigned seed = 0; seed < 300; ++seed) {
        std::vector<unsigned char> result[2];
        for (int fast = 0; fast < 2; ++fast) {
            vantor::setParticleFastPaths(fast != 0);
            std::mt19937 rng(seed);
            const int capacity = 1 + int(rng() % 70);
            Physics f(capacity, int(rng() % unsigned(capacity + 1)), seed, seed % 5 == 4 ? 4 : 3);
            if (seed % 7 == 3) f.profile.maxSpeed = 50.0f;
            auto look = [&] {
                f.profile.settle();
                const std::vector<unsigned char> b = f.bytes();
                result[fast].insert(result[fast].end(), b.begin(), b.end());
                result[fast].push_back(static_cast<unsigned char>(f.profile.count));
            };
            for (int frame = 0; frame < 3; ++frame) {
                const int steps = int(rng() % 14);
                for (int step = 0; step < steps; ++step) {
                    const int live = f.profile.count;
                    const int n = rng() % 6 == 0 ? int(rng() % unsigned(capacity + 1)) : live;
                    switch (rng() % 8) {
                    case 0:
                    case 1:
                        f.profile.queueForce(oddFloat(rng), oddFloat(rng), oddFloat(rng), n);
                        break;
                    case 2:
                    case 3:
                        f.profile.queueScaledSpeeds(rng() % 3 ? -0.5f : oddFloat(rng), n);
                        break;
                    case 4:
                        f.profile.addParticles(int(rng() % 9));
                        for (int i = live; i < f.profile.count; ++i) f.profile.speeds[size_t(i)] = V3D{1.0f, float(i), 2.0f, 0.0f};
                        break;
                    case 5:
                        for (int k = int(rng() % 6); k > 0 && f.profile.count > 0; --k) {
                            f.profile.removeParticle(rng() % 3 ? int(rng() % unsigned(f.profile.count)) : f.profile.count - 1);
                        }
                        break;
                    case 6:
                        if (live > 0) {
                            f.profile.settle();
                            f.profile.speeds[rng() % unsigned(live)].x = oddFloat(rng);
                        }
                        break;
                    default:
                        if (rng() % 4 == 0) {
                            f.profile.setSize(int(rng() % unsigned(capacity + 1)));
                        } else if (rng() % 2) {
                            f.profile.addForce(3.0f, -1.0f, 0.5f, n);
                        } else {
                            look();
                        }
                    }
                }
                f.profile.pendingFlags = int(rng() % 2);
                f.profile.integratePositions(f.view, frame == 2 ? 0.0f : 1.0f / 60.0f);
                look();
            }
        }
        ASSERT_EQ(firstDifference(result[0], result[1]), -1) << "seed " << seed;
    }
    vantor::setParticleFastPaths(true);
}

TEST(PhysicsFastPaths, WholeQuadsLeaveThePaddingsAlone) {
    Physics f(9, 9, 5);
    std::vector<float> pads;
    for (auto* a : {&f.profile.speeds, &f.profile.forces, &f.profile.translations}) {
        for (const V3D& v : *a) pads.push_back(v.pad);
    }
    f.profile.addForce(1.0f, 2.0f, 3.0f, 9);
    f.profile.addScaledSpeeds(-2.0f, 9);
    f.profile.pendingFlags = 1;
    f.profile.integratePositions(f.view, 0.5f);
    size_t k = 0;
    for (auto* a : {&f.profile.speeds, &f.profile.forces, &f.profile.translations}) {
        for (const V3D& v : *a) {
            EXPECT_EQ(std::memcmp(&v.pad, &pads[k], sizeof(float)), 0) << k;
            ++k;
        }
    }
    // Position slots are 16 bytes apart here: the fourth float of each is
    // not the particle's and stays.
    Physics g(9, 9, 5);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(std::memcmp(&f.raw[size_t(4 * i + 3)], &g.raw[size_t(4 * i + 3)], 4), 0);
}

TEST(PhysicsFastPaths, FirstBelowFindsWhatThePlainScanFinds) {
    std::mt19937 rng(3);
    std::vector<float> values(67);
    for (int round = 0; round < 200; ++round) {
        // Odd values often, or now and then (long runs none is below).
        const unsigned odd = round % 2 ? 3 : 40;
        for (float& v : values) v = rng() % odd == 0 ? oddFloat(rng) : 10.0f + float(rng() % 5);
        const int from = int(rng() % values.size()), to = from + int(rng() % (values.size() - size_t(from) + 1));
        const float limit = round % 5 == 0 ? std::numeric_limits<float>::quiet_NaN() : 10.0f + float(rng() % 6);
        vantor::setParticleFastPaths(false);
        const int plain = vantor::firstBelow(values.data(), from, to, limit);
        vantor::setParticleFastPaths(true);
        EXPECT_EQ(vantor::firstBelow(values.data(), from, to, limit), plain) << round;
    }
    // One value below in a long run, at every place, scanned from every start.
    for (size_t k = 0; k < values.size(); ++k) {
        std::fill(values.begin(), values.end(), 20.0f);
        values[k] = k % 3 ? 1.0f : -0.0f;
        for (int from = 0; from < int(values.size()); from += 5) {
            const int to = int(values.size()) - int(k % 4);
            vantor::setParticleFastPaths(false);
            const int plain = vantor::firstBelow(values.data(), from, to, 10.0f);
            vantor::setParticleFastPaths(true);
            EXPECT_EQ(vantor::firstBelow(values.data(), from, to, 10.0f), plain) << k << " from " << from;
        }
    }
    // NaN is never below; the end when nothing is.
    const float some[] = {std::numeric_limits<float>::quiet_NaN(), 5.0f, 1.0f, 9.0f, 0.5f};
    EXPECT_EQ(vantor::firstBelow(some, 0, 5, 2.0f), 2);
    EXPECT_EQ(vantor::firstBelow(some, 3, 5, 0.5f), 5);
    EXPECT_EQ(vantor::firstBelow(some, 2, 2, 9.0f), 2);
}

TEST(GridSnap, Table) {
    const struct {
        float in, out;
    } cases[] = {{7, 8}, {6.5f, 8}, {6, 4}, {5, 4}, {-1, 0}, {-7, -4}, {8, 8}, {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(vantor::snapToGrid(c.in, 4.0f), c.out) << c.in;
}

}  // namespace
