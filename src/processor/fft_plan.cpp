#include "fft_plan.h"

#include <fftw3.h>

#include <limits>
#include <stdexcept>

namespace murmex {

namespace {

struct FftwFree {
    void operator()(fftwf_complex* p) const noexcept { fftwf_free(p); }
};
using FftwArray = std::unique_ptr<fftwf_complex, FftwFree>;

FftwArray fftw_array(std::size_t length) {
    auto* p = fftwf_alloc_complex(length);
    if (p == nullptr) throw std::bad_alloc();
    return FftwArray(p);
}

fftwf_complex* as_fftw(std::span<Complex> range) {
    return reinterpret_cast<fftwf_complex*>(range.data());
}

}  // namespace

// FFTW's planner keeps global tables; hosts create instances on several
// threads at once, so planning must be serialised by FFTW itself. A static's
// initialisation runs exactly once even when first calls race.
void prepare_fft_planning() {
    static const bool done = [] {
        fftwf_make_planner_thread_safe();
        return true;
    }();
    (void)done;
}

void FftPlan::Destroy::operator()(fftwf_plan_s* plan) const noexcept { fftwf_destroy_plan(plan); }

FftPlan::FftPlan(std::size_t length, FftDirection direction) : length_(length), direction_(direction) {
    if (length == 0 || length > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw std::invalid_argument("FFT length out of range");
    }
    prepare_fft_planning();
    // FFTW_ESTIMATE neither touches the arrays nor times anything: planning
    // stays quick inside run(), and every instance gets the same plan, hence
    // bit-identical results.
    const FftwArray in = fftw_array(length);
    const FftwArray out = fftw_array(length);
    const int sign = direction == FftDirection::Forward ? FFTW_FORWARD : FFTW_BACKWARD;
    plan_.reset(fftwf_plan_dft_1d(static_cast<int>(length), in.get(), out.get(), sign, FFTW_ESTIMATE));
    if (!plan_) throw std::runtime_error("FFTW could not create a plan");
}

void FftPlan::transform(std::span<Complex> input, std::span<Complex> output) const {
    if (input.size() != length_ || output.size() != length_) {
        throw std::invalid_argument("FFT range does not match the plan's length");
    }
    auto* in = as_fftw(input);
    auto* out = as_fftw(output);
    // The plan was made on aligned, separate arrays; the new-array interface
    // requires the same of every range it is applied to.
    if (in == out || fftwf_alignment_of(reinterpret_cast<float*>(in)) != 0 ||
        fftwf_alignment_of(reinterpret_cast<float*>(out)) != 0) {
        throw std::invalid_argument("FFT ranges must be separate and aligned");
    }
    fftwf_execute_dft(plan_.get(), in, out);
}

}  // namespace murmex
