// The particle code's fast paths (batched removals, whole V3D physics loops,
// scans of many death times at a time) against the plain paths: the same
// systems through the same visits and frames give, both ways, the same data
// in every slot of every array, the same tank counts and locks, the same
// callbacks and the same pixels.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "pspcontrol/control.h"
#include "pspcontrol/control_display.h"
#include "psp/Utils.h"
#include "strategy_env.h"

namespace strategytest {
namespace {

using vantor::V3D;

// A 64 x 32 picture, from the particles game's data served as "host0:".
const std::string kQuad = "host0:quad.png";

// Every byte a system holds, slot by slot over its capacity, NaNs as one.
void dump(Particles* p, std::vector<unsigned char>& out)
{
    auto put = [&](const void* data, size_t n) {
        const auto* b = static_cast<const unsigned char*>(data);
        out.insert(out.end(), b, b + n);
    };
    auto floats = [&](const void* data, size_t n) {
        for (size_t i = 0; i + 4 <= n; i += 4) {
            float f;
            std::memcpy(&f, static_cast<const unsigned char*>(data) + i, 4);
            if (std::isnan(f)) {
                f = std::numeric_limits<float>::quiet_NaN();
            }
            put(&f, 4);
        }
    };
    const int counts[] = {p->activeParticlesCount, RkPTankAtomicGetActiveParticlesCount(p->tank),
                          RkPTankAtomicGetLockDepth(p->tank), p->physicProfile->count,
                          p->physicProfile->pendingFlags};
    put(counts, sizeof counts);
    for (int i = 0; i < p->maxParticlesCount; ++i) {
        floats(&(*p->graphicPositions)[i], sizeof(RkV3d));
        if (p->gridPositions != nullptr) {
            floats(&(*p->gridPositions)[i], sizeof(RkV3d));
        }
        if (p->colors != nullptr) {
            put(&(*p->colors)[i], sizeof(RkRGBA));
        }
    }
    for (std::vector<float>* a : {p->lifeTimes, p->deathTimes}) {
        if (a != nullptr) {
            floats(a->data(), a->size() * sizeof(float));
        }
    }
    for (std::vector<V3D>* a : {p->initialPositions, p->pulseDirections, &p->physicProfile->speeds,
                                &p->physicProfile->forces, &p->physicProfile->translations}) {
        if (a != nullptr) {
            floats(a->data(), a->size() * sizeof(V3D));
        }
    }
    if (p->initialColors != nullptr) {
        put(p->initialColors->data(), p->initialColors->size() * sizeof(RkRGBA));
    }
    RkPTankLockStruct uvs{};
    if (RkPTankAtomicLock(p->tank, &uvs, rkPTANKDFLAGVTX2TEXCOORDS, rkPTANKLOCKREAD)) {
        floats(uvs.data, static_cast<size_t>(p->maxParticlesCount) * uvs.stride);
        RkPTankAtomicUnlock(p->tank);
    }
}

// The systems drawn on a cleared frame, as shown.
std::vector<uint32_t> drawn(const std::vector<Particles*>& systems)
{
    vantor::RenderKit& rk = vantor::RenderKit::getInstance();
    const RkRGBA black{0, 0, 0, 255};
    RkCameraClear(rk.camera, &black, 3);
    RkCameraBeginUpdate(rk.camera);
    for (Particles* p : systems) {
        p->render();
    }
    RkCameraEndUpdate(rk.camera);
    RkCameraShowRaster(rk.camera, rk.displayId, 1);
    rk.clearTemporaryRefs();
    return psp::control::shownFrame().pixels;
}

// Where two runs part, as a line for the failure message ("" when nowhere).
template <typename T>
std::string parting(const std::vector<T>& plain, const std::vector<T>& fast)
{
    if (plain.size() != fast.size()) {
        return "sizes " + std::to_string(plain.size()) + " and " + std::to_string(fast.size());
    }
    for (size_t i = 0; i < plain.size(); ++i) {
        if (plain[i] != fast[i]) {
            return "at " + std::to_string(i) + ": " + std::to_string(plain[i]) + " and " + std::to_string(fast[i]);
        }
    }
    return "";
}

class FastPaths : public StrategyTest {
protected:
    void SetUp() override
    {
        psp::control::setSetting("VANTOR_HOST0_DIR", VANTOR_SOURCE_DIR "/tests/fixtures/games/particles/data/images");
        openedFiles = !RkFSManagerIsOpen();
        ASSERT_TRUE(!openedFiles || RkFSManagerOpen(-1));
    }

