// Collisions between two systems of 2,000 particles on the screen: one
// grid refill and one query, beside the all-pairs test of the same boxes.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "lib/collider/ParticlesCollider.h"

namespace {

// Counts overlapping boxes by two routes, so that the grid's cost can be set against brute force.
// Both benchmarks build their systems from seeds 1 and 2 before the timed loop, and nothing moves
// the particles afterwards. The grid route calls update and then collide, which reports through a
// callback; the other builds and tests the boxes itself.
constexpr int kParticles = 2000;
constexpr unsigned kBox = 6;

// The view points into storage and p points at the view, so a System must stay where it was built:
// a copy would still refer to the first one's members.
struct System {
    std::vector<RkV3d> storage;
    vantor::StrideVector<RkV3d> view;
    vantor::Particles p{};

    explicit System(unsigned seed) : storage(kParticles)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> x(0.0f, 480.0f), y(0.0f, 272.0f);
        for (RkV3d& v : storage) v = {x(rng), y(rng), 0.0f};
        view = vantor::StrideVector<RkV3d>(storage.data(), kParticles, int(sizeof(RkV3d)));
        p.ob_base.ob_refcnt = 1000;  // no interpreter: never released
        p.positions = &view;
        p.activeParticlesCount = p.maxParticlesCount = kParticles;
    }
};

bool count(unsigned, unsigned, void* userData)
{
    ++*static_cast<long*>(userData);
    return true;
}

void BM_GridQuery(benchmark::State& state)
{
    System a(1), b(2);
    vantor::ParticlesCollider collider;
    // Fifteen cells of 32 span the 480 width exactly; nine span 288, enough for the 272 height.
    collider.addCollidableParticles(&a.p, kBox, kBox, 32, 32, 15, 9);
    long pairs = 0;
    for (auto _ : state) {
        // Reset in the loop so that the counter shows one pass, not a sum over iterations.
        pairs = 0;
        collider.update();
        collider.collide(&a.p, &b.p, kBox, kBox, count, &pairs);
        benchmark::DoNotOptimize(pairs);
    }
    state.counters["pairs"] = double(pairs);
}

void BM_AllPairs(benchmark::State& state)
{
    System a(1), b(2);
    long pairs = 0;
    for (auto _ : state) {
        pairs = 0;
        for (int j = 0; j < kParticles; ++j) {
            const vantor::Rectangle rb = vantor::ParticlesCollider::hitBox(b.storage[size_t(j)].x, b.storage[size_t(j)].y,
                                                                           kBox, kBox, kBox >> 1, kBox >> 1);
            // The inner box is rebuilt for each of the 2000 x 2000 = 4,000,000 tests, the outer
            // one only 2000 times.
            for (int i = 0; i < kParticles; ++i) {
                const vantor::Rectangle ra = vantor::ParticlesCollider::hitBox(
                    a.storage[size_t(i)].x, a.storage[size_t(i)].y, kBox, kBox, kBox >> 1, kBox >> 1);
                pairs += ra.testCollision(rb) ? 1 : 0;
            }
        }
        benchmark::DoNotOptimize(pairs);
    }
    state.counters["pairs"] = double(pairs);
}

BENCHMARK(BM_GridQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllPairs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
