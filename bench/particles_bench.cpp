// One particle system of 10,000 particles: physics update and drawing of
// its tank, in milliseconds per frame (clear, update, draw, show).
#include <benchmark/benchmark.h>

#include <random>

#include "lib/particles/PhysicProfile.h"
#include "rk/rk.h"
#include "rk/rkptank.h"

namespace {

constexpr int kParticles = 10000;

struct Scene {
    RkRaster* raster = nullptr;
    RkRaster* zRaster = nullptr;
    RkCamera* camera = nullptr;
    RkFrame* frame = nullptr;
    RkAtomic* tank = nullptr;
    vantor::PhysicProfile profile{1.0f, kParticles, kParticles, vantor::PhysicProfile::FORCE};
    vantor::StrideVector<RkV3d> positions;

    explicit Scene(float size) {
        RkEngineInit(nullptr, 0, 1024);
        RkEngineOpenParams params{nullptr};
        RkEngineOpen(&params);
        RkEngineStart();
        raster = RkRasterCreate(480, 272, 32, rkRASTERTYPECAMERA);
        zRaster = RkRasterCreate(480, 272, 32, rkRASTERTYPEZBUFFER);
        camera = RkCameraCreate();
        frame = RkFrameCreate();
        RkCameraSetRaster(camera, raster);
        RkCameraSetZRaster(camera, zRaster);
        RkV2d window{1.0f, 0.56666666f};
        RkCameraSetViewWindow(camera, &window);
        RkV3d yAxis{0, 1, 0}, pos{240, 136, 240};
        RkFrameRotate(frame, &yAxis, 180.0f, rkCOMBINEPOSTCONCAT);
        RkFrameTranslate(frame, &pos, rkCOMBINEPOSTCONCAT);
        RkCameraSetFrame(camera, frame);
        RkCameraSetNearClipPlane(camera, 0.05f);
        RkCameraSetFarClipPlane(camera, 10000.0f);

        tank = RkPTankAtomicCreate(kParticles, 0x88003, 0);
        RkPTankLockStruct r{};
        RkPTankAtomicLock(tank, &r, rkPTANKDFLAGPOSITION, rkPTANKLOCKWRITE);
        positions = vantor::StrideVector<RkV3d>(r.data, kParticles, r.stride);
        RkPTankAtomicUnlock(tank);
        RkPTankAtomicLock(tank, &r, rkPTANKDFLAGCOLOR, rkPTANKLOCKWRITE);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> x(0.0f, 480.0f), y(0.0f, 272.0f), v(-20.0f, 20.0f);
        for (int i = 0; i < kParticles; ++i) {
            positions[i] = RkV3d{x(rng), y(rng), 0.0f};
            profile.speeds[size_t(i)] = vantor::V3D{v(rng), v(rng), 0.0f};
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
        RkPTankAtomicDestroy(tank);
        RkCameraDestroy(camera);
        RkFrameDestroy(frame);
        RkRasterDestroy(raster);
        RkRasterDestroy(zRaster);
        RkEngineStop();
        RkEngineClose();
        RkEngineTerm();
    }

    void frameOnce() {
        RkRGBA black{0, 0, 0, 255};
        RkCameraClear(camera, &black, rkCAMERACLEARIMAGE | rkCAMERACLEARZ);
        for (int i = 0; i < kParticles; i += 7) profile.forces[size_t(i)] = vantor::V3D{1.0f, -1.0f, 0.0f};
        profile.integratePositions(positions, 1.0f / 60.0f);
        RkCameraBeginUpdate(camera);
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
BENCHMARK(BM_ParticlesUpdateAndDraw)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_ParticlesUpdateOnly(benchmark::State& state) {
    Scene scene(1.0f);
    for (auto _ : state) scene.profile.integratePositions(scene.positions, 1.0f / 60.0f);
}
BENCHMARK(BM_ParticlesUpdateOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
