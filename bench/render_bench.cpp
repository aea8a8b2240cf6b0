// Frames drawn by the kit's software renderer, in milliseconds per frame:
// clear, draw the scene, show the frame (no vertical-blank wait). "ms" is
// the median frame time (wall clock), "P_us" one 480 x 272 x 4 frame copy
// in microseconds timed beside the scene (the memory-bandwidth unit), "xP"
// the frame time over P; "ns/px" the time per drawn pixel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "kit/raster_draw_internal.h"
#include "kit_scene.h"
#include "rk/rk.h"

namespace {

// Median of many copies of one frame between two warm buffers.
double frameCopySeconds() {
    std::vector<uint32_t> a(480 * 272, 0x11223344u), b(480 * 272);
    std::vector<double> t;
    for (int k = 0; k < 2001; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(b.data(), a.data(), a.size() * 4);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::nth_element(t.begin(), t.begin() + 1000, t.end());
    return t[1000];
}

// Wall time of each frame; the median is reported (a frame that lost the
// processor to another program does not count), over P as "xP". P is timed
// just before and just after the scene's frames (the mean of the two), so
// that a machine whose speed drifts during the run times both alike.
class Frames {
public:
    explicit Frames(benchmark::State& state) : state_(state), copyBefore_(frameCopySeconds()) {}
    void begin() { t0_ = std::chrono::steady_clock::now(); }
    void end() { t_.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count()); }
    void report(double pixels = 0) {
        if (t_.empty()) return;
        std::nth_element(t_.begin(), t_.begin() + t_.size() / 2, t_.end());
        const double s = t_[t_.size() / 2];
        const double p = 0.5 * (copyBefore_ + frameCopySeconds());
        state_.counters["ms"] = s * 1e3;
        state_.counters["P_us"] = p * 1e6;
        state_.counters["xP"] = s / p;
        if (pixels > 0) state_.counters["ns/px"] = s * 1e9 / pixels;
    }

private:
    benchmark::State& state_;
    std::vector<double> t_;
    std::chrono::steady_clock::time_point t0_;
    double copyBefore_;
};

struct Scene : KitScene {
    RkRaster* background = nullptr;
    RkRaster* sprite = nullptr;
    RkRaster* screen = nullptr;

    Scene() {
        open();
        background = texture(512, 256, 255);
        screen = texture(480, 272, 255);
        sprite = texture(32, 32, 160);
    }

    ~Scene() {
        for (RkRaster* r : {background, sprite, screen}) RkRasterDestroy(r);
        close();
    }

