#include "fft_plan.h"

#include <fftw3.h>

#include <limits>
#include <stdexcept>

namespace murmex {

namespace {

struct FftwFree {
    void operator()(void* p) const noexcept { fftwf_free(p); }
};
using FftwArray = std::unique_ptr<fftwf_complex, FftwFree>;

// Complex values for a complex plan's arrays; a real plan's real side uses
// the same storage seen as floats (length values fit in length complex).
FftwArray fftw_array(std::size_t length) {
    auto* p = fftwf_alloc_complex(length);
    if (p == nullptr) throw std::bad_alloc();
    return FftwArray(p);
}

fftwf_plan_s* make_plan(std::size_t length, FftDirection direction, FftDomain domain) {
    const auto n = static_cast<int>(length);
    // FFTW_ESTIMATE neither touches the arrays nor times anything: planning
    // stays quick inside run(), and every instance gets the same plan, hence
    // bit-identical results.
    const FftwArray in = fftw_array(length);
    const FftwArray out = fftw_array(length);
    if (domain == FftDomain::Complex) {
        const int sign = direction == FftDirection::Forward ? FFTW_FORWARD : FFTW_BACKWARD;
        return fftwf_plan_dft_1d(n, in.get(), out.get(), sign, FFTW_ESTIMATE);
    }
    if (direction == FftDirection::Forward) {
        return fftwf_plan_dft_r2c_1d(n, reinterpret_cast<float*>(in.get()), out.get(), FFTW_ESTIMATE);
    }
    // The real-output inverse may overwrite its input bins (FFTW's default
    // for it and its fast path); transform() documents the input as lost.
    return fftwf_plan_dft_c2r_1d(n, in.get(), reinterpret_cast<float*>(out.get()), FFTW_ESTIMATE);
}

bool aligned(const void* p) {
    return fftwf_alignment_of(static_cast<float*>(const_cast<void*>(p))) == 0;
}

// The plan was made on aligned, separate arrays; the new-array interface
// requires the same of every range it is applied to.
void require_separate_and_aligned(const void* in, const void* out) {
    if (in == out || !aligned(in) || !aligned(out)) {
        throw std::invalid_argument("FFT ranges must be separate and aligned");
    }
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

std::span<float> interleaved(ComplexBuffer& buffer) {
    return {reinterpret_cast<float*>(buffer.data()), 2 * buffer.size()};
}

std::span<const float> interleaved(const ComplexBuffer& buffer) {
    return {reinterpret_cast<const float*>(buffer.data()), 2 * buffer.size()};
}

void FftPlan::Destroy::operator()(fftwf_plan_s* plan) const noexcept { fftwf_destroy_plan(plan); }

FftPlan::FftPlan(std::size_t length, FftDirection direction, FftDomain domain)
    : length_(length), direction_(direction), domain_(domain) {
    if (length == 0 || length > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        (domain == FftDomain::Real && length % 2 != 0)) {
        throw std::invalid_argument("FFT length out of range");
    }
    prepare_fft_planning();
    plan_.reset(make_plan(length, direction, domain));
    if (!plan_) throw std::runtime_error("FFTW could not create a plan");
}

void FftPlan::transform(std::span<Complex> input, std::span<Complex> output) const {
    if (domain_ != FftDomain::Complex) throw std::invalid_argument("a real plan given complex ranges");
    if (input.size() != length_ || output.size() != length_) {
        throw std::invalid_argument("FFT range does not match the plan's length");
    }
    require_separate_and_aligned(input.data(), output.data());
    fftwf_execute_dft(plan_.get(), reinterpret_cast<fftwf_complex*>(input.data()),
                      reinterpret_cast<fftwf_complex*>(output.data()));
}

void FftPlan::transform(std::span<float> input, std::span<Complex> output) const {
    if (domain_ != FftDomain::Real || direction_ != FftDirection::Forward) {
        throw std::invalid_argument("not a real-input forward plan");
    }
    if (input.size() != length_ || output.size() != bins()) {
        throw std::invalid_argument("FFT range does not match the plan's length");
    }
    require_separate_and_aligned(input.data(), output.data());
    fftwf_execute_dft_r2c(plan_.get(), input.data(), reinterpret_cast<fftwf_complex*>(output.data()));
}

void FftPlan::transform(std::span<Complex> input, std::span<float> output) const {
    if (domain_ != FftDomain::Real || direction_ != FftDirection::Inverse) {
        throw std::invalid_argument("not a real-output inverse plan");
    }
    if (input.size() != bins() || output.size() != length_) {
        throw std::invalid_argument("FFT range does not match the plan's length");
    }
    require_separate_and_aligned(input.data(), output.data());
    fftwf_execute_dft_c2r(plan_.get(), reinterpret_cast<fftwf_complex*>(input.data()), output.data());
}

}  // namespace murmex
