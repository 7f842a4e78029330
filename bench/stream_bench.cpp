// Subnormal input at the default settings (N = 8192, normal, automatic): a
// fade into digital silence and a constant 1e-38 (below FLT_MIN), beside
// plain silence, in host blocks of 512 samples with every port bound
// as the plugin boundary binds them. As in the alternated comparison, every
// round times the three streams one right after the other, and the printed
// figure is the median of the per-round ratios to silence.
#include "bench_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace murmex::bench {

namespace {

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

struct Stream {
    const char* name;
    std::vector<float> samples;
    std::unique_ptr<Host> host;
    std::vector<double> us;
};

// CPU microseconds per second of audio for `passes` passes of the stream.
double stream_cost(Stream& s, std::vector<float>& out, int passes) {
    const double start = thread_cpu_seconds();
    for (int pass = 0; pass < passes; ++pass) process(*s.host, s.samples, out);
    benchmark::ClobberMemory();
    return 1e6 * (thread_cpu_seconds() - start) / passes;
}

double median_of(std::vector<double> v) {
    std::ranges::sort(v);
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

}  // namespace

void run_subnormal_comparison(int rounds) {
    constexpr int kPasses = 4;
    std::vector<Stream> streams;
    streams.push_back({"silence", std::vector<float>(kSampleRate, 0.0f), nullptr, {}});
    streams.push_back({"fade to silence", fade_into_silence(), nullptr, {}});
    streams.push_back({"1e-38", std::vector<float>(kSampleRate, 1e-38f), nullptr, {}});
    std::vector<float> out(kSampleRate);
    for (Stream& s : streams) {
        s.host = std::make_unique<Host>(controls_for(8192, false, true));
        stream_cost(s, out, 1);  // allocation, warm-up and start compensation
    }
    for (int round = 0; round < rounds; ++round) {
        for (Stream& s : streams) s.us.push_back(stream_cost(s, out, kPasses));
    }
    std::printf(
        "\nSubnormal input at the default settings, cost over plain silence (median of %d alternated\n"
        "rounds, lowest and highest per-round ratio):\n",
        rounds);
    const Stream& silent = streams.front();
    for (std::size_t i = 1; i < streams.size(); ++i) {
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round) ratios.push_back(streams[i].us[round] / silent.us[round]);
        const auto [low, high] = std::ranges::minmax(ratios);
        std::printf("  %-16s %6.3f (%5.3f-%5.3f)\n", streams[i].name, median_of(ratios), low, high);
    }
    std::printf("  (silence itself: %.0f us per second of audio)\n", median_of(silent.us));
}

}  // namespace murmex::bench
