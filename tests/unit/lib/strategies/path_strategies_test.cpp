// Scrolls, curve paths, boundaries and brick collisions, and what every
// strategy type shares: PROPERTIES, construction and interpolation.
#include <Python.h>
#include <structmember.h>

#include <cstdio>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

#include "lib/graphics/Color.h"
#include "pspcontrol/control.h"
#include "strategy_env.h"

namespace strategytest {
namespace {

using Paths = StrategyTest;

// A visit only records a translation, and the integratePositions call made by hand then applies
// it. The expected shift is speed times the 0.5 s frame, corrected by the length of 100 when the
// new z would leave the range.
TEST_F(Paths, SimpleScrollWrapsAround)
{
    // At speed 60 a frame covers 30, so z 50 lands on 80, but 80 would reach 110 and is shifted by
    // 30 - 100 = -70 to land on 10. Going backwards, 20 - 30 = -10 gains 100 and lands on 90. The
    // last case has no speed at all, yet z -5 lies outside the range and is still brought in.
    struct Case {
        float speed, z, shift, landed;
    } cases[] = {
        {60.0f, 50.0f, 30.0f, 80.0f},
        {60.0f, 80.0f, -70.0f, 10.0f},
        {-60.0f, 20.0f, 70.0f, 90.0f},
        {0.0f, -5.0f, 100.0f, 95.0f},
    };
    for (const Case& c : cases) {
        Particles* p = make("particlesCount=1", {{0, 0, c.z}});
        ASSERT_TRUE(run("s = ParticlesStrategySimpleScroll(" + std::to_string(c.speed) + ", 0.0, 100.0, 2.0)"));
        clock(5.0f, 0.5f);
        EXPECT_EQ(visit(), "");
        EXPECT_EQ(p->physicProfile->translations[0].z, c.shift) << c.speed << " " << c.z;
        // The x argument of 2.0 comes back whole: unlike the speed, it is not multiplied by the
        // frame duration.
        EXPECT_EQ(p->physicProfile->translations[0].x, 2.0f);
        // The visit must leave z itself alone, or the shift would count twice here. Landing on the
        // expected z also shows that the pending flag is set by the time visit() returns, because
        // integratePositions ignores a translation without it.
        p->physicProfile->integratePositions(*p->positions, 0.5f);
        EXPECT_EQ((*p->positions)[0].z, c.landed) << c.speed << " " << c.z;
    }
    // With an int as target the visit helper skips settle(), so the strategy's own type check is
    // what gets compared.
    ASSERT_TRUE(run("q = 3"));
    EXPECT_EQ(visit("s", "q"), "TypeError: tried to visit an object which is not a Particles");
}

// The expected x is the particle's initial x plus xOrigin plus curvature times z squared. The
// current x of 0 plays no part, and y stays as placed.
TEST_F(Paths, CurvedScrollBendsAndDrifts)
{
    Particles* p = make("particlesCount=1", {{0, 7, 20}});
    (*p->initialPositions)[0] = vantor::V3D{5, 0, 0, 0};
    ASSERT_TRUE(run("s = ParticlesStrategyCurvedScroll(0.0, 0.0, 100.0)\ns.curvature = 0.01"));
    clock(5.0f, 0.5f);
    EXPECT_EQ(visit(), "");
    // 5 + 0 + 0.01 * 20 * 20 = 9, with xOrigin still 0 because deltaX has not been set.
    EXPECT_FLOAT_EQ((*p->positions)[0].x, 9.0f);
    EXPECT_EQ((*p->positions)[0].y, 7.0f);
    ASSERT_TRUE(run("s.deltaX = 1.0"));
    // xOrigin grows by deltaX once per visit, not per second: the clock stands still here, and ten
    // visits still add 10. The bend is recomputed from the initial x each time and does not
    // accumulate, so x ends at 5 + 10 + 4 = 19.
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(visit(), "");
    }
    EXPECT_EQ(attr("s.xOrigin"), 10.0f);
    EXPECT_FLOAT_EQ((*p->positions)[0].x, 19.0f);
}

// The expected position is the initial position plus the curve point, times scale, at phase (age
// mod period) / period. The period is the particle's life time or the strategy's duration,
// depending on useLifetimeDuration, and a period of 0 leaves the particle where it is.
TEST_F(Paths, CurveAnimFollowsTheCurveByAge)
{
    // One straight segment from (0, 0) to (30, 0), points evenly spaced.
    char folder[] = "/tmp/curveanimXXXXXX";
    // mkdtemp writes the generated name over the X's, so the folder has to be a writable array and
    // not a pointer to a literal.
    ASSERT_NE(mkdtemp(folder), nullptr);
    // Maps host0: onto the temporary folder, so it has to be set before curvePath is assigned
    // below.
    psp::control::setSetting("VANTOR_HOST0_DIR", folder);
    const std::string file = std::string(folder) + "/path.bin";
    const char* name = "host0:/path.bin";
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // The file holds a 32-bit segment count followed by four x, y pairs for the one segment. Even
    // spacing of the control points makes x linear in the phase: half way along is exactly 15.
    const int32_t count = 1;
    const float points[8] = {0, 0, 10, 0, 20, 0, 30, 0};
    ASSERT_EQ(write(fd, &count, 4), 4);
    ASSERT_EQ(write(fd, points, sizeof(points)), static_cast<ssize_t>(sizeof(points)));
    close(fd);

    Particles* p = make("particlesCount=2", {{0, 0, 0}, {50, 50, 50}});
    clock(10.0f, 0.5f);
    (*p->initialPositions)[0] = vantor::V3D{100, 100, 7, 0};
    (*p->lifeTimes)[0] = 2.0f;
    (*p->deathTimes)[0] = at(9.0f);  // born 3 s ago
    (*p->lifeTimes)[1] = 0.0f;       // a life of 0: no period
    (*p->deathTimes)[1] = at(10.0f);
    // Without a curve nothing moves.
    ASSERT_TRUE(run("s = ParticlesStrategyCurveAnim(1, 2, x=3)\ns.useLifetimeDuration = 0"));
    // No curve is set yet, so even particle 0, which has a valid life and age, keeps its place.
    EXPECT_EQ(visit(), "");
    EXPECT_EQ((*p->positions)[0].x, 0.0f);
    ASSERT_TRUE(run(std::string("s.curvePath = '") + name + "'"));
    EXPECT_EQ(visit(), "");
    // Particle 0 dies at 9 with a life of 2, so it was born at 7 and is 3 s old at time 10. 3 mod
    // 2 = 1 is half the period, the curve gives 15, and the initial x of 100 makes 115.
    EXPECT_NEAR((*p->positions)[0].x, 115.0f, 1e-3f);
    EXPECT_NEAR((*p->positions)[0].y, 100.0f, 1e-3f);
    // The curve is flat: z is taken from the initial position, replacing the 0 the particle was
    // placed at.
    EXPECT_EQ((*p->positions)[0].z, 7.0f);
    EXPECT_EQ((*p->positions)[1].x, 50.0f);
    ASSERT_TRUE(run("s.scale = 2.0"));
    EXPECT_EQ(visit(), "");
    // Scale applies to the curve's offset and not to the initial position: 100 + 2 * 15 = 130.
    EXPECT_NEAR((*p->positions)[0].x, 130.0f, 1e-3f);
    // The flag set (the default) takes the strategy's duration: 0, no period.
    (*p->positions)[0] = RkV3d{1, 1, 1};
    ASSERT_TRUE(run("s.useLifetimeDuration = 1"));
    EXPECT_EQ(visit(), "");
    EXPECT_EQ((*p->positions)[0].x, 1.0f);
    ASSERT_TRUE(run("s.duration = 6.0"));  // age 3 of 6: the midpoint again
    EXPECT_EQ(visit(), "");
    EXPECT_NEAR((*p->positions)[0].x, 130.0f, 1e-3f);
    // A refused assignment must leave the earlier path in place, which the assert after the loop
    // checks.
    EXPECT_TRUE(run("for bad in (3, None):\n"
                    "    try:\n        s.curvePath = bad\n    except TypeError:\n        pass\n"
                    "    else:\n        raise AssertionError(bad)\n"
                    "assert s.curvePath == 'host0:/path.bin'\n"
                    "assert not hasattr(s, 'reactivated')\n"));
    // The file goes first because rmdir only removes an empty folder. Clearing the settings keeps
    // the host0 mapping from reaching later tests in the same process.
    unlink(file.c_str());
    rmdir(folder);
    psp::control::clearSettings();
}

// By default a particle beyond a limit is put back on it and loses its speed along that axis only.
// With deleteParticles it is removed instead. In both modes the callback runs once per visit that
// found something outside, with the system as its argument.
TEST_F(Paths, BoundariesStopOrRemove)
{
    // The limits in force are 0 to 480 in x and 0 to 272 in y. Particle 0 crosses one of them,
    // particle 1 sits exactly on both upper ones, and particle 2 crosses in x and in y at once.
    Particles* p = make("particlesCount=3", {{500, 100, 3}, {480, 272, 0}, {-5, 300, 0}});
    p->physicProfile->speeds[0] = vantor::V3D{10, 5, 0, 0};
    p->physicProfile->speeds[2] = vantor::V3D{-1, 2, 9, 0};
    ASSERT_TRUE(run("calls = []\ns = ParticlesStrategyBoundaries(boundariesCallback=calls.append)"));
    EXPECT_EQ(visit(), "");
    // Two particles were outside, yet there is a single call.
    EXPECT_TRUE(run("assert calls == [p]"));
    EXPECT_EQ((*p->positions)[0].x, 480.0f);
    EXPECT_EQ((*p->positions)[0].y, 100.0f);
    EXPECT_EQ(p->physicProfile->speeds[0].x, 0.0f);
    EXPECT_EQ(p->physicProfile->speeds[0].y, 5.0f);
    EXPECT_EQ((*p->positions)[1].x, 480.0f);  // on the limit is inside
    EXPECT_EQ((*p->positions)[2].x, 0.0f);
    EXPECT_EQ((*p->positions)[2].y, 272.0f);
    // z has no limits, so its speed survives even when both other axes are stopped.
    EXPECT_EQ(p->physicProfile->speeds[2].z, 9.0f);
    // All inside now: no call.
    EXPECT_EQ(visit(), "");
    EXPECT_TRUE(run("assert len(calls) == 1"));

    p = make("particlesCount=2", {{-1, 10, 0}, {0, 10, 0}});
    ASSERT_TRUE(run("calls = []\ns = ParticlesStrategyBoundaries(deleteParticles=True, boundariesCallback=calls.append)"));
    EXPECT_EQ(visit(), "");
    EXPECT_EQ(p->activeParticlesCount, 1);
    // Removal moves the last particle into the freed slot, so slot 0 now holds the one placed at x
    // = 0, which is on the limit and stays.
    EXPECT_EQ((*p->positions)[0].x, 0.0f);
    EXPECT_TRUE(run("assert calls == [p]"));

    make("particlesCount=1", {{900, 0, 0}});
    // The callback raises KeyError, but the visit reports its own TypeError in its place. The
    // message is compared letter for letter, spelling included.
    ASSERT_TRUE(run("def boom(q): raise KeyError('x')\ns = ParticlesStrategyBoundaries(boundariesCallback=boom)\nq = 1"));
    EXPECT_EQ(visit(), "TypeError: Callback object passed does not respect the specified propotype");
    EXPECT_EQ(visit("s", "q"), "TypeError: visitParticles only applies on vantor.Particles instances");
    // The callback attribute can be written but not read: reading raises AttributeError. Unlike
    // BreakOut's collisionCallback, it refuses None as well as other values that can't be called.
    EXPECT_TRUE(run("for bad in (None, 3):\n"
                    "    try:\n        s.boundariesCallback = bad\n    except TypeError:\n        pass\n"
                    "    else:\n        raise AssertionError(bad)\n"
                    "try:\n    s.boundariesCallback\nexcept AttributeError:\n    pass\nelse:\n    raise AssertionError\n"
                    "try:\n    ParticlesStrategyBoundaries(boundariesCallback=3)\nexcept TypeError as e:\n"
                    "    assert str(e) == 'boundariesCallback must be a callable'\nelse:\n    raise AssertionError\n"));
}

// The ball is the strategy's centre and each brick is a box around its particle's position,
// enlarged by collisionRadius on every side. The old ball position decides which side was entered,
// and at most one brick goes per visit.
TEST_F(Paths, BreakOutTellsTheSideOfEntry)
{
    // Brick 1 at (100, 50) measures 10 by 10, so with radius 2 its box spans 93 to 107 in x and 43
    // to 57 in y. From y = 40 the ball came in across the low y side, giving (0, -1); from x = 90
    // across the low x side, giving (-1, 0). From (104, 46) it was already inside, so no side is
    // reported.
    struct Case {
        float oldX, oldY;
        float dirX, dirY;
        const char* callback;
    } cases[] = {
        {105, 40, 0, -1, "lambda q, i: hits.append(i)"},
        {90, 45, -1, 0, "lambda q, i: hits.append(i)"},
        {104, 46, 0, 0, "lambda q, i: hits.append(i)"},
        {105, 40, 0, -1, "None"},  // None is no callback
    };
    for (const Case& c : cases) {
        Particles* p = make("particlesCount=3, particleWidth=10.0, particleHeight=10.0",
                            {{300, 300, 0}, {100, 50, 0}, {102, 50, 0}});
        ASSERT_TRUE(run(std::string("hits = []\ns = ParticlesStrategyBreakOut(0.0, 105.0, 45.0)\n"
                                    "s.collisionRadius = 2.0\ns.collisionCallback = ") +
                        c.callback + "\ns.oldPositionX = " + std::to_string(c.oldX) +
                        "\ns.oldPositionY = " + std::to_string(c.oldY)));
        EXPECT_EQ(visit(), "");
        EXPECT_EQ(attr("s.collisionDirectionX"), c.dirX);
        EXPECT_EQ(attr("s.collisionDirectionY"), c.dirY);
        // Two bricks under the ball: the lower index only.
        EXPECT_EQ(p->activeParticlesCount, 2);
        // The brick at 102 also contained the ball. It survives and moves from the last slot into
        // slot 1, the index the callback was given.
        EXPECT_EQ((*p->positions)[1].x, 102.0f);
        EXPECT_TRUE(run(std::string(c.callback) == "None" ? "assert hits == []" : "assert hits == [1], hits"));
    }
    // On the enlarged box's edge: no hit.
    Particles* p = make("particlesCount=1, particleWidth=10.0, particleHeight=10.0", {{100, 50, 0}});
    // The half width of 5 plus the radius of 2 puts the edge at 100 + 7 = 107, exactly the ball's
    // x, and the comparison is strict.
    ASSERT_TRUE(run("s = ParticlesStrategyBreakOut(0.0, 107.0, 50.0)\ns.collisionRadius = 2.0"));
    EXPECT_EQ(visit(), "");
    EXPECT_EQ(p->activeParticlesCount, 1);
    // A raising callback: the brick goes all the same.
    ASSERT_TRUE(run("def boom(q, i): raise KeyError('b')\ns.centerx = 100.0\ns.collisionCallback = boom"));
    // The callback's own exception comes through unchanged here, unlike in Boundaries. The quotes
    // belong to the text because str() of a KeyError gives the repr of its key.
    EXPECT_EQ(visit(), "KeyError: 'b'");
    EXPECT_EQ(p->activeParticlesCount, 0);
}

using Protocol = StrategyTest;

// The rows must follow the registration order, since each is compared with the entry at the same
// index in strategies(). A new strategy type needs a row at its matching place.
TEST_F(Protocol, PropertiesDocsAndConstruction)
{
    const struct {
        const char* name;
        long properties;
    } table[] = {
        {"ParticlesStrategyRandom", 4},         {"ParticlesStrategyPulse", 2},
        {"ParticlesStrategyFadeOut", 9},        {"ParticlesStrategyFadeIn", 9},
        {"ParticlesStrategyFriction", 4},       {"ParticlesStrategyCentralForce", 4},
        {"ParticlesStrategyCentralGravity", 4}, {"ParticlesStrategyCentralSpring", 4},
        {"ParticlesStrategyColorAnim", 9},      {"ParticlesStrategyCurveAnim", 16},
        {"ParticlesStrategyBlackHole", 4},      {"ParticlesStrategyConstantForce", 4},
        {"ParticlesStrategyEmitter", 24},       {"ParticlesStrategyLifeTime", 9},
        {"ParticlesStrategySpriteSpring", 20},  {"ParticlesStrategySpriteRevert", 18},
        {"ParticlesStrategySimpleScroll", 2},   {"ParticlesStrategyCurvedScroll", 16},
        {"ParticlesStrategyBreakOut", 0},       {"ParticlesStrategyBoundaries", 0},
        {"ParticlesStrategySize", 0},           {"ParticlesStrategyBoundCentralForce", 4},
    };
    // This has to stop the test on a mismatch, because the loop below indexes strategies() by the
    // table's length.
    ASSERT_EQ(std::size(table), strategies().size());
    for (size_t i = 0; i < std::size(table); ++i) {
        const std::string name = table[i].name;
        EXPECT_EQ(name, strategies()[i].name);
        const std::string check = "t = " + name + "\nassert t.PROPERTIES == " + std::to_string(table[i].properties) +
                                  "\nassert t.__doc__ == '" + name + " object'\n"
                                  "assert issubclass(t, ParticlesStrategy)\n"
                                  "o = t()\n";
        EXPECT_TRUE(run(check)) << name;
        PyErr_Clear();
    }
    EXPECT_TRUE(run("assert ParticlesStrategyBlackHole.__base__ is ParticlesStrategyCentralForce\n"
                    "assert ParticlesStrategyBreakOut.__base__ is ParticlesStrategyCentralForce\n"
                    "q = Particles(particlesCount=2, properties=[ParticlesStrategyEmitter])\n"
                    "try:\n    ParticlesStrategy()\nexcept TypeError:\n    pass\nelse:\n    raise AssertionError\n"
                    "try:\n    ParticlesStrategyFriction('a')\nexcept TypeError:\n    pass\nelse:\n    raise AssertionError\n"));
    // Emitter's properties alone: life times and initial positions, no colours.
    Particles* q = system("q");
    // The system gets only the arrays its listed strategies ask for, so one without a colour
    // strategy has a null colors pointer that code must be ready to meet.
    EXPECT_EQ(q->colors, nullptr);
    EXPECT_NE(q->lifeTimes, nullptr);
    EXPECT_NE(q->initialPositions, nullptr);
}

// interpolate(0.25, a, b) on two instances of each type: every float
// member is a + t (b - a), every int a + trunc(t (b - a)), and a type whose
// walk meets a byte member or a callback stops there with TypeError or the
// callback's own error, after mixing the members before it.
TEST_F(Protocol, InterpolateMixesEveryMember)
{
    // Offsets and types are read from the member tables, so a member added to a strategy is
    // covered without touching this test.
    for (const vantor::TypeEntry& s : strategies()) {
        PyObject* type = reinterpret_cast<PyObject*>(s.type);
        PyObject* self = PyObject_CallNoArgs(type);
        PyObject* a = PyObject_CallNoArgs(type);
        PyObject* b = PyObject_CallNoArgs(type);
        ASSERT_TRUE(self && a && b) << s.name;
        // Members of the type and its bases, bases first.
        std::vector<PyMemberDef*> members;
        std::vector<PyTypeObject*> chain;
        // tp_members lists only what a type declares itself, so inherited members have to be
        // collected from its bases. Base members come first because the order decides which ones
        // are mixed before a stop.
        for (PyTypeObject* t = s.type; t != nullptr; t = t->tp_base) {
            chain.insert(chain.begin(), t);
        }
        for (PyTypeObject* t : chain) {
            for (PyMemberDef* m = t->tp_members; m != nullptr && m->name != nullptr; ++m) {
                members.push_back(m);
            }
        }
        auto field = [](PyObject* o, PyMemberDef* m) { return reinterpret_cast<char*>(o) + m->offset; };
        // Values are written straight into the objects. At 0.25 the floats give 1 + 0.25 * 8 = 3,
        // and the ints give 0 + trunc(2.5) = 2, which tells truncation from rounding up.
        for (PyMemberDef* m : members) {
            if (m->type == T_FLOAT) {
                *reinterpret_cast<float*>(field(a, m)) = 1.0f;
                *reinterpret_cast<float*>(field(b, m)) = 9.0f;
            } else if (m->type == T_INT) {
                *reinterpret_cast<int*>(field(a, m)) = 0;
                *reinterpret_cast<int*>(field(b, m)) = 10;
            }
        }
        PyObject* r = PyObject_CallMethod(self, "interpolate", "fOO", 0.25, a, b);
        size_t stop = members.size();
        for (size_t k = 0; k < members.size(); ++k) {
            PyMemberDef* m = members[k];
            PyObject* held = m->type == T_OBJECT ? *reinterpret_cast<PyObject**>(field(self, m)) : nullptr;
            const bool colour = held != nullptr && vantor::isColor(held);
            // An object slot can be mixed only when it holds a Color; an empty one ends the walk
            // just as a byte member does.
            if (m->type != T_FLOAT && m->type != T_INT && !colour) {
                stop = k;
                break;
            }
        }
        if (stop == members.size()) {
            EXPECT_EQ(r, Py_None) << s.name;
        } else {
            EXPECT_EQ(r, nullptr) << s.name << " should stop at " << members[stop]->name;
            // Fetching the error also clears it. That is needed even when the text is not
            // compared, because the next type's Python calls must not start with an exception set
            // and TearDown fails on one left behind.
            const std::string e = error();
            if (members[stop]->type == T_BYTE) {
                EXPECT_EQ(e, std::string("TypeError: Unsupported member. The strategy has a member which cannot be "
                                         "interpolated. Member's name is ") +
                                 members[stop]->name);
            }
        }
        Py_XDECREF(r);
        // Members from the stop onwards are not checked, since the walk never reached them.
        for (size_t k = 0; k < stop; ++k) {
            PyMemberDef* m = members[k];
            if (m->type == T_FLOAT) {
                EXPECT_EQ(*reinterpret_cast<float*>(field(self, m)), 3.0f) << s.name << "." << m->name;
            } else if (m->type == T_INT) {
                EXPECT_EQ(*reinterpret_cast<int*>(field(self, m)), 2) << s.name << "." << m->name;
            }
        }
        Py_DECREF(self);
        Py_DECREF(a);
        Py_DECREF(b);
    }
    // Colour keys mix in place; another type is refused.
    EXPECT_TRUE(run("s, a, b = ParticlesStrategyColorAnim(), ParticlesStrategyColorAnim(), ParticlesStrategyColorAnim()\n"
                    "a.color1 = Color(0, 0, 0, 0)\nb.color1 = Color(100, 100, 100, 100)\n"
                    "s.interpolate(0.5, a, b)\nassert s.color1.r == 50, s.color1.r\n"
                    "try:\n    s.interpolate(0.5, a, ParticlesStrategySize())\nexcept TypeError as e:\n"
                    "    assert str(e) == 'Invalid arguments. Received strategies of different type'\n"
                    "else:\n    raise AssertionError\n"));
}

}  // namespace
}  // namespace strategytest
