// Shared set-up for the benchmarks: a host that binds the plugin's ports,
// test signals, a CPU clock, the floor, and the tables of results that the
// summary after the run prints.
#pragma once

#include "murmex.h"
#include "processor_fixture.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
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

// Uniform white noise in [-amplitude, amplitude], reproducible per seed.
std::vector<float> white_noise(std::size_t count, float amplitude = 0.5f, std::uint32_t seed = 1);

// Voiced syllables (a harmonic series on a gliding pitch under raised-cosine
// bursts of about 150 ms, with pauses) over white noise 20 dB below them.
std::vector<float> speech_mix(std::size_t count, std::uint32_t seed = 2);

// CPU time of the calling thread, in seconds.
double thread_cpu_seconds();

// The floor the plugin is judged against: the five real-data FFTW transforms
// (FFTW_ESTIMATE) of one hop, on buffers of the plugin's sizes, as many hops
// as a stream of a given length completes.
class Floor {
public:
    Floor(std::size_t frame_size, bool fast);
    ~Floor();
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;
    // The hops that `samples` more samples of a stream complete.
    void run(std::size_t samples);

private:
    struct Transforms;
    std::unique_ptr<Transforms> transforms_;
    std::size_t hop_;
    std::size_t pending_ = 0;
};

// The plugin's ports bound to local storage, driven as a host drives them:
// the tests' harness.
using Host = test::ProcessorHarness;

// The port defaults, with the frame size, mode and model of a case.
test::Controls controls_for(std::size_t frame_size, bool fast, bool automatic);

// The whole of `in` through `host` in blocks of `block`, the last one shorter.
void process(Host& host, const std::vector<float>& in, std::vector<float>& out, std::size_t block = kBlockLength);

// CPU microseconds per frame of the noise model's cases, by (N, stage).
using FrameCostKey = std::tuple<long, std::string>;
std::map<FrameCostKey, double>& frame_costs();

// The live cases: mean and worst costliest run, microseconds, by N.
struct LiveFigures {
    double mean_us = 0.0;
    double worst_us = 0.0;
    double floor_hop_us = 0.0;  // the floor's transforms of one hop, timed beside them
};
std::map<long, LiveFigures>& live_figures();

// Prints the figures of the registered benchmarks.
void print_summary();

// The alternated comparison: in every round, for every frame size, mode,
// model and signal, the floor, the plugin, speexdsp and WebRTC one after the
// other on the same signal; prints the median of the per-round ratios. A
// frame size other than 0 restricts it to that size.
void run_alternated_comparison(int rounds, long only_frame_size = 0);

// The CPU that murmex-denoise takes for a 60 s file, less that of the same
// run with a module that only copies; prints nothing where the tool is not
// built.
void run_whole_process_comparison(int rounds);

// Subnormal input beside silence, alternated as above.
void run_subnormal_comparison(int rounds);

void register_live_benchmarks();
void register_noise_model_benchmarks();

}  // namespace murmex::bench
