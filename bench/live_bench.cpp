// Live use: 64-sample host blocks at 48 kHz leave 1.33 ms per run(). Most runs
// only copy samples; the run that completes a hop filters a whole frame. Each
// iteration streams one hop's worth of blocks and reports the costliest run
// as its (manual) time.
//
// Counters: worst_us is the costliest run seen over all iterations (it also
// catches interrupts and page faults of the machine); of_budget is the mean
// costliest run over the 1.33 ms budget. Wall-clock time moves with the
// machine's load, so every iteration also times the floor's transforms of
// one hop right after, on the same clock: x_floor_hop is the mean costliest
// run over their mean, a figure a busy machine does not tilt.
#include "bench_support.h"

#include <algorithm>
#include <chrono>

namespace murmex::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Arguments: frame size N, fast mode; automatic model (the default).
void BM_LiveRun(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const bool fast = state.range(1) != 0;
    Host host(controls_for(n, fast, true));
    Floor floor(n, fast);
    const std::vector<float> noise = white_noise(4 * kSampleRate);
    std::vector<float> out(kLiveBlock);
    std::size_t at = 0;
    auto next_block = [&] {
        host.run(std::span(noise).subspan(at, kLiveBlock), out);
        at = (at + kLiveBlock) % noise.size();
    };
    for (std::size_t i = 0; i < 4 * n / kLiveBlock; ++i) next_block();  // warm-up and a model estimate
    const std::size_t runs_per_hop = std::max<std::size_t>(hop_for(n, fast) / kLiveBlock, 1);
    double worst = 0.0, total = 0.0, floor_total = 0.0;
    for (auto _ : state) {
        double costliest = 0.0;
        for (std::size_t i = 0; i < runs_per_hop; ++i) {
            const auto start = Clock::now();
            next_block();
            costliest = std::max(costliest, std::chrono::duration<double>(Clock::now() - start).count());
        }
        benchmark::DoNotOptimize(out.data());
        const auto floor_start = Clock::now();
        floor.run(hop_for(n, fast));
        floor_total += std::chrono::duration<double>(Clock::now() - floor_start).count();
        state.SetIterationTime(costliest);
        worst = std::max(worst, costliest);
        total += costliest;
    }
    state.counters["worst_us"] = 1e6 * worst;
    const double mean = total / static_cast<double>(state.iterations());
    state.counters["of_budget"] = mean / kLiveBudget;
    const double floor_mean = floor_total / static_cast<double>(state.iterations());
    state.counters["x_floor_hop"] = mean / floor_mean;
    live_figures()[state.range(0)] = {1e6 * mean, 1e6 * worst, 1e6 * floor_mean};
}

}  // namespace

void register_live_benchmarks() {
    auto* b = benchmark::RegisterBenchmark("BM_LiveRun", BM_LiveRun);
    b->ArgNames({"N", "fast"})->Unit(benchmark::kMicrosecond)->UseManualTime();
    for (const long n : kFrameSizes) b->Args({n, 0});
}

}  // namespace murmex::bench
