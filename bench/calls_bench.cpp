// The bookkeeping every console call runs (counting, then the injected
// faults and slow-downs of the control API): with no rule set, and with a
// rule set for another function.
#include <benchmark/benchmark.h>

#include "psp/psp_internal.h"
#include "pspcontrol/control.h"

namespace {

void enterNoRule(benchmark::State& state)
{
    psp::control::clearInjections();
    for (auto _ : state) benchmark::DoNotOptimize(psp::host::enter("sceDisplayWaitVblankStart"));
}
BENCHMARK(enterNoRule);

void enterOtherRule(benchmark::State& state)
{
    psp::control::inject("sceIoOpen", -1, -1, "host0:/nothing");
    for (auto _ : state) benchmark::DoNotOptimize(psp::host::enter("sceDisplayWaitVblankStart"));
    psp::control::clearInjections();
}
BENCHMARK(enterOtherRule);

}  // namespace

BENCHMARK_MAIN();
