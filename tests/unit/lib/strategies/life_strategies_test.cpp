// Strategies over life times: LifeTime, FadeIn, FadeOut, ColorAnim and
// Emitter, with the game clock set by the test and rand() seeded.
#include "strategy_env.h"
#include "psp/Utils.h"

namespace strategytest {
namespace {

using Life = StrategyTest;

TEST_F(Life, LifeTimeGivesDeathTimesAndRemoves)
{
    Particles* p = make("particlesCount=3", {{0, 0, 0}, {1, 0, 0}});
    p->deathTimes->assign(3, -1.0f);
    ASSERT_TRUE(run("s = ParticlesStrategyLifeTime()"));
    clock(10.0f, 0.5f);
    EXPECT_EQ(visit(), "");
    for (float d : *p->deathTimes) {
        EXPECT_EQ(d, at(11.0f));  // every slot, live or not
    }
    clock(11.0f, 1.0f);
    EXPECT_EQ(visit(), "");
    EXPECT_EQ(p->activeParticlesCount, 2);  // not yet at exactly 11
    clock(11.5f, 0.5f);
    EXPECT_EQ(visit(), "");
    EXPECT_EQ(p->activeParticlesCount, 0);

    // With a bias: uniform in [t + L - B, t + L + B), drawn from rand().
    vantor::srand(7);
    p = make("particlesCount=64", {});
    p->deathTimes->assign(64, -1.0f);
    ASSERT_TRUE(run("s = ParticlesStrategyLifeTime(2.0, 0.5)"));
    clock(20.0f, 0.5f);
    EXPECT_EQ(visit(), "");
    for (float d : *p->deathTimes) {
        EXPECT_GE(d, at(21.5f));
        EXPECT_LT(d, at(22.5f));
    }
}

TEST_F(Life, LifeTimeCallbackHearsThePlaces)
{
    struct Case {
        const char* callback;
        const char* heard;
    } cases[] = {
        {"heard.append", "[[0, 0]]"},
        {"None", "[]"},  // None is no callback
    };
    for (const Case& c : cases) {
        Particles* p = make("particlesCount=4", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
        clock(10.0f, 0.5f);
        const float deaths[] = {5, 20, 20, 3};
        for (int i = 0; i < 4; ++i) {
            (*p->deathTimes)[i] = at(deaths[i]);
        }
        ASSERT_TRUE(run(std::string("heard = []\ns = ParticlesStrategyLifeTime(deathCallback=") + c.callback + ")"));
        EXPECT_EQ(visit(), "") << c.callback;
        EXPECT_EQ(p->activeParticlesCount, 2) << c.callback;
        EXPECT_TRUE(run(std::string("assert repr(heard) == '") + c.heard + "', heard"));
    }
    // A raising callback fails the visit after the removals.
    Particles* p = make("particlesCount=2", {{0, 0, 0}});
    (*p->deathTimes)[0] = at(1.0f);
    ASSERT_TRUE(run("def boom(i): raise ValueError('late')\ns = ParticlesStrategyLifeTime(deathCallback=boom)"));
    EXPECT_EQ(visit(), "ValueError: late");
    EXPECT_EQ(p->activeParticlesCount, 0);
}

TEST_F(Life, FadesAtHalfDuration)
{
    struct Case {
        const char* strategy;
        float death;
        int alpha;  // -1: removed
    } cases[] = {
        {"ParticlesStrategyFadeIn", 0.25f, 127},
        {"ParticlesStrategyFadeIn", 1.0f, 200},
        {"ParticlesStrategyFadeIn", -0.5f, 255},
        {"ParticlesStrategyFadeOut", 0.25f, 127},
        {"ParticlesStrategyFadeOut", 0.75f, 200},
        {"ParticlesStrategyFadeOut", -0.5f, -1},
    };
    clock(0.0f, 0.5f);
    for (const Case& c : cases) {
        Particles* p = make("particlesCount=1", {{0, 0, 0}});
        (*p->deathTimes)[0] = at(c.death);
        ASSERT_TRUE(run(std::string("s = ") + c.strategy + "(1.0, 0.0, 0.5)"));
        EXPECT_EQ(visit(), "");  // first visit: FadeIn clears the alpha first
        (*p->colors)[0].alpha = 200;
        EXPECT_EQ(visit(), "");
        if (c.alpha < 0) {
            EXPECT_EQ(p->activeParticlesCount, 0) << c.strategy << " " << c.death;
        } else {
            ASSERT_EQ(p->activeParticlesCount, 1);
            EXPECT_EQ((*p->colors)[0].alpha, c.alpha) << c.strategy << " " << c.death;
        }
    }
}

TEST_F(Life, ColorAnimAtMidLifeAndLooping)
{
    Particles* p = make("particlesCount=2", {{0, 0, 0}});
    clock(10.0f, 0.5f);
    (*p->lifeTimes)[0] = 2.0f;
    (*p->deathTimes)[0] = at(11.0f);  // half way
    (*p->initialColors)[0] = RkRGBA{100, 100, 100, 255};
    ASSERT_TRUE(run("s = ParticlesStrategyColorAnim()"));
    EXPECT_EQ(visit(), "");
    const RkRGBA& c = (*p->colors)[0];
    EXPECT_EQ(c.red, 100);
    EXPECT_EQ(c.alpha, 255);
    ASSERT_TRUE(run("s.color2 = Color(192, 128, 128, 128)"));
    EXPECT_EQ(visit(), "");
    EXPECT_EQ(c.red, 228);
    EXPECT_EQ(c.green, 100);
    EXPECT_EQ(c.alpha, 255);

    // Death lagging 5 s behind with a life of 2: d = t + 2 - fmod(3, 2).
    (*p->deathTimes)[0] = at(5.0f);
    ASSERT_TRUE(run("s.looping = 1"));
    EXPECT_EQ(visit(), "");
    EXPECT_EQ((*p->deathTimes)[0], at(11.0f));
    // Without looping, the end of life removes it.
    (*p->deathTimes)[0] = at(10.0f);
    ASSERT_TRUE(run("s.looping = 0"));
    EXPECT_EQ(visit(), "");
    EXPECT_EQ(p->activeParticlesCount, 0);

    // Lives of 0 or below and missing arrays do no harm.
    p = make("particlesCount=2", {{0, 0, 0}, {1, 0, 0}});
    (*p->lifeTimes)[0] = 0.0f;
    (*p->deathTimes)[0] = at(10.0f);
    (*p->lifeTimes)[1] = -1.0f;
    (*p->deathTimes)[1] = at(30.0f);
    (*p->colors)[0] = RkRGBA{1, 2, 3, 4};
    ASSERT_TRUE(run("s = ParticlesStrategyColorAnim(0.0, 0.0, 1)"));
    EXPECT_EQ(visit(), "");
    EXPECT_EQ((*p->colors)[0].red, 1);
    make("particlesCount=2, properties=[ParticlesStrategyColorAnim]", {{0, 0, 0}});
    EXPECT_EQ(visit(), "");
}

TEST_F(Life, EmitterRateBoxAndBudget)
{
    Particles* p = make("particlesCount=100, x=10.0, y=20.0", {});
    ASSERT_TRUE(run("s = ParticlesStrategyEmitter(30.0, 5.0)\ns.speedx = 3.0"));
    int counts[6];
    for (int k = 0; k < 6; ++k) {
        clock(static_cast<float>(k + 1) / 60.0f, 1.0f / 60.0f);
        EXPECT_EQ(visit(), "");
        counts[k] = p->activeParticlesCount;
    }
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 1);
    EXPECT_EQ(counts[2], 1);
    EXPECT_EQ(counts[3], 2);
    EXPECT_EQ(counts[5], 3);
    // A box of no size: exactly at the centre, with the given speed.
    EXPECT_EQ((*p->positions)[0].x, 10.0f);
    EXPECT_EQ((*p->positions)[0].y, 20.0f);
    EXPECT_EQ((*p->initialPositions)[0].x, 10.0f);
    EXPECT_EQ(p->physicProfile->speeds[0].x, 3.0f);
    EXPECT_EQ((*p->lifeTimes)[0], 5.0f);

    // A full system: nothing added, the budget drops all the same.
    p = make("particlesCount=1", {{0, 0, 0}});
    (*p->deathTimes)[0] = at(100.0f);
    ASSERT_TRUE(run("s = ParticlesStrategyEmitter(120.0, 5.0)"));
    clock(1.0f, 0.5f);
    EXPECT_EQ(visit(), "");
    EXPECT_EQ(p->activeParticlesCount, 1);
    ASSERT_TRUE(run("p.removeParticle(0)"));
    clock(1.25f, 0.25f / 60.0f);  // half a particle owed
    EXPECT_EQ(visit(), "");
    EXPECT_EQ(p->activeParticlesCount, 0);

    // A negative rate emits nothing, and owes nothing once positive again.
    p = make("particlesCount=10", {});
    ASSERT_TRUE(run("s = ParticlesStrategyEmitter(-50.0)"));
    clock(3.0f, 1.0f);
    EXPECT_EQ(visit(), "");
    ASSERT_TRUE(run("s.emissionRate = 2.0"));
    clock(4.0f, 1.0f);
    EXPECT_EQ(visit(), "");
    EXPECT_EQ(p->activeParticlesCount, 2);
}

}  // namespace
}  // namespace strategytest
