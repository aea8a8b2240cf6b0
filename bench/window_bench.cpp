// The window's picture: a 480 x 272 frame scaled into a window's 32-bit
// surface, by the plain loops (0), SSE2 (1) and AVX2 (2, where the processor
// has it), at 1x, 2x, 3x and a size of no whole factor (1000 x 566).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "backend/video/scale_internal.h"

namespace {

using backend::window::Simd;

void BM_WindowPicture(benchmark::State& state) {
    const Simd simd = state.range(0) == 0 ? Simd::plain : state.range(0) == 1 ? Simd::sse2 : Simd::avx2;
    if (simd == Simd::avx2 && backend::window::bestSimd() != Simd::avx2) {
        state.SkipWithError("no AVX2");
        return;
    }
    const int width = int(state.range(1)), height = int(state.range(2));
    std::vector<uint32_t> frame(size_t(512) * 272);
    uint32_t seed = 1;
    for (uint32_t& v : frame) v = seed = seed * 1664525u + 1013904223u;
    std::vector<uint32_t> surface(size_t(width) * height);
    const backend::window::Place place = backend::window::placePicture(480, 272, width, height);
    for (auto _ : state) {
        backend::window::drawPicture({frame.data(), 480, 272, 512}, {surface.data(), width, height, width * 4}, place,
                                     backend::window::Layout{}, simd);
        benchmark::DoNotOptimize(surface.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WindowPicture)
    ->ArgsProduct({{0, 1, 2}, {480}, {272}})
    ->ArgsProduct({{0, 1, 2}, {960}, {544}})
    ->ArgsProduct({{0, 1, 2}, {1440}, {816}})
    ->ArgsProduct({{0, 1, 2}, {1000}, {566}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
