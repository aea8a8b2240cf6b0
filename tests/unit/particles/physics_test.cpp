// The physics profile, the vector helpers and the grid snap.
#include <gtest/gtest.h>

#include <vector>

#include "lib/particles/Particles.h"
#include "lib/particles/PhysicProfile.h"

namespace {

using vantor::PhysicProfile;
using vantor::StrideVector;
using vantor::V3D;

// The view is built on storage's buffer, so storage must be declared first, as members are
// initialised in declaration order, and must not be resized afterwards. The stride of 12 is in
// bytes: three packed floats.
struct Fixture {
    std::vector<RkV3d> storage;
    StrideVector<RkV3d> view;
    explicit Fixture(int n) : storage(size_t(n), RkV3d{0, 0, 0}), view(storage.data(), n, 12) {}
};

// One step turns force into speed, limits the speed and then moves the particle by the new speed.
// Forces act at once, while translations need pendingFlags.
TEST(PhysicProfile, SpeedLimitForceAndTranslation) {
    Fixture f(3);
    PhysicProfile p(1.0f, 3, 3, PhysicProfile::FORCE | PhysicProfile::TRANSLATION);
    EXPECT_EQ(p.maxSpeed, -1.0f);
    // Limit 10: (30, 40, 0) becomes (6, 8, 0) and moves the particle by that x dt.
    p.maxSpeed = 10.0f;
    // The length is 50, so the vector is scaled by 10 / 50 and the reduced speed is also stored
    // back.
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
        // A frame of 0 leaves only the limit to act. The loop ends with maxSpeed at -1, so the
        // rest of the test runs unlimited.
        p.integratePositions(f.view, 0.0f);
        EXPECT_EQ(p.speeds[1].y, 40.0f);
    }
    // A force of (2, 0, 0), mass 1, dt 0.5: speed +1, then cleared.
    p.speeds[2] = V3D{};
    f.storage[2] = RkV3d{0, 0, 0};
    p.forces[2] = V3D{2.0f, 0.0f, 0.0f};
    // 2 / 1 * 0.5 adds 1 to the speed, and the position moves by the new speed: 1 * 0.5 = 0.5.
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
    // The translation is a distance and not a rate, so all 5 arrive despite the 0.5 s frame.
    EXPECT_EQ(f.storage[2].x, 5.0f);
    EXPECT_EQ(p.translations[2].x, 0.0f);
    EXPECT_EQ(p.pendingFlags, 0);
}

// Live particles fill slots 0 to count - 1 without gaps, and slots that fall out of use are
// zeroed.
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
    // Only two are left, so index 2 is past the end even though its storage exists.
    EXPECT_FALSE(p.removeParticle(2));
    EXPECT_FALSE(p.removeParticle(-1));
    EXPECT_EQ(p.count, 2);
    // Sizes above the capacity of 4 are cut to it.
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

// Vectors too short to normalise leave the output untouched, so callers must give it a usable
// value first.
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
    // In place, s goes through (6, 8), (3, 4) and (9, 12) to (4.5, 6), so an output may also be an
    // input.
    vantor::V3DAdd(&s, &v, &v);
    vantor::V3DSub(&s, &s, &v);
    vantor::V3DIncrementScaled(&s, &v, 2.0f);
    vantor::V3DScale(&s, &s, 0.5f);
    EXPECT_EQ(s.x, 4.5f);
    EXPECT_EQ(s.pad, 0.0f);
    // An angle of 0 becomes a full turn, not 0.
    EXPECT_FLOAT_EQ(vantor::absmod(0.0f, vantor::Pi_x_2), vantor::Pi_x_2);
    EXPECT_FLOAT_EQ(vantor::absmod(-1.0f, vantor::Pi_x_2), vantor::Pi_x_2 - 1.0f);
    EXPECT_FLOAT_EQ(vantor::absmod(7.0f, vantor::Pi_x_2), 7.0f - vantor::Pi_x_2);
    // A view walks its stride.
    float raw[6] = {1, 2, 3, 4, 5, 6};
    // The stride is in bytes: 8 skips every other float.
    StrideVector<float> every2(raw, 3, 8);
    float sum = 0;
    for (float x : every2) sum += x;
    EXPECT_EQ(sum, 1 + 3 + 5);
    EXPECT_EQ(every2[2], 5.0f);
}

// With cells of 4, a remainder above 2 goes up and exactly 2 goes down, so 6 gives 4. Negative
// values move towards zero: -7 gives -4, although -8 is nearer.
TEST(GridSnap, Table) {
    const struct {
        float in, out;
    } cases[] = {{7, 8}, {6.5f, 8}, {6, 4}, {5, 4}, {-1, 0}, {-7, -4}, {8, 8}, {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(vantor::snapToGrid(c.in, 4.0f), c.out) << c.in;
}

}  // namespace
