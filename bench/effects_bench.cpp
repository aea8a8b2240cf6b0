// Swap-buffer effects on the 480 x 272 frame copy, in milliseconds per frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "psp/graphics/PspRenderKitFXBlur.h"
#include "psp/graphics/PspRenderKitFXCyclicScroll.h"
#include "psp/graphics/PspRenderKitFXMosaic.h"
#include "psp/graphics/PspRenderKitFXNegative.h"
#include "psp/graphics/PspRenderKitFXScaleBounce.h"
#include "psp/graphics/PspRenderKitFXWaveDiformation.h"

namespace {

using Scroll = vantor::PspRenderKitFXCyclicScroll;

// Times one effect's process call per iteration on a synthetic frame, with a single apply before
// the timed loop and a single unapply after it. It takes ownership of the effect and deletes it on
// return. The pixels are filled once with a wrapping multiplicative pattern, so neighbours differ,
// and whatever an effect writes to them is its input on the next iteration.
void run(benchmark::State& state, vantor::RenderKitFX* fx) {
    std::unique_ptr<vantor::RenderKitFX> owned(fx);
    std::vector<std::uint32_t> frame(512 * 272);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = std::uint32_t(i * 2654435761u);
    fx->apply();
    for (auto _ : state) {
        // Rows are 512 pixels apart with 480 in use, hence the 512 * 272 buffer. The struct is
        // rebuilt each time, so no change to it carries over.
        vantor::SwapBufferParams p{frame.data(), 512, 480, 272};
        fx->process(&p);
        benchmark::DoNotOptimize(frame.data());
    }
    fx->unapply();
}

// The captured new expression is evaluated on each call of run, so repeated calls never share an
// effect that was already deleted.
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

}  // namespace

BENCHMARK_MAIN();
