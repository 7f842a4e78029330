// The per-frame filter against the five FFTs it contains, in manual and
// automatic noise-model mode, for the shortest, default and longest frames;
// the automatic model's band detection beside its fit.
//
// Counters: x_fft is the time per frame over the five transforms alone, and
// x_manual (automatic rows) the time over the manual-mode frame; both
// references are timed in this process (bench_support.cpp).
#include "bench_support.h"
#include "filter_stages.h"
#include "noise_model.h"
#include "occupied_band.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace murmex::bench {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t filter_length_of(const benchmark::State& state) {
    return static_cast<std::uint64_t>(state.range(0)) / 2;
}

double seconds_per_iteration(Clock::time_point start, const benchmark::State& state) {
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    return total / static_cast<double>(state.iterations());
}

void BM_FiveFfts(benchmark::State& state) {
    Murmex m;
    prepare_manual(m, filter_length_of(state));
    const ComplexBuffer source = transform_source(m);
    for (auto _ : state) {
        five_transforms(m, source);
        benchmark::DoNotOptimize(m.work_a.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());  // frames
}

// Times filter_frame on `m`, sets x_fft and returns the seconds per frame.
double time_filter_frame(benchmark::State& state, Murmex& m) {
    const std::uint64_t length = filter_length_of(state);
    const double fft_reference = five_transforms_seconds(length);
    const auto start = Clock::now();
    for (auto _ : state) {
        m.filter_frame();
        benchmark::DoNotOptimize(m.work_a.data());
        benchmark::ClobberMemory();
    }
    const double per_frame = seconds_per_iteration(start, state);
    state.SetItemsProcessed(state.iterations());  // frames
    state.counters["x_fft"] = per_frame / fft_reference;
    return per_frame;
}

void BM_FilterFrameManual(benchmark::State& state) {
    Murmex m;
    prepare_manual(m, filter_length_of(state));
    time_filter_frame(state, m);
}

void BM_FilterFrameAutomatic(benchmark::State& state) {
    const std::uint64_t length = filter_length_of(state);
    const double manual_reference = manual_filter_frame_seconds(length);
    Murmex m;
    prepare_automatic(m, length);
    if (!m.model_ready) {
        state.SkipWithError("the automatic model found no estimate in white noise");
        return;
    }
    const double per_frame = time_filter_frame(state, m);
    state.counters["x_manual"] = per_frame / manual_reference;
}

// A white-noise spectrum in work_b; with `cut`, bins above 20 kHz of 24 lie
// 100 dB down, as behind an anti-alias filter.
void white_spectrum(Murmex& m, std::uint64_t filter_length, bool cut) {
    prepare_manual(m, filter_length);
    analyse_frame(m);
    if (!cut) return;
    const std::size_t n = m.frame_size, edge = n / 2 * 5 / 6;
    for (std::size_t b = edge; b <= n - edge; ++b) m.work_b[b] *= 1e-5f;
}

// The band detection of one frame: on full band it stops after one walk,
// on a cut spectrum it walks twice.
void BM_OccupiedBand(benchmark::State& state) {
    Murmex m;
    white_spectrum(m, filter_length_of(state), state.range(1) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(find_occupied_band(m));
    state.SetItemsProcessed(state.iterations());  // frames
}

// The selection and fit it parametrises, over the whole band, for scale.
void BM_FitNoiseFloor(benchmark::State& state) {
    Murmex m;
    white_spectrum(m, filter_length_of(state), false);
    const OccupiedBand band = whole_band(m.frame_size);
    for (auto _ : state) benchmark::DoNotOptimize(fit_noise_floor(m, band));
    state.SetItemsProcessed(state.iterations());  // frames
}

void band_cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"N", "cut"})->Unit(benchmark::kMicrosecond);
    for (const int n : {256, 8192, 32768}) b->Args({n, 0})->Args({n, 1});
}

void frame_sizes(benchmark::internal::Benchmark* b) {
    b->ArgName("N")->Arg(256)->Arg(8192)->Arg(32768)->Unit(benchmark::kMicrosecond)->Setup(measure_references);
}

BENCHMARK(BM_FiveFfts)->Apply(frame_sizes);
BENCHMARK(BM_FilterFrameManual)->Apply(frame_sizes);
BENCHMARK(BM_FilterFrameAutomatic)->Apply(frame_sizes);
BENCHMARK(BM_OccupiedBand)->Apply(band_cases);
BENCHMARK(BM_FitNoiseFloor)->Apply(frame_sizes);

}  // namespace

}  // namespace murmex::bench
