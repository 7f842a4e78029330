// The floor the plugin is judged against: the five transforms of one hop as
// real-data FFTW plans (FFTW_ESTIMATE), on buffers of the plugin's sizes:
// N forward and inverse, then 2N forward, forward and inverse. The plans are
// made here, directly on FFTW, so that the floor does not depend on the code
// it measures.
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

}  // namespace

struct Floor::Transforms : HopTransforms {
    using HopTransforms::HopTransforms;
};

Floor::Floor(std::size_t frame_size, bool fast)
    : transforms_(std::make_unique<Transforms>(frame_size)), hop_(hop_for(frame_size, fast)) {}

Floor::~Floor() = default;

void Floor::run(std::size_t samples) {
    for (pending_ += samples; pending_ >= hop_; pending_ -= hop_) {
        transforms_->run();
        benchmark::ClobberMemory();
    }
}

}  // namespace murmex::bench
