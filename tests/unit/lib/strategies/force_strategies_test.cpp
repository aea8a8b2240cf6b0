// Strategies that add forces or translations: the central-force family,
// friction, constant, random and spring forces, pulse, revert and size.
#include <cmath>

#include "strategy_env.h"

// Each test makes a small particle system from Python, binds a strategy to the Python name `s`,
// runs it over the system with `visit` and compares the profile's forces or translations with
// numbers worked out by hand. `visit` hands back an empty string on success and the Python error
// as text otherwise. `s` outlives a call to `make`, so several checks put a fresh system under the
// strategy already bound. Where a result builds up over frames, `integratePositions` has to run
// between visits. The function here gives LeakSanitizer its suppression list, so leaks with a
// libpython3.11 frame in their stack do not fail the run.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpython3.11\n";
}

namespace strategytest {
namespace {

using vantor::V3D;

// Compares x, y and z with an absolute tolerance; the fourth component is not checked.
void expectVec(const V3D& v, float x, float y, float z, const std::string& what, float eps = 1e-5f)
{
    EXPECT_NEAR(v.x, x, eps) << what;
    EXPECT_NEAR(v.y, y, eps) << what;
    EXPECT_NEAR(v.z, z, eps) << what;
}

using CentralForces = StrategyTest;

// The distance is 5 and the unit direction (0.6, 0.8). Central force gives 2/5 along it, (0.24,
// 0.32); gravity gives 2/25, (0.048, 0.064); the spring multiplies the offset itself, (6, 8). A
// positive coefficient pushes away from the centre.
TEST_F(CentralForces, OneParticleAtThreeFourZeroWithCoefficientTwo)
{
    struct Case {
        const char* strategy;
        float x, y, z;
    } cases[] = {
        {"ParticlesStrategyCentralForce(2.0)", 0.24f, 0.32f, 0.0f},
        {"ParticlesStrategyCentralGravity(2.0)", 0.048f, 0.064f, 0.0f},
        {"ParticlesStrategyCentralSpring(2.0)", 6.0f, 8.0f, 0.0f},
        {"ParticlesStrategyBoundCentralForce(2.0)", 0.24f, 0.32f, 0.0f},
    };
    for (const Case& c : cases) {
        // The second particle sits on the centre and gets nothing.
        Particles* p = make("particlesCount=4", {{3, 4, 0}, {0, 0, 0}});
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(run(std::string("s = ") + c.strategy));
        EXPECT_EQ(visit(), "") << c.strategy;
        expectVec(p->physicProfile->forces[0], c.x, c.y, c.z, c.strategy);
        expectVec(p->physicProfile->forces[1], 0, 0, 0, c.strategy);
        // Without FORCE in the profile only BoundCentralForce still pushes.
        p = make("particlesCount=4, properties=[ParticlesStrategySize]", {{3, 4, 0}});
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(visit(), "");
        const bool bound = std::string(c.strategy).find("Bound") != std::string::npos;
        expectVec(p->physicProfile->forces[0], bound ? c.x : 0, bound ? c.y : 0, 0, c.strategy);
    }
    // A centre elsewhere: the push is along the line from it.
    make("particlesCount=1", {{5, 2, 0}});
    // The offset from the centre is (5 - 2, 2 + 2) = (3, 4), and the coefficient of -1 turns it
    // into a pull of (-3, -4).
    ASSERT_TRUE(run("s = ParticlesStrategyCentralSpring(coefficient=-1.0, centerx=2.0, centery=-2.0)"));
    EXPECT_EQ(visit(), "");
    expectVec(system()->physicProfile->forces[0], -3, -4, 0, "spring about (2, -2)");
}

TEST_F(CentralForces, BlackHoleEatsPullsAndAverages)
{
    Particles* p = make("particlesCount=8", {{0.5f, 0, 0}, {5, 0, 0}, {20, 0, 0}, {100, 0, 0}});
    // With -100 the pull is 100 / r^2: 4 at distance 5 and 0.25 at 20. The particle at 0.5 lies
    // inside the collision radius, and the one at 100 lies outside the attraction radius of 50.
    ASSERT_TRUE(run("eaten = []\n"
                    "s = ParticlesStrategyBlackHole(-100.0)\n"
                    "s.collisionRadius = 1.0\n"
                    "s.attractionRadius = 50.0\n"
                    "s.revertAttractionRadius = 10.0\n"
                    "s.soundCollisionRadius = 1000.0\n"
                    "s.removeParticleCallback = eaten.append\n"));
    EXPECT_EQ(visit(), "");
    // The callback gets the number of particles eaten in the visit, not an index or a particle.
    EXPECT_TRUE(run("assert eaten == [1], eaten"));
    ASSERT_EQ(p->activeParticlesCount, 3);
    // The particle at 100 moved into the eaten one's place.
    EXPECT_EQ((*p->positions)[0].x, 100.0f);
    expectVec(p->physicProfile->forces[0], 0, 0, 0, "at 100");
    expectVec(p->physicProfile->forces[1], -4, 0, 0, "at 5");
    expectVec(p->physicProfile->forces[2], -0.25f, 0, 0, "at 20");
    // Only the -4 enters the sum, which is divided by the three survivors; the -0.25 from the
    // particle at 20, beyond revertAttractionRadius, is left out.
    EXPECT_NEAR(attr("s.totalForce.x"), -4.0f / 3.0f, 1e-5f);
    EXPECT_EQ(attr("s.totalForce.y"), 0.0f);
    EXPECT_EQ(attr("s.playCollideSound"), 1.0f);

    // A particle moved into an eaten place that is itself inside: both go,
    // the callback hears 2 once.
    make("particlesCount=4", {{0.5f, 0, 0}, {30, 0, 0}, {0.2f, 0, 0}});
    // `eaten` is a new list here, so the callback must be bound again or it would go on filling
    // the old one.
    ASSERT_TRUE(run("eaten = []\ns.removeParticleCallback = eaten.append"));
    EXPECT_EQ(visit(), "");
    EXPECT_TRUE(run("assert eaten == [2], eaten"));
    // The particle at 0.2 is moved from the last slot into slot 0, so that slot has to be tested
    // again before the scan moves on; otherwise two would be left.
    EXPECT_EQ(system()->activeParticlesCount, 1);

    // An empty system: totalForce back to 0, the sound flag kept, no call.
    make("particlesCount=4", {});
    // Both values are set beforehand so that a reset and a kept value can be told apart.
    ASSERT_TRUE(run("eaten = []\ns.totalForce.x = 7.0\ns.playCollideSound = 1"));
    EXPECT_EQ(visit(), "");
    EXPECT_TRUE(run("assert eaten == [] and s.totalForce.x == 0.0 and s.playCollideSound == 1"));

    // A particle on the centre that is not eaten gets no force at all.
    p = make("particlesCount=2", {{0, 0, 0}, {2, 0, 0}});
    // No distance is below a radius of -1, so the particle on the centre survives and reaches the
    // force calculation with distance 0.
    ASSERT_TRUE(run("s = ParticlesStrategyBlackHole(4.0)\ns.collisionRadius = -1.0"));
    EXPECT_EQ(visit(), "");
    expectVec(p->physicProfile->forces[0], 0, 0, 0, "on the centre");
    expectVec(p->physicProfile->forces[1], 1, 0, 0, "at 2: 4 / 2^2");
    EXPECT_TRUE(run("import math\nassert all(math.isfinite(v) for v in (s.totalForce.x, s.totalForce.y))"));

    // A raising callback: the eating stands and the visit fails with it;
    // a totalForce that is not a vector is left alone.
    p = make("particlesCount=2", {{0, 0, 0}, {3, 0, 0}});
    ASSERT_TRUE(run("def boom(n): raise KeyError('full')\n"
                    "s = ParticlesStrategyBlackHole(1.0)\ns.removeParticleCallback = boom\ns.totalForce = 'x'"));
    EXPECT_EQ(visit(), "KeyError: 'full'");
    EXPECT_EQ(p->activeParticlesCount, 1);
    EXPECT_TRUE(run("assert s.totalForce == 'x'"));
}

using Forces = StrategyTest;

// The force is -k * speed with k = (1 - e^(-c * dt)) / dt, so that one integration step lands on
// the exact exponential decay. For c = 2 and dt = 0.5, k is 1.264 and the speed becomes 10 -
// 12.642 * 0.5 = 3.679. At dt 0 the quotient would be 0/0, and its limit c is expected instead.
TEST_F(Forces, FrictionDecaysLikeTheExponential)
{
    struct Case {
        float coefficient, dt, force, speed;
    } cases[] = {
        // k = (1 - e^-1) / 0.5; the speed ends at 10 e^-1.
        {2.0f, 0.5f, -12.642411f, 3.6787944f},
        // dt 0: k is the coefficient and nothing moves.
        {2.0f, 0.0f, -20.0f, 10.0f},
        {0.0f, 0.5f, 0.0f, 10.0f},
    };
    for (const Case& c : cases) {
        Particles* p = make("particlesCount=2", {{0, 0, 0}});
        p->physicProfile->speeds[0].x = 10.0f;
        ASSERT_TRUE(run("s = ParticlesStrategyFriction(" + std::to_string(c.coefficient) + ")"));
        clock(10.0f, c.dt);
        EXPECT_EQ(visit(), "");
        EXPECT_NEAR(p->physicProfile->forces[0].x, c.force, 1e-4f) << c.coefficient << " " << c.dt;
        // The step must use the same dt the visit saw, since k was computed for it.
        p->physicProfile->integratePositions(*p->positions, c.dt);
        EXPECT_NEAR(p->physicProfile->speeds[0].x, c.speed, 1e-5f) << c.coefficient << " " << c.dt;
    }
}

TEST_F(Forces, ConstantRandomAndSpring)
{
    Particles* p = make("particlesCount=3, properties=[ParticlesStrategyRandom]", {{3, 0, 0}, {1, 0, 0}});
    ASSERT_TRUE(run("s = ParticlesStrategyConstantForce(2.0, 0.0, -3.0, 0.0)"));
    EXPECT_EQ(visit(), "");
    // Nothing is integrated between the two visits, so the second force adds to the first.
    EXPECT_EQ(visit(), "");
    expectVec(p->physicProfile->forces[1], 0, -12, 0, "two visits of (0, -6, 0)");

    p = make("particlesCount=64", std::vector<RkV3d>(64, RkV3d{0, 0, 0}));
    ASSERT_TRUE(run("s = ParticlesStrategyRandom()\ns.bias = (1.0, 0.0, 0.0)\nassert s.bias == (1.0, 0.0, 0.0)"));
    EXPECT_EQ(visit(), "");
    // Each bound starts at the opposite end of the range, so the first draw replaces it.
    float low = 1.0f;
    float high = -1.0f;
    for (int i = 0; i < 64; ++i) {
        const V3D& f = p->physicProfile->forces[i];
        EXPECT_TRUE(f.x >= -1.0f && f.x < 1.0f) << f.x;
        EXPECT_EQ(f.y, 0.0f);
        EXPECT_EQ(f.z, 0.0f);
        low = std::min(low, f.x);
        high = std::max(high, f.x);
    }
    // Uniform draws would all miss the lowest quarter of the range with a chance of 0.75^64, about
    // 1 in 100 million.
    EXPECT_LT(low, -0.5f);
    EXPECT_GT(high, 0.5f);
    // The setter takes a tuple of three only: a list, a pair and deletion each raise TypeError.
    EXPECT_TRUE(run("s.bias = (1.0, 2.0, 3.0)\nassert s.bias == (1.0, 2.0, 3.0)\n"
                    "for bad in ([1.0, 2.0, 3.0], (1.0, 2.0)):\n"
                    "    try:\n        s.bias = bad\n    except TypeError:\n        pass\n"
                    "    else:\n        raise AssertionError(bad)\n"
                    "try:\n    del s.bias\nexcept TypeError:\n    pass\nelse:\n    raise AssertionError('del')\n"));

    p = make("particlesCount=2", {{3, 0, 0}, {1, 0, 0}});
    (*p->initialPositions)[0] = V3D{1, 0, 0, 0};
    (*p->initialPositions)[1] = V3D{1, 0, 0, 0};
    // The force is -4 * (3 - 1) = -8, back towards the initial position.
    ASSERT_TRUE(run("s = ParticlesStrategySpriteSpring(4.0)"));
    EXPECT_EQ(visit(), "");
    expectVec(p->physicProfile->forces[0], -8, 0, 0, "spring");
    expectVec(p->physicProfile->forces[1], 0, 0, 0, "on its initial position");
    // No initial positions: nothing.
    p = make("particlesCount=2, properties=[ParticlesStrategyFriction]", {{3, 0, 0}});
    EXPECT_EQ(visit(), "");
    expectVec(p->physicProfile->forces[0], 0, 0, 0, "no initial positions");
}

TEST_F(Forces, PulseRevertAndSize)
{
    // Pulse, amplitude 10, frequency 1, frames of 0.25 s.
    Particles* p = make("particlesCount=2", {{0, 0, 0}});
    (*p->pulseDirections)[0] = V3D{0, 1, 0, 0};
    ASSERT_TRUE(run("s = ParticlesStrategyPulse(1.0, 10.0)"));
    // Each value is the change in 10 * sin(pi * t) since the last frame: the offsets run 7.07, 10,
    // 7.07, 0. After one period the half wave starts over, so the fifth step is +7.07 again, not
    // -7.07.
    const float expected[] = {7.0710678f, 2.9289322f, -2.9289322f, -7.0710678f, 7.0710678f};
    for (int k = 0; k < 5; ++k) {
        clock(0.25f * static_cast<float>(k + 1), 0.25f);
        p->physicProfile->translations[0] = V3D{5, 5, 5, 0};  // replaced, not added to
        EXPECT_EQ(visit(), "");
        expectVec(p->physicProfile->translations[0], 0, expected[k], 0, "pulse " + std::to_string(k));
        // Bit 0 marks translations waiting to be applied by the next integration.
        EXPECT_EQ(p->physicProfile->pendingFlags & 1, 1);
        // With dt 0 the speeds move nothing, but the pending translation is still applied and used
        // up.
        p->physicProfile->integratePositions(*p->positions, 0.0f);
    }
    // A system without pulse directions is left alone.
    p = make("particlesCount=2, properties=[ParticlesStrategyPulse]", {{0, 0, 0}});
    EXPECT_EQ(visit(), "");
    expectVec(p->physicProfile->translations[0], 0, 0, 0, "no directions");

    // SpriteRevert: 8 units back in frames of 2; 2.5 frames end on the
    // initial position and rest; a negative counter rests at once.
    struct Case {
        const char* frame;
        std::vector<float> steps;
    } cases[] = {
        {"4.0", {-2, -2, -2, -2, 0, 0}},
        {"2.5", {-3.2f, -3.2f, -1.6f, 0, 0}},
        {"-1.5", {0, 0}},
    };
    // The distance is 8, so 2.5 frames give steps of 3.2, 3.2 and then 1.6 for the remaining half
    // frame; a full third step would overshoot.
    for (const Case& c : cases) {
        p = make("particlesCount=1", {{9, 0, 0}});
        (*p->initialPositions)[0] = V3D{1, 0, 0, 0};
        ASSERT_TRUE(run(std::string("s = ParticlesStrategySpriteRevert(") + c.frame + ")"));
        for (size_t k = 0; k < c.steps.size(); ++k) {
            EXPECT_EQ(visit(), "");
            EXPECT_NEAR(p->physicProfile->translations[0].x, c.steps[k], 1e-5f) << c.frame << " step " << k;
            p->physicProfile->integratePositions(*p->positions, 0.0f);
        }
        // With the negative counter the particle never moves and stays at 9.
        if (c.frame[0] != '-') {
            EXPECT_NEAR((*p->positions)[0].x, 1.0f, 1e-5f) << c.frame;
        }
    }
    // Setting `frame` also reloads `counter`, and `reactivated` reloads it from `frame`. An int is
    // refused and leaves the old value in place.
    EXPECT_TRUE(run("s.frame = 3.0\nassert s.counter == 3.0\ns.counter = 0.0\ns.reactivated()\nassert s.counter == 3.0\n"
                    "try:\n    s.frame = 3\nexcept TypeError as e:\n"
                    "    assert str(e) == 'Expected a float value to set number of frame.'\n"
                    "else:\n    raise AssertionError\nassert s.frame == 3.0"));

    p = make("particlesCount=1", {});
    ASSERT_TRUE(run("s = ParticlesStrategySize(2.0)\nassert s.reactivated() is None"));
    // The scale is set even though the system has no live particles, and particleWidth keeps its
    // own value.
    EXPECT_EQ(visit(), "");
    EXPECT_EQ(attr("p.uniformScale"), 2.0f);
    EXPECT_EQ(p->particleWidth, 1.0f);
}

}  // namespace
}  // namespace strategytest
