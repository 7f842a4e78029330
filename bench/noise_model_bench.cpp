// The automatic noise model's own stages on one frame's spectrum: the level
// measurement, the band detection on a full-band spectrum and on one cut by
// a low-pass, the anchors and fit over the whole band, and the whole update.
// The spectrum is set directly (complex Gaussian bins), so the cases time
// the model alone; each iteration is one frame.
#include "bench_support.h"

#include "noise_model.h"
#include "occupied_band.h"
#include "spectrum_levels.h"

#include <random>
#include <string>

namespace murmex::bench {

namespace {

// Bins of white noise; with `cut`, those above 35 % of N/2 lie 90 dB lower,
// as below an anti-alias filter's stop band.
Murmex frame_with_spectrum(std::size_t n, bool cut) {
    Murmex m;
    m.reallocate(n / 2, n);
    std::mt19937 generator(7);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    for (std::size_t b = 0; b < 2 * n; ++b) {
        const float scale = cut && b > 35 * n / 200 ? 3e-5f : 1.0f;
        m.work_b[b] = {scale * gauss(generator), scale * gauss(generator)};
    }
    m.floor_gain = floor_gain_for(test::Controls{}.reduction);
    m.reactivity = test::Controls{}.reactivity;
    return m;
}

void record(benchmark::State& state, const std::string& what) {
    const double us =
        state.iterations() > 0 ? 1e6 * state.counters["cpu_s"] / static_cast<double>(state.iterations()) : 0.0;
    state.counters.erase("cpu_s");
    state.counters["us_per_frame"] = us;
    frame_costs()[{state.range(0), what}] = us;
}

template <class Stage>
void time_frames(benchmark::State& state, Murmex& m, Stage&& stage) {
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        stage();
        benchmark::ClobberMemory();
    }
    state.counters["cpu_s"] = thread_cpu_seconds() - start;
    (void)m;
}

// Arguments: frame size N.
void BM_NoiseLevels(benchmark::State& state) {
    Murmex m = frame_with_spectrum(static_cast<std::size_t>(state.range(0)), false);
    time_frames(state, m, [&] { benchmark::DoNotOptimize(measure_levels(m)); });
    record(state, "levels");
}

// Arguments: frame size N, cut spectrum.
void BM_OccupiedBand(benchmark::State& state) {
    const bool cut = state.range(1) != 0;
    Murmex m = frame_with_spectrum(static_cast<std::size_t>(state.range(0)), cut);
    const SpectrumLevels levels = measure_levels(m);
    OccupiedBand band;
    time_frames(state, m, [&] { benchmark::DoNotOptimize(band = find_occupied_band(levels)); });
    state.counters["top"] = static_cast<double>(band.last);
    record(state, cut ? "band, cut spectrum" : "band, full band");
}

// Arguments: frame size N, cut spectrum. The frame's band and the band
// carried across frames, the same frame again and again (a quiet one).
void BM_RememberedBand(benchmark::State& state) {
    const bool cut = state.range(1) != 0;
    Murmex m = frame_with_spectrum(static_cast<std::size_t>(state.range(0)), cut);
    const SpectrumLevels levels = measure_levels(m);
    FrameBand band;
    time_frames(state, m,
                [&] { benchmark::DoNotOptimize(band = remembered_band(m.band_memory, levels, m.frame_size / 4)); });
    state.counters["top"] = static_cast<double>(band.band.last);
    record(state, cut ? "remembered band, cut spectrum" : "remembered band, full band");
}

// Arguments: frame size N. Anchors and fit over the whole band.
void BM_NoiseFit(benchmark::State& state) {
    Murmex m = frame_with_spectrum(static_cast<std::size_t>(state.range(0)), false);
    const SpectrumLevels levels = measure_levels(m);
    const OccupiedBand band = whole_band(m.frame_size);
    time_frames(state, m, [&] { benchmark::DoNotOptimize(fit_noise_floor(levels, band)); });
    record(state, "anchors and fit");
}

// Arguments: frame size N. All stages and the adoption.
void BM_NoiseModel(benchmark::State& state) {
    Murmex m = frame_with_spectrum(static_cast<std::size_t>(state.range(0)), false);
    time_frames(state, m, [&] { m.update_noise_model(); });
    record(state, "whole update");
}

}  // namespace

void register_noise_model_benchmarks() {
    for (auto* b : {benchmark::RegisterBenchmark("BM_NoiseLevels", BM_NoiseLevels),
                    benchmark::RegisterBenchmark("BM_NoiseFit", BM_NoiseFit),
                    benchmark::RegisterBenchmark("BM_NoiseModel", BM_NoiseModel)}) {
        b->ArgName("N")->Unit(benchmark::kMicrosecond);
        for (const long n : kFrameSizes) b->Arg(n);
    }
    auto* band = benchmark::RegisterBenchmark("BM_OccupiedBand", BM_OccupiedBand);
    band->ArgNames({"N", "cut"})->Unit(benchmark::kMicrosecond);
    auto* remembered = benchmark::RegisterBenchmark("BM_RememberedBand", BM_RememberedBand);
    remembered->ArgNames({"N", "cut"})->Unit(benchmark::kMicrosecond);
    for (const long n : kFrameSizes) {
        for (const long cut : {0L, 1L}) {
            band->Args({n, cut});
            remembered->Args({n, cut});
        }
    }
}

}  // namespace murmex::bench