    static RkRaster* texture(int w, int h, unsigned alpha) {
        RkRaster* r = RkRasterCreate(w, h, 32, rkRASTERTYPETEXTURE);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                reinterpret_cast<uint32_t*>(r->pixels + size_t(y) * r->stride)[x] =
                    uint32_t(x * 7) | uint32_t(y * 5) << 8 | uint32_t((x ^ y) & 0xFF) << 16 | alpha << 24;
        return r;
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

void BM_ClearShow(benchmark::State& state) {
    Scene s;
    Frames frames(state);
    for (auto _ : state) {
        frames.begin();
        s.begin();
        s.end();
        frames.end();
    }
    frames.report();
}
BENCHMARK(BM_ClearShow)->Unit(benchmark::kMillisecond);

// A full-screen image: the opaque 480 x 272 one 1:1 (nearest), or the
// 512 x 256 one stretched (bilinear).
void fullScreenImage(benchmark::State& state, bool stretched) {
    Scene s;
    std::vector<RkIm3DVertex> v;
    Scene::addQuad(v, 0, 0, 480, 272, 0, 0xFFFFFFFFu);
    Frames frames(state);
    for (auto _ : state) {
        frames.begin();
        s.begin();
        Scene::set(rkRENDERSTATETEXTURERASTER, reinterpret_cast<intptr_t>(stretched ? s.background : s.screen));
        Scene::set(rkRENDERSTATETEXTUREFILTER, stretched ? rkFILTERLINEAR : rkFILTERNEAREST);
        Scene::quads(v, true);
        s.end();
        frames.end();
    }
    frames.report();
}

void BM_Background(benchmark::State& state) { fullScreenImage(state, false); }
BENCHMARK(BM_Background)->Unit(benchmark::kMillisecond);

void BM_FullScreenTexturedQuad(benchmark::State& state) { fullScreenImage(state, true); }
BENCHMARK(BM_FullScreenTexturedQuad)->Unit(benchmark::kMillisecond);

void BM_BlendedSprites200(benchmark::State& state) {
    Scene s;
    std::vector<RkIm3DVertex> v;
    for (int i = 0; i < 200; ++i) {
        float x = float((i * 37) % 448), y = float((i * 53) % 240);
        Scene::addQuad(v, x, y, x + 32, y + 32, 0, 0xFFFFFFFFu);
    }
    Frames frames(state);
    for (auto _ : state) {
        frames.begin();
        s.begin();
        Scene::set(rkRENDERSTATETEXTURERASTER, reinterpret_cast<intptr_t>(s.sprite));
        Scene::set(rkRENDERSTATETEXTUREFILTER, rkFILTERNEAREST);
        Scene::quads(v, true);
        s.end();
        frames.end();
    }
    frames.report(200 * 32 * 32);
}
BENCHMARK(BM_BlendedSprites200)->Unit(benchmark::kMillisecond);

void BM_SinglePixelQuads10000(benchmark::State& state) {
    Scene s;
    std::vector<RkIm3DVertex> v;
    for (int i = 0; i < 10000; ++i) {
        float x = float((i * 7) % 480), y = float((i * 13) % 272);
        Scene::addQuad(v, x, y, x + 1, y + 1, 0, 0xFF00FFFFu);
    }
    Frames frames(state);
    for (auto _ : state) {
        frames.begin();
        s.begin();
        Scene::set(rkRENDERSTATETEXTURERASTER, 0);
        Scene::quads(v, false);
        s.end();
        frames.end();
    }
    frames.report();
}
BENCHMARK(BM_SinglePixelQuads10000)->Unit(benchmark::kMillisecond);

// 1,000 blended sprites of n x n texels drawn 1:1.
void BM_SpriteSweep1000(benchmark::State& state) {
    Scene s;
    const int n = int(state.range(0));
    RkRaster* tex = Scene::texture(n, n, 160);
    std::vector<RkIm3DVertex> v;
    for (int i = 0; i < 1000; ++i) {
        float x = float((i * 37) % (480 - n)), y = float((i * 53) % (272 - n));
        Scene::addQuad(v, x, y, x + float(n), y + float(n), 0, 0xFFFFFFFFu);
    }
    Frames frames(state);
    for (auto _ : state) {
        frames.begin();
        s.begin();
        Scene::set(rkRENDERSTATETEXTURERASTER, reinterpret_cast<intptr_t>(tex));
        Scene::set(rkRENDERSTATETEXTUREFILTER, rkFILTERNEAREST);
        Scene::quads(v, true);
        s.end();
        frames.end();
    }
    frames.report(1000.0 * n * n);
    RkRasterDestroy(tex);
}
BENCHMARK(BM_SpriteSweep1000)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);

// The rasteriser alone, its plain loops (0) against its span paths (1), on
// the same primitives: 200 blended sprites, the 1:1 image, the bilinear
// stretch. The sprites also at each width of the span kernels (4, 8, 16
// pixels a step, where the processor has them).
struct Direct {
    std::vector<uint32_t> color = std::vector<uint32_t>(480 * 272);
    std::vector<float> depth = std::vector<float>(480 * 272);
    rkdraw::Target target{color.data(), 480, depth.data(), 480, 480, 272};

