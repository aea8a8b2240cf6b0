// Frames drawn by the kit's software renderer, in milliseconds per frame:
// clear, draw the scene, show the frame (no vertical-blank wait).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "rk/rk.h"

namespace {

struct Scene {
    RkRaster* raster = nullptr;
    RkRaster* zRaster = nullptr;
    RkCamera* camera = nullptr;
    RkFrame* frame = nullptr;
    RkRaster* background = nullptr;
    RkRaster* sprite = nullptr;

    Scene() {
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
        background = texture(512, 256, 255);
        sprite = texture(32, 32, 160);
    }

    ~Scene() {
        RkCameraDestroy(camera);
        RkFrameDestroy(frame);
        for (RkRaster* r : {raster, zRaster, background, sprite}) RkRasterDestroy(r);
        RkEngineStop();
        RkEngineClose();
        RkEngineTerm();
    }

    static RkRaster* texture(int w, int h, unsigned alpha) {
        RkRaster* r = RkRasterCreate(w, h, 32, rkRASTERTYPETEXTURE);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                reinterpret_cast<uint32_t*>(r->pixels + size_t(y) * r->stride)[x] =
                    uint32_t(x * 7) | uint32_t(y * 5) << 8 | uint32_t((x ^ y) & 0xFF) << 16 | alpha << 24;
        return r;
    }

    void begin() {
        RkRGBA black{0, 0, 0, 0};
        RkCameraClear(camera, &black, rkCAMERACLEARIMAGE | rkCAMERACLEARZ);
        RkCameraBeginUpdate(camera);
    }

    void end() {
        RkCameraEndUpdate(camera);
        RkCameraShowRaster(camera, nullptr, 0);
    }

    static void set(RkRenderState s, intptr_t v) { RkRenderStateSet(s, reinterpret_cast<void*>(v)); }

    // Quads as triangle lists, in batches of 256.
    static void quads(const std::vector<RkIm3DVertex>& v, bool textured) {
        static std::vector<RkUInt16> idx;
        if (idx.empty())
            for (RkUInt16 q = 0; q < 256; ++q)
                for (RkUInt16 k : {0, 1, 2, 0, 2, 3}) idx.push_back(RkUInt16(q * 4 + k));
        for (size_t first = 0; first < v.size(); first += 1024) {
            size_t n = std::min<size_t>(1024, v.size() - first);
            RkIm3DTransform(const_cast<RkIm3DVertex*>(v.data() + first), RkInt32(n), nullptr,
                            textured ? rkIM3D_VERTEXUV : 0);
            RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRILIST, idx.data(), RkInt32(n / 4 * 6));
            RkIm3DEnd();
        }
    }

    static void addQuad(std::vector<RkIm3DVertex>& v, float x0, float y0, float x1, float y1, float z,
                        uint32_t color) {
        const float c[4][4] = {{x0, y0, 0, 1}, {x1, y0, 1, 1}, {x1, y1, 1, 0}, {x0, y1, 0, 0}};
        for (auto& p : c) {
            RkIm3DVertex q{};
            q.x = p[0];
            q.y = p[1];
            q.z = z;
            q.u = p[2];
            q.v = p[3];
            q.color = color;
            v.push_back(q);
        }
    }
};

void BM_FullScreenTexturedQuad(benchmark::State& state) {
    Scene s;
    std::vector<RkIm3DVertex> v;
    Scene::addQuad(v, 0, 0, 480, 272, 0, 0xFFFFFFFFu);
    for (auto _ : state) {
        s.begin();
        Scene::set(rkRENDERSTATETEXTURERASTER, reinterpret_cast<intptr_t>(s.background));
        Scene::set(rkRENDERSTATETEXTUREFILTER, rkFILTERLINEAR);
        Scene::quads(v, true);
        s.end();
    }
}
BENCHMARK(BM_FullScreenTexturedQuad)->Unit(benchmark::kMillisecond);

void BM_BlendedSprites200(benchmark::State& state) {
    Scene s;
    std::vector<RkIm3DVertex> v;
    for (int i = 0; i < 200; ++i) {
        float x = float((i * 37) % 448), y = float((i * 53) % 240);
        Scene::addQuad(v, x, y, x + 32, y + 32, 0, 0xFFFFFFFFu);
    }
    for (auto _ : state) {
        s.begin();
        Scene::set(rkRENDERSTATETEXTURERASTER, reinterpret_cast<intptr_t>(s.sprite));
        Scene::set(rkRENDERSTATETEXTUREFILTER, rkFILTERNEAREST);
        Scene::quads(v, true);
        s.end();
    }
}
BENCHMARK(BM_BlendedSprites200)->Unit(benchmark::kMillisecond);

void BM_SinglePixelQuads10000(benchmark::State& state) {
    Scene s;
    std::vector<RkIm3DVertex> v;
    for (int i = 0; i < 10000; ++i) {
        float x = float((i * 7) % 480), y = float((i * 13) % 272);
        Scene::addQuad(v, x, y, x + 1, y + 1, 0, 0xFF00FFFFu);
    }
    for (auto _ : state) {
        s.begin();
        Scene::set(rkRENDERSTATETEXTURERASTER, 0);
        Scene::quads(v, false);
        s.end();
    }
}
BENCHMARK(BM_SinglePixelQuads10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("VANTOR_VIDEO", "headless", 0);
    setenv("VANTOR_VBLANK", "fast", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