    void TearDown() override
    {
        if (openedFiles) {
            RkFSManagerClose();
        }
        psp::control::clearSetting("VANTOR_HOST0_DIR");
        vantor::setParticleFastPaths(true);
        run("for name in ('systems', 'heard', 'scene', 'p0', 'p1'): globals().pop(name, None)");
        StrategyTest::TearDown();
    }

    // Distinct data in every slot of every array of p.
    static void fill(Particles* p)
    {
        for (int i = 0; i < p->maxParticlesCount; ++i) {
            const float f = static_cast<float>(i);
            (*p->positions)[i] = RkV3d{f, 2.0f * f, 0.5f};
            if (p->colors != nullptr) {
                (*p->colors)[i] = RkRGBA{static_cast<RkUInt8>(i), static_cast<RkUInt8>(255 - i), 7, 200};
            }
            if (p->lifeTimes != nullptr) {
                (*p->lifeTimes)[i] = 2.0f + 0.125f * f;
            }
            if (p->initialPositions != nullptr) {
                (*p->initialPositions)[i] = V3D{-f, f, 1.0f, 0.0f};
            }
            if (p->initialColors != nullptr) {
                (*p->initialColors)[i] = RkRGBA{9, static_cast<RkUInt8>(i), 100, 255};
            }
            if (p->pulseDirections != nullptr) {
                (*p->pulseDirections)[i] = V3D{0.0f, f, -f, 0.0f};
            }
            p->physicProfile->speeds[static_cast<size_t>(i)] = V3D{f, -3.0f, 0.25f * f, 0.0f};
        }
    }

