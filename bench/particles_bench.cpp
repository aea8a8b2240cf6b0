// One particle system of 10,000 particles: physics update and drawing of
// its tank, in milliseconds per frame (clear, update, draw, show).
#include <benchmark/benchmark.h>

#include <random>

#include "kit_scene.h"
#include "lib/particles/PhysicProfile.h"
#include "rk/rk.h"
#include "rk/rkptank.h"

namespace {

// Times a particle tank in three ways: physics with drawing, physics alone and drawing alone. The
// first two share a scene that fills the tank once, keeps a view of its positions and hands that
// view to the physics profile. The third fills its own tank and never integrates, so it draws the
// same particles each time. Filling and teardown stay outside the timed loops, and the fixed seed
// makes runs comparable.
constexpr int kParticles = 10000;

struct Scene : KitScene {
    RkAtomic* tank = nullptr;
    vantor::PhysicProfile profile{1.0f, kParticles, kParticles, vantor::PhysicProfile::FORCE};
    vantor::StrideVector<RkV3d> positions;

    explicit Scene(float size) {
        open();
        tank = RkPTankAtomicCreate(kParticles, 0x88003, 0);
        RkPTankLockStruct r{};
        RkPTankAtomicLock(tank, &r, rkPTANKDFLAGPOSITION, rkPTANKLOCKWRITE);
        // This view is kept after the unlock and used by each later integration, so it must not be
        // used once the tank is destroyed.
        positions = vantor::StrideVector<RkV3d>(r.data, kParticles, r.stride);
        RkPTankAtomicUnlock(tank);
        // The second lock reuses r, so the position pointer and stride had to be taken from it
        // first.
        RkPTankAtomicLock(tank, &r, rkPTANKDFLAGCOLOR, rkPTANKLOCKWRITE);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> x(0.0f, 480.0f), y(0.0f, 272.0f), v(-20.0f, 20.0f);
        for (int i = 0; i < kParticles; ++i) {
            positions[i] = RkV3d{x(rng), y(rng), 0.0f};
            profile.speeds[size_t(i)] = vantor::V3D{v(rng), v(rng), 0.0f};
            // The casts keep the low eight bits: particle 300 gets red 44 and green 18. Alpha 192
            // leaves the particles translucent.
            reinterpret_cast<RkRGBA*>(r.data)[i] = RkRGBA{uint8_t(i), uint8_t(i >> 4), 200, 192};
        }
        RkPTankAtomicUnlock(tank);
        RkPTankAtomicSetActiveParticlesCount(tank, kParticles);
        const RkV2d s{size, size};
        RkPTankAtomicSetConstantSize(tank, &s);
        RkPTankAtomicSetVertexAlpha(tank, TRUE);
        frameOnce();  // the display opens on the first frame shown
    }

    ~Scene() {
        // Teardown runs in reverse order of creation: the tank goes before the scene it was made
        // in is closed.
        RkPTankAtomicDestroy(tank);
        close();
    }

    void frameOnce() {
        // Pushes every seventh particle, indices 0 to 9996, which makes 1429 forces written per
        // frame.
        for (int i = 0; i < kParticles; i += 7) profile.forces[size_t(i)] = vantor::V3D{1.0f, -1.0f, 0.0f};
        // A fixed step of a sixtieth of a second keeps the motion independent of how fast the
        // benchmark runs.
        profile.integratePositions(positions, 1.0f / 60.0f);
        begin({0, 0, 0, 255});
        RkAtomicRender(tank);
        RkCameraEndUpdate(camera);
        RkCameraShowRaster(camera, nullptr, 0);
    }
};

void BM_ParticlesUpdateAndDraw(benchmark::State& state) {
    Scene scene(float(state.range(0)));
    for (auto _ : state) scene.frameOnce();
    state.counters["particles"] = kParticles;
}
// The argument is the particle's side, so 1, 2 and 4 scale the covered area by 1, 4 and 16 while
// the physics work stays the same.
BENCHMARK(BM_ParticlesUpdateAndDraw)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_ParticlesUpdateOnly(benchmark::State& state) {
    Scene scene(1.0f);
    // No forces are written here; the only ones set come from the single frame the constructor
    // ran.
    for (auto _ : state) scene.profile.integratePositions(scene.positions, 1.0f / 60.0f);
}
BENCHMARK(BM_ParticlesUpdateOnly)->Unit(benchmark::kMillisecond);

// The frames' particle scene as it draws: 10,000 white one-pixel particles
// at one layer depth, spread over a box, on a cleared frame; the depth test
// on (arg 1) or off (arg 0).
void BM_ParticleLayerDraw(benchmark::State& state) {
    KitScene scene;
    scene.open();
    RkAtomic* tank = RkPTankAtomicCreate(kParticles, 0x88003, 0);
    RkPTankLockStruct r{};
    RkPTankAtomicLock(tank, &r, rkPTANKDFLAGPOSITION, rkPTANKLOCKWRITE);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> x(40.0f, 440.0f), y(20.0f, 240.0f);
    for (int i = 0; i < kParticles; ++i) reinterpret_cast<RkV3d*>(r.data)[i] = RkV3d{x(rng), y(rng), 0.0f};
    RkPTankAtomicUnlock(tank);
    RkPTankAtomicLock(tank, &r, rkPTANKDFLAGCOLOR, rkPTANKLOCKWRITE);
    for (int i = 0; i < kParticles; ++i) reinterpret_cast<RkRGBA*>(r.data)[i] = RkRGBA{255, 255, 255, 255};
    RkPTankAtomicUnlock(tank);
    RkPTankAtomicSetActiveParticlesCount(tank, kParticles);
    RkPTankAtomicSetVertexAlpha(tank, TRUE);
    // The state outlives this benchmark, so it is put back to TRUE after the loop; otherwise a run
    // with 0 would affect later ones.
    RkRenderStateSet(rkRENDERSTATEZTESTENABLE, reinterpret_cast<void*>(intptr_t(state.range(0))));
    for (auto _ : state) {
        scene.begin({0, 0, 0, 255});
        RkAtomicRender(tank);
        // The raster is not shown, so the time covers only clearing and drawing, unlike the frames
        // of the first benchmark.
        RkCameraEndUpdate(scene.camera);
    }
    RkRenderStateSet(rkRENDERSTATEZTESTENABLE, reinterpret_cast<void*>(intptr_t(TRUE)));
    RkPTankAtomicDestroy(tank);
    scene.close();
}
BENCHMARK(BM_ParticleLayerDraw)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
