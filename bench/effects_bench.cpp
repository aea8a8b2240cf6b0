// Swap-buffer effects on the 480 x 272 frame copy, in milliseconds per frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "psp/graphics/PspRenderKitFXBlur.h"
#include "psp/graphics/PspRenderKitFXCyclicScroll.h"
#include "psp/graphics/PspRenderKitFXMosaic.h"
#include "psp/graphics/PspRenderKitFXNegative.h"
#include "psp/graphics/PspRenderKitFXRandomBitmap.h"
#include "psp/graphics/PspRenderKitFXScaleBounce.h"
#include "psp/graphics/PspRenderKitFXWaveDiformation.h"
#include "rk/rkimage.h"

namespace {

using Scroll = vantor::PspRenderKitFXCyclicScroll;

void run(benchmark::State& state, vantor::RenderKitFX* fx) {
    std::unique_ptr<vantor::RenderKitFX> owned(fx);
    std::vector<std::uint32_t> frame(512 * 272);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = std::uint32_t(i * 2654435761u);
    fx->apply();
    for (auto _ : state) {
        vantor::SwapBufferParams p{frame.data(), 512, 480, 272};
        fx->process(&p);
        benchmark::DoNotOptimize(frame.data());
    }
    fx->unapply();
}

BENCHMARK_CAPTURE(run, negative, new vantor::PspRenderKitFXNegative())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, blur_width50, new vantor::PspRenderKitFXBlur(50, 50, 8, 30))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, waveDiformation, new vantor::PspRenderKitFXWaveDiformation(2, 48, 30))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, mosaic, new vantor::PspRenderKitFXMosaic(4, 10, 4, 30))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, cyclicScroll_horizontal, new Scroll(1, Scroll::SCROLL_HORIZONTAL, 30))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, cyclicScroll_vertical, new Scroll(1, Scroll::SCROLL_VERTICAL, 30))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, cyclicScroll_rows, new Scroll(5, Scroll::SCROLL_RANDOM_ROWS, 30))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, scaleBounce, new vantor::PspRenderKitFXScaleBounce(0.5f, 2, 30))
    ->Unit(benchmark::kMillisecond);

// The random bitmap's frame cost is its stamp: a 128 x 128 picture, one pixel
// in four transparent.
void randomBitmapStamp(benchmark::State& state) {
    RkImage* picture = RkImageCreate(128, 128, 32);
    RkImageAllocatePixels(picture);
    for (int y = 0; y < 128; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(picture->pixels + y * picture->stride);
        for (int x = 0; x < 128; ++x) row[x] = (x + y) % 4 ? 0xFF00FF00u : 0u;
    }
    std::vector<std::uint32_t> frame(512 * 272);
    for (auto _ : state) {
        vantor::PspRenderKitFXRandomBitmap::stamp({frame.data(), 512, 480, 272}, picture, 170, 70);
        benchmark::DoNotOptimize(frame.data());
    }
    RkImageDestroy(picture);
}
BENCHMARK(randomBitmapStamp)->Name("run/randomBitmap_stamp128")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
