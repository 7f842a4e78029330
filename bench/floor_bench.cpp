// The floor the plugin is judged against: the five transforms of one hop as
// real-data FFTW plans (FFTW_ESTIMATE), on buffers of the plugin's sizes:
// N forward and inverse, then 2N forward, forward and inverse. The plans are
// made here, directly on FFTW, so that the floor does not depend on the code
// it measures. Each iteration performs the hops of one second of audio.
#include "bench_support.h"

#include <fftw3.h>

#include <memory>

namespace murmex::bench {

namespace {

struct FftwFree {
    void operator()(void* p) const noexcept { fftwf_free(p); }
};
struct PlanDestroy {
    void operator()(fftwf_plan p) const noexcept { fftwf_destroy_plan(p); }
};
using Reals = std::unique_ptr<float[], FftwFree>;
using Bins = std::unique_ptr<fftwf_complex[], FftwFree>;
using Plan = std::unique_ptr<std::remove_pointer_t<fftwf_plan>, PlanDestroy>;

Reals reals(std::size_t count, float value) {
    Reals r(fftwf_alloc_real(count));
    for (std::size_t i = 0; i < count; ++i) r[i] = value * static_cast<float>(i % 7);
    return r;
}
Bins bins(std::size_t count) { return Bins(fftwf_alloc_complex(count)); }

// One hop's transforms; the real inputs are never written, so every hop
// transforms the same finite data.
struct HopTransforms {
    explicit HopTransforms(std::size_t n)
        : frame(reals(n, 0.1f)), taps(reals(2 * n, 0.01f)), padded(reals(2 * n, 0.1f)), y(reals(n, 0.0f)),
          out(reals(2 * n, 0.0f)), spectrum(bins(n / 2 + 1)), response(bins(n + 1)), product(bins(n + 1)) {
        const int size = static_cast<int>(n);
        forward.reset(fftwf_plan_dft_r2c_1d(size, frame.get(), spectrum.get(), FFTW_ESTIMATE));
        inverse.reset(fftwf_plan_dft_c2r_1d(size, spectrum.get(), y.get(), FFTW_ESTIMATE));
        forward_long.reset(fftwf_plan_dft_r2c_1d(2 * size, taps.get(), response.get(), FFTW_ESTIMATE));
        inverse_long.reset(fftwf_plan_dft_c2r_1d(2 * size, product.get(), out.get(), FFTW_ESTIMATE));
    }
    void run() {
        fftwf_execute_dft_r2c(forward.get(), frame.get(), spectrum.get());
        fftwf_execute_dft_c2r(inverse.get(), spectrum.get(), y.get());
        fftwf_execute_dft_r2c(forward_long.get(), taps.get(), response.get());
        fftwf_execute_dft_r2c(forward_long.get(), padded.get(), product.get());
        fftwf_execute_dft_c2r(inverse_long.get(), product.get(), out.get());
    }

    Reals frame, taps, padded, y, out;
    Bins spectrum, response, product;
    Plan forward, inverse, forward_long, inverse_long;
};

// Arguments: frame size N, fast mode.
void BM_Floor(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const bool fast = state.range(1) != 0;
    const std::size_t hop = hop_for(n, fast);
    HopTransforms transforms(n);
    std::size_t pending = 0;  // samples towards the next hop
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        for (pending += kSampleRate; pending >= hop; pending -= hop) {
            transforms.run();
            benchmark::ClobberMemory();
        }
    }
    const double us = 1e6 * (thread_cpu_seconds() - start) / static_cast<double>(state.iterations());
    state.counters["cpu_us_per_s"] = us;
    costs()[{state.range(0), fast, "floor"}] = us;
}

}  // namespace

void register_floor_benchmarks() {
    auto* b = benchmark::RegisterBenchmark("BM_Floor", BM_Floor);
    b->ArgNames({"N", "fast"})->Unit(benchmark::kMicrosecond);
    for (const long n : kFrameSizes) {
        for (const long fast : {0L, 1L}) b->Args({n, fast});
    }
}

}  // namespace murmex::bench