    static rkdraw::Vertex at(float x, float y, float u, float v) {
        return rkdraw::Vertex{x / 240.0f - 1.0f, 1.0f - y / 136.0f, 0, 1, 1, u, v, 0xFFFFFFFFu};
    }
    void quad(const rkdraw::State& st, float x0, float y0, float x1, float y1) {
        rkdraw::drawQuad(target, st, 0.05f, at(x0, y0, 0, 0), at(x1, y0, 1, 0), at(x1, y1, 1, 1), at(x0, y1, 0, 1));
    }
};

std::vector<uint32_t> texels(int w, int h, uint32_t alpha) {
    std::vector<uint32_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[size_t(y) * w + x] = uint32_t(x * 7 & 0xFF) | uint32_t(y * 5 & 0xFF) << 8 |
                                    uint32_t((x ^ y) & 0xFF) << 16 | alpha << 24;
    return px;
}

// 200 blended sprites, upright (the rectangle path) or turned by `degrees`
// (the triangle path); range(0): 0 the plain loops, else the span kernels'
// pixels a step; range(1): 0 every texel of alpha 160, 1 an arrow of
// opaque texels on transparent ones (the example game's ship). `held`: the
// depth rows held after each clear, as a camera's are, and the depth test
// off, as the 2D sprites draw.
void rasterSprites(benchmark::State& state, float degrees, bool held = false) {
    Direct d;
    std::vector<float> pending(272, -1.0f);
    std::vector<rkdraw::DepthSpans> spans(272);
    if (held) {
        d.target.depthPending = pending.data();
        d.target.depthWidth = 480;
        d.target.depthSpans = spans.data();
        d.target.markDepths = true;
    }
    std::vector<uint32_t> px = texels(32, 32, 160);
    if (state.range(1) == 1)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                px[size_t(y) * 32 + x] = std::fabs(float(x) - 15.5f) <= float(y + 1) / 2 && y < 28 ? 0xFF28D2FAu : 0u;
    rkdraw::State st;
    st.texture = rkdraw::Texture{px.data(), 32, 32, 32};
    st.scalar = state.range(0) == 0;
    st.narrow = state.range(0) == 4;
    st.noWider = state.range(0) == 8;
    st.depthTest = !held;
    const float c = std::cos(degrees * 0.017453292f), s = std::sin(degrees * 0.017453292f);
    Frames frames(state);
    for (auto _ : state) {
        frames.begin();
        rkdraw::clearColor(d.target, 0);
        if (held) std::fill(pending.begin(), pending.end(), 0.0f);
        else rkdraw::clearDepth(d.target);
        for (int i = 0; i < 200; ++i) {
            const float x = float((i * 37) % 448) + 16, y = float((i * 53) % 240) + 16;
            auto corner = [&](float ox, float oy, float u, float v) {
                return Direct::at(x + ox * c - oy * s, y + ox * s + oy * c, u, v);
            };
            rkdraw::drawQuad(d.target, st, 0.05f, corner(-16, -16, 0, 0), corner(16, -16, 1, 0),
                             corner(16, 16, 1, 1), corner(-16, 16, 0, 1));
        }
        frames.end();
    }
    frames.report(200 * 32 * 32);
}

void BM_RasterSprites200(benchmark::State& state) { rasterSprites(state, 0); }
BENCHMARK(BM_RasterSprites200)->ArgsProduct({{0, 4, 8, 16}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_RasterTurnedSprites200(benchmark::State& state) { rasterSprites(state, 30); }
BENCHMARK(BM_RasterTurnedSprites200)->ArgsProduct({{0, 4, 8, 16}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_RasterTurnedSpritesHeldDepths200(benchmark::State& state) { rasterSprites(state, 30, true); }
BENCHMARK(BM_RasterTurnedSpritesHeldDepths200)->ArgsProduct({{0, 16}, {1}})->Unit(benchmark::kMillisecond);

void BM_RasterImage(benchmark::State& state) {
    Direct d;
    const bool linear = state.range(1) != 0;
    const std::vector<uint32_t> px = linear ? texels(512, 256, 255) : texels(480, 272, 255);
    rkdraw::State st;
    st.texture = linear ? rkdraw::Texture{px.data(), 512, 256, 512} : rkdraw::Texture{px.data(), 480, 272, 480};
    st.filter = linear ? rkdraw::kFilterLinear : rkdraw::kFilterNearest;
    st.scalar = state.range(0) == 0;
    Frames frames(state);
    for (auto _ : state) {
        frames.begin();
        rkdraw::clearColor(d.target, 0);
        rkdraw::clearDepth(d.target);
        d.quad(st, 0, 0, 480, 272);
        frames.end();
    }
    frames.report(480 * 272);
}
BENCHMARK(BM_RasterImage)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// 10,000 single-pixel quads, untextured, through the rasteriser alone:
// plain rectangle set-up (0) against the small-quad one (1).
void BM_RasterPoints10000(benchmark::State& state) {
    Direct d;
    rkdraw::State st;
    st.scalar = state.range(0) == 0;
    std::vector<rkdraw::Vertex> v;
    for (int i = 0; i < 10000; ++i) {
        const float x = float((i * 7) % 480), y = float((i * 13) % 272);
        for (const auto& c : {std::pair{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}}) {
            rkdraw::Vertex p = Direct::at(c.first, c.second, 0, 0);
            p.color = 0xFF00FFFFu;
            v.push_back(p);
        }
    }
    Frames frames(state);
    for (auto _ : state) {
        frames.begin();
        rkdraw::clearColor(d.target, 0);
        rkdraw::clearDepth(d.target);
        for (size_t k = 0; k < v.size(); k += 4) rkdraw::drawQuad(d.target, st, 0.05f, v[k], v[k + 1], v[k + 2], v[k + 3]);
        frames.end();
    }
    frames.report();
}
BENCHMARK(BM_RasterPoints10000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The first frame of a process and the median of the 20 after it.
void firstFrames(double& first, double& later) {
    Scene s;
    std::vector<double> ms;
    for (int k = 0; k < 21; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        s.begin();
        s.end();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    first = ms[0];
    std::nth_element(ms.begin() + 1, ms.begin() + 11, ms.end());
    later = ms[11];
}

constexpr const char* kChildSwitch = "--first-frame-child";

}  // namespace

int main(int argc, char** argv) {
    setenv("VANTOR_VIDEO", "headless", 0);
    setenv("VANTOR_VBLANK", "fast", 0);
    if (argc == 2 && std::strcmp(argv[1], kChildSwitch) == 0) {
        double first = 0, later = 0;
        firstFrames(first, later);
        std::printf("%.6f %.6f\n", first, later);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    // Medians over fresh processes: one process's first frame is a single
    // sample, easily lost to another program on the machine.
    std::vector<double> firsts, laters;
    char self[4096] = {};
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    for (int k = 0; k < 9 && len > 0; ++k) {
        char command[4200];
        std::snprintf(command, sizeof command, "'%s' %s", self, kChildSwitch);
        FILE* child = popen(command, "r");
        if (!child) break;
        double first = 0, later = 0;
        const bool ok = std::fscanf(child, "%lf %lf", &first, &later) == 2;
        if (pclose(child) != 0 || !ok) break;
        firsts.push_back(first);
        laters.push_back(later);
    }
    if (!firsts.empty()) {
        std::nth_element(firsts.begin(), firsts.begin() + firsts.size() / 2, firsts.end());
        std::nth_element(laters.begin(), laters.begin() + laters.size() / 2, laters.end());
        const double first = firsts[firsts.size() / 2], later = laters[laters.size() / 2];
        std::printf("first frame of a process %.4f ms, later frames %.4f ms: %.1fx (medians of %zu processes)\n",
                    first, later, first / later, firsts.size());
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
