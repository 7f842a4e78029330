// Whole-stream cost: one second of 48 kHz audio through run() in host blocks
// of 512 samples, with the eleven ports bound as the plugin boundary binds
// them. The stream runs on across iterations, so every iteration sees the
// steady state: the allocation, warm-up and start compensation happen before
// timing starts.
//
// Counters: cpu_us_per_s is the thread's CPU time per second of audio;
// x_floor its ratio to the floor of the same N and mode (floor_bench.cpp,
// measured earlier in this run).
//
// The subnormal cases run the default settings on a fade into digital
// silence and on a constant 1e-38 (below FLT_MIN), beside plain silence;
// x_silence is their cost over that of silence.
#include "bench_support.h"

#include <cmath>
#include <string>

namespace murmex::bench {

namespace {

double stream_cost(benchmark::State& state, Host& host, const std::vector<float>& in) {
    std::vector<float> out(in.size());
    process(host, in, out);  // allocation, warm-up and start compensation
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        process(host, in, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double us = 1e6 * (thread_cpu_seconds() - start) / static_cast<double>(state.iterations());
    state.counters["cpu_us_per_s"] = us;
    return us;
}

void set_floor_ratio(benchmark::State& state, long n, bool fast, double us) {
    const auto floor = costs().find({n, fast, "floor"});
    if (floor != costs().end()) state.counters["x_floor"] = us / floor->second;
}

// Arguments: frame size N, fast mode, automatic model.
void BM_Stream(benchmark::State& state) {
    const long n = state.range(0);
    const bool fast = state.range(1) != 0;
    const bool automatic = state.range(2) != 0;
    Host host(controls_for(static_cast<std::size_t>(n), fast, automatic));
    const double us = stream_cost(state, host, white_noise(kSampleRate));
    set_floor_ratio(state, n, fast, us);
    costs()[{n, fast, automatic ? "stream automatic" : "stream manual"}] = us;
}

enum Signal : long { silence, fade, tiny };

// One second of white noise fading exponentially from 1e-30 through the
// subnormal range (below 1.2e-38 after half a second) to exact zeros.
std::vector<float> fade_into_silence() {
    std::vector<float> x = white_noise(kSampleRate, 1.0f, 5);
    const double decades_per_sample = 15.0 / (0.9 * kSampleRate);
    for (std::size_t t = 0; t < x.size(); ++t) {
        x[t] = static_cast<float>(1e-30 * std::pow(10.0, -decades_per_sample * static_cast<double>(t)) * x[t]);
    }
    return x;
}

std::vector<float> signal_of(long which) {
    switch (which) {
    case fade: return fade_into_silence();
    case tiny: return std::vector<float>(kSampleRate, 1e-38f);
    default: return std::vector<float>(kSampleRate, 0.0f);
    }
}

const char* signal_name(long which) {
    switch (which) {
    case fade: return "fade to silence";
    case tiny: return "1e-38";
    default: return "silence";
    }
}

// Argument: the signal; default settings (N = 8192, normal, automatic).
void BM_Subnormal(benchmark::State& state) {
    constexpr long n = 8192;
    Host host(controls_for(n, false, true));
    const double us = stream_cost(state, host, signal_of(state.range(0)));
    const auto silent = costs().find({n, false, "silence"});
    if (state.range(0) != silence && silent != costs().end()) state.counters["x_silence"] = us / silent->second;
    set_floor_ratio(state, n, false, us);
    costs()[{n, false, signal_name(state.range(0))}] = us;
}

}  // namespace

void register_stream_benchmarks() {
    auto* b = benchmark::RegisterBenchmark("BM_Stream", BM_Stream);
    b->ArgNames({"N", "fast", "auto"})->Unit(benchmark::kMillisecond);
    for (const long n : kFrameSizes) {
        for (const long fast : {0L, 1L}) {
            for (const long automatic : {0L, 1L}) b->Args({n, fast, automatic});
        }
    }
    auto* s = benchmark::RegisterBenchmark("BM_Subnormal", BM_Subnormal);
    s->ArgName("signal")->Unit(benchmark::kMillisecond);
    for (const long which : {silence, fade, tiny}) s->Arg(which);
}

}  // namespace murmex::bench
