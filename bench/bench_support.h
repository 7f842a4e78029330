// Shared set-up for the benchmarks: a host that binds the plugin's ports,
// test signals, a CPU clock, and the table of results that the summary after
// the run turns into costs per second of audio and ratios to the floor.
#pragma once

#include "murmex.h"
#include "processor_fixture.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace murmex::bench {

inline constexpr std::size_t kSampleRate = 48000;  // samples per second of audio
inline constexpr std::size_t kBlockLength = 512;   // host block of the stream cases
inline constexpr std::size_t kLiveBlock = 64;      // host block of the live cases
// The time one live block lasts, 1.33 ms.
inline constexpr double kLiveBudget = static_cast<double>(kLiveBlock) / kSampleRate;

inline constexpr std::array<long, 4> kFrameSizes = {256, 2048, 8192, 32768};

std::size_t hop_for(std::size_t frame_size, bool fast);

// Uniform white noise in [-amplitude, amplitude], reproducible per seed.
std::vector<float> white_noise(std::size_t count, float amplitude = 0.5f, std::uint32_t seed = 1);

// CPU time of the calling thread, in seconds.
double thread_cpu_seconds();

// The plugin's ports bound to local storage, driven as a host drives them:
// the tests' harness.
using Host = test::ProcessorHarness;

// The port defaults, with the frame size, mode and model of a case.
test::Controls controls_for(std::size_t frame_size, bool fast, bool automatic);

// The whole of `in` through `host` in blocks of `block`, the last one shorter.
void process(Host& host, const std::vector<float>& in, std::vector<float>& out, std::size_t block = kBlockLength);

// CPU microseconds per second of audio, by case, for the summary. Keys:
// (N, fast, what) with `what` "floor" or a case name of the stream rows.
using CostKey = std::tuple<long, bool, std::string>;
std::map<CostKey, double>& costs();

// CPU microseconds per frame of the noise model's cases, by (N, stage).
using FrameCostKey = std::tuple<long, std::string>;
std::map<FrameCostKey, double>& frame_costs();

// The live cases: mean and worst costliest run, microseconds, by N.
struct LiveFigures {
    double mean_us = 0.0;
    double worst_us = 0.0;
};
std::map<long, LiveFigures>& live_figures();

// Prints the costs as a table with the ratio of every case to the floor of
// its frame size and mode.
void print_summary();

void register_floor_benchmarks();
void register_stream_benchmarks();
void register_live_benchmarks();
void register_noise_model_benchmarks();

}  // namespace murmex::bench
