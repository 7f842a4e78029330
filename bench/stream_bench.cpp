// Subnormal input: one second of 48 kHz audio through run() in host blocks
// of 512 samples, with the eleven ports bound as the plugin boundary binds
// them. The stream runs on across iterations, so every iteration sees the
// steady state: the allocation, warm-up and start compensation happen before
// timing starts. Counter: cpu_us_per_s, the thread's CPU time per second of
// audio.
//
// The cases run the default settings on a fade into digital
// silence and on a constant 1e-38 (below FLT_MIN), beside plain silence;
// x_silence is their cost over that of silence.
#include "bench_support.h"

#include <cmath>
#include <string>

namespace murmex::bench {

namespace {

double stream_cost(benchmark::State& state, Host& host, const std::vector<float>& in) {
    std::vector<float> out(in.size());
    host.process(in, out);  // allocation, warm-up and start compensation
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        host.process(in, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double us = 1e6 * (thread_cpu_seconds() - start) / static_cast<double>(state.iterations());
    state.counters["cpu_us_per_s"] = us;
    return us;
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
    Host host(n, false, true);
    const double us = stream_cost(state, host, signal_of(state.range(0)));
    const auto silent = costs().find({n, false, "silence"});
    if (state.range(0) != silence && silent != costs().end()) state.counters["x_silence"] = us / silent->second;
    costs()[{n, false, signal_name(state.range(0))}] = us;
}

}  // namespace

void register_stream_benchmarks() {
    auto* s = benchmark::RegisterBenchmark("BM_Subnormal", BM_Subnormal);
    s->ArgName("signal")->Unit(benchmark::kMillisecond);
    for (const long which : {silence, fade, tiny}) s->Arg(which);
}

}  // namespace murmex::bench
