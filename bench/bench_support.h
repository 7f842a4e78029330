// Shared set-up for the benchmarks: processors in known states, test signals
// and in-run reference costs that turn timings into ratios.
#pragma once

#include "murmex.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace murmex::bench {

inline constexpr std::size_t kSampleRate = 48000;  // samples per second of audio
inline constexpr std::size_t kBlockLength = 512;   // host block, samples

// Port defaults as a host applies them (the table's "Low"/"One"/"Zero" hints).
inline constexpr float kReductionDb = 12.0f;
inline constexpr float kNoiseLevelDb = -36.0f;
inline constexpr float kNoiseShape = 10.0f;
inline constexpr float kReactivity = 0.25f;

// Uniform white noise in [-amplitude, amplitude], reproducible per seed.
std::vector<float> white_noise(std::size_t count, float amplitude = 0.5f, std::uint32_t seed = 1);

// A processor sized for `filter_length`, its input buffer full of white noise
// and the noise model set by hand to the defaults above.
void prepare_manual(Murmex& m, std::uint64_t filter_length);

// As prepare_manual, then switched to the automatic model and run for a few
// frames so that the model holds an estimate, as it would mid-stream.
void prepare_automatic(Murmex& m, std::uint64_t filter_length);

// The five transforms of one frame on the record's own plans and buffers:
// N forward and inverse, then 2N forward, forward and inverse. The inputs
// are refreshed first (work_a[0..N) from `source`, work_b[N..2N) zeroed, as
// filter_frame itself writes them) so every transform sees finite data.
void five_transforms(Murmex& m, const ComplexBuffer& source);

// Complex copy of the processor's input buffer, the source five_transforms
// refreshes work_a from.
ComplexBuffer transform_source(const Murmex& m);

// Reference costs in seconds per call, timed with a steady clock once per
// process and frame size (median of several batches) and cached, so other
// benchmarks can report ratios against them.
double five_transforms_seconds(std::uint64_t filter_length);
double manual_filter_frame_seconds(std::uint64_t filter_length);

// Set-up hook of every benchmark: measures all reference costs the first time
// it runs, before anything is timed. Besides filling the cache, this lets the
// CPU leave its idle clock, which would otherwise slow whichever benchmark
// happens to run first.
void measure_references(const benchmark::State& state);

}  // namespace murmex::bench
