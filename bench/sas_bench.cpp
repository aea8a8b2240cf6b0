// The SAS mixer's cost: 32 voices mixed into one grain of 1024 frames, at
// the normal pitch (block copies) and at other pitches (interpolation).
// A grain of 1024 frames lasts 23.2 ms at 44100 Hz.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "pspcontrol/control_audio.h"
#include "sce_sas.h"

namespace {

constexpr int kGrain = 1024;

std::vector<uint8_t> noiseData(unsigned seed, int blocks)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> data(static_cast<size_t>(blocks) * 16);
    for (int b = 0; b < blocks; ++b) {
        uint8_t* block = data.data() + b * 16;
        block[0] = static_cast<uint8_t>((rng() % 5) << 4 | (rng() % 13));
        block[1] = b == 0 ? 0x04 : 0;
        for (int i = 2; i < 16; ++i) block[i] = static_cast<uint8_t>(rng());
    }
    return data;
}

void mix32(benchmark::State& state, int pitch, bool plain)
{
    psp::control::setSasPlainMix(plain);
    sceSasInitWithGrain(kGrain);
    std::vector<std::vector<uint8_t>> sounds;
    for (int v = 0; v < 32; ++v) {
        sounds.push_back(noiseData(static_cast<unsigned>(v), 4000));
        sceSasSetVoice(v, sounds.back().data(), static_cast<int>(sounds.back().size()), 1);
        sceSasSetPitch(v, pitch);
        sceSasSetVolume(v, 0x400, 0x400, 0, 0);
        sceSasSetKeyOn(v);
    }
    alignas(64) static int16_t out[kGrain * 2];
    for (auto _ : state) {
        sceSasCore(out);
        benchmark::DoNotOptimize(out);
    }
    // The time per iteration is the cost of one grain.
    state.SetLabel("budget 23220 us per grain");
    sceSasExit();
    psp::control::setSasPlainMix(false);
}

void BM_Sas32VoicesNormalPitch(benchmark::State& state) { mix32(state, 0x1000, false); }
void BM_Sas32VoicesNormalPitchPlainPath(benchmark::State& state) { mix32(state, 0x1000, true); }
void BM_Sas32VoicesPitch1_5(benchmark::State& state) { mix32(state, 0x1800, false); }

BENCHMARK(BM_Sas32VoicesNormalPitch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sas32VoicesNormalPitchPlainPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sas32VoicesPitch1_5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