    bool openedFiles = false;
};

// One visit of a strategy on particles that die or live by a pattern
// ('d' dead, 'l' alive): dead ones have passed their death time and sit
// where Boundaries and BlackHole remove them. The plain and the fast visit
// run on twin systems at the same game time, from the same rand() state.
TEST_F(FastPaths, RemovalsInOneVisitMatchOneByOne)
{
    const char* patterns[] = {
        "ldlldl",  // in the middle
        "dllld",   // at both ends
        "ddddd",   // all
        "lllll",   // none
        "dldldld",
        "lllld",   // only the last
        "dllll",   // only the first
        "ldddddddlldddlddddddlldlddddldddddll",  // runs across scan blocks
    };
    const char* strategies[] = {
        "ParticlesStrategyLifeTime(deathCallback=heard.append)",
        "ParticlesStrategyFadeOut(1.0, 0.0, 20.0)",
        "ParticlesStrategyColorAnim(2.0)",
        "ParticlesStrategyEmitter()",
        "ParticlesStrategyBoundaries(-1.0, 50.0, -1.0, 1000.0, None, 1)",
        "ParticlesStrategyBlackHole(1.0, 100.0, 0.0, 0.0)",
    };
    for (const char* strategy : strategies) {
        for (const char* pattern : patterns) {
            for (bool tiles : {false, true}) {
                const int n = static_cast<int>(std::strlen(pattern));
                if (tiles && n > 8) {
                    continue;
                }
                SCOPED_TRACE(std::string(strategy) + " " + pattern + (tiles ? " tiles" : ""));
                clock(10.0f, 0.5f);
                std::vector<unsigned char> state[2];
                std::string heard[2];
                for (int fast = 0; fast < 2; ++fast) {
                    const std::string name = "p" + std::to_string(fast);
                    Particles* p = nullptr;
                    if (tiles) {
                        // n of 8 tiles (4 x 2) live.
                        ASSERT_TRUE(run(name + " = Particles(partixelImage='" + kQuad + "', xTile=4, yTile=2)\n"));
                        p = system(name.c_str());
                        while (p->activeParticlesCount > n) {
                            p->removeParticle(p->activeParticlesCount - 1);
                        }
                    } else {
                        p = make("particlesCount=" + std::to_string(n + 3), std::vector<RkV3d>(size_t(n)),
                                 name.c_str());
                    }
                    ASSERT_NE(p, nullptr);
                    fill(p);
                    for (int i = 0; i < n; ++i) {
                        const bool dead = pattern[i] == 'd';
                        (*p->deathTimes)[i] = at(dead ? 5.0f : 20.0f);
                        if (dead) {
                            (*p->positions)[i] = RkV3d{100.0f + 0.01f * static_cast<float>(i), 0.0f, 0.0f};
                        }
                    }
                    ASSERT_TRUE(run(std::string("heard = []\ns = ") + strategy + "\nif hasattr(s, 'collisionRadius'): s.collisionRadius = 1.0\n"));
                    vantor::setParticleFastPaths(fast != 0);
                    vantor::srand(5);
                    EXPECT_EQ(visit("s", name.c_str()), "");
                    dump(p, state[fast]);
                    PyObject* r = PyObject_Repr(get("heard"));
                    heard[fast] = PyUnicode_AsUTF8(r);
                    Py_DECREF(r);
                }
                EXPECT_EQ(parting(state[0], state[1]), "");
                EXPECT_EQ(heard[0], heard[1]);
                // The emitter moves on past a place it freed: the particle
                // moved in waits for the next frame.
                std::string left = pattern;
                const bool movesOn = std::strstr(strategy, "Emitter") != nullptr;
                for (size_t j = 0; j < left.size();) {
                    if (left[j] == 'd') {
                        left[j] = left.back();
                        left.pop_back();
                        j += movesOn ? 1 : 0;
                    } else {
                        j += 1;
                    }
                }
                EXPECT_EQ(system("p1")->activeParticlesCount, static_cast<int>(left.size()));
                run("del p0, p1");
            }
        }
    }
}

// Several systems under one tank lock through many frames: emitters
// refilling them (one strategy list shared with a clone), deaths every
// frame, fades, colour animation, boundaries and a black hole removing,
// forces and friction, a tile system dying tile by tile; every frame's
// data and pixels. The plain and the fast twin of each system run in the
// same frames, from the same rand() state each frame.
TEST_F(FastPaths, FramesOfSeveralSystemsMatchThePlainPaths)
{
    const std::string scene =
        "def scene():\n"
        "    a = Particles(particlesCount=300, x=240.0, y=136.0)\n"
        "    e = ParticlesStrategyEmitter(2400.0, 0.3, 0.4)\n"
        "    e.sizex, e.sizey, e.speedx, e.speedy = 300.0, 120.0, 20.0, -30.0\n"
        "    a.strategies.extend([ParticlesStrategyConstantForce(60.0, 0.0, -1.0, 0.0),"
        " ParticlesStrategyFriction(0.7), e])\n"
        "    a.particlesSize = 2.0\n"
        "    f = Particles(particlesCount=120, x=100.0, y=60.0)\n"
        "    g = ParticlesStrategyEmitter(900.0, 0.4, 0.3)\n"
        "    g.sizex, g.sizey = 80.0, 40.0\n"
        "    heard = []\n"
        "    f.strategies.extend([ParticlesStrategyLifeTime(0.3, 0.2, heard.append),"
        " ParticlesStrategyColorAnim(0.4, 0.3), ParticlesStrategyFadeOut(0.5, 0.2, 0.2), g])\n"
        "    h = Particles(particlesCount=200, x=380.0, y=200.0)\n"
        "    k = ParticlesStrategyEmitter(3000.0, 5.0, 0.0)\n"
        "    k.sizex, k.sizey, k.speedx, k.speedy = 120.0, 80.0, 90.0, 40.0\n"
        "    hole = ParticlesStrategyBlackHole(4000.0, 380.0, 200.0, 0.0)\n"
        "    hole.collisionRadius = 12.0\n"
        "    h.strategies.extend([k, hole, ParticlesStrategyBoundaries(330.0, 470.0, 150.0, 262.0, None, 1)])\n"
        "    t = Particles(partixelImage='" +
        kQuad +
        "', xTile=8, yTile=4, x=120.0, y=200.0)\n"
        "    t.strategies.append(ParticlesStrategyLifeTime(0.2, 0.4))\n"
        "    t.strategies.append(ParticlesStrategyFriction(0.1))\n"
        "    return [a, f, h, t], heard\n"
        "systems, heard = zip(scene(), scene())\n";
    clock(1.0f, 1.0f / 60.0f);
    vantor::srand(77);
    ASSERT_TRUE(run(scene));
    // Each twin's systems: a, its clone b (the same strategy list), f, h, t.
    std::vector<Particles*> systems[2];
    for (int fast = 0; fast < 2; ++fast) {
        PyObject* list = PyTuple_GET_ITEM(get("systems"), fast);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
            systems[fast].push_back(reinterpret_cast<Particles*>(PyList_GET_ITEM(list, i)));
        }
        PyObject* clone = systems[fast][0]->clone();
        ASSERT_NE(clone, nullptr);
        ASSERT_EQ(PyList_Insert(list, 1, clone), 0);
        Py_DECREF(clone);
        systems[fast].insert(systems[fast].begin() + 1, reinterpret_cast<Particles*>(clone));
        PyObject* moved = PyObject_CallMethod(clone, "move", "ff", 0.0f, -60.0f);
        ASSERT_NE(moved, nullptr);
        Py_DECREF(moved);
    }
    size_t lit = 0;
    for (int frame = 0; frame < 60; ++frame) {
        clock(1.0f + static_cast<float>(frame + 1) / 60.0f, 1.0f / 60.0f);
        std::vector<unsigned char> state[2];
        std::vector<uint32_t> pixels[2];
        for (int fast = 0; fast < 2; ++fast) {
            vantor::setParticleFastPaths(fast != 0);
            vantor::srand(static_cast<unsigned>(1000 + frame));
            for (Particles* p : systems[fast]) {
                PyObject* r = p->update();
                ASSERT_NE(r, nullptr) << error();
                Py_DECREF(r);
                dump(p, state[fast]);
            }
            pixels[fast] = drawn(systems[fast]);
        }
        ASSERT_EQ(parting(state[0], state[1]), "") << "frame " << frame;
        ASSERT_EQ(parting(pixels[0], pixels[1]), "") << "frame " << frame;
        lit += pixels[1].size() - static_cast<size_t>(std::count(pixels[1].begin(), pixels[1].end(), 0xFF000000u));
    }
    PyObject* heard[2] = {PyObject_Repr(PyTuple_GET_ITEM(get("heard"), 0)),
                          PyObject_Repr(PyTuple_GET_ITEM(get("heard"), 1))};
    EXPECT_STREQ(PyUnicode_AsUTF8(heard[0]), PyUnicode_AsUTF8(heard[1]));
    // The scene did what it is for: particles died and were emitted again,
    // the tiles died, something was drawn.
    EXPECT_GT(PyUnicode_GET_LENGTH(heard[1]), 40);
    Py_DECREF(heard[0]);
    Py_DECREF(heard[1]);
    EXPECT_EQ(systems[1][4]->activeParticlesCount, 0);
    EXPECT_GT(systems[1][0]->activeParticlesCount, 100);
    EXPECT_GT(lit, 1000u);
    ASSERT_TRUE(run("for twin in systems:\n"
                    "    for s in twin: s.strategies[:] = []\n"
                    "del twin, s\n"));
}

}  // namespace
}  // namespace strategytest
