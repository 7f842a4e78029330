// An owned FFTW single-precision transform of one fixed length N: complex to
// complex, or between N real values and the N/2 + 1 non-redundant bins of
// their spectrum (real-input forward, real-output inverse).
//
// Forward uses e^(-2*pi*i*kn/N), inverse e^(+2*pi*i*kn/N); neither scales.
// transform() reads an input range and writes a separate output range, each
// exactly as long as the plan's kind requires; the input counts as lost
// afterwards.
//
// Creating and destroying plans may allocate and is safe from any thread once
// prepare_fft_planning() has run (FftPlan calls it too). transform() allocates
// nothing and leaves the plan unchanged, so one plan may serve any buffers of
// the alignment that ComplexBuffer guarantees.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <vector>

struct fftwf_plan_s;

namespace murmex {

using Complex = std::complex<float>;  // layout-compatible with fftwf_complex

// Storage aligned for FFTW's SIMD code paths.
template <class T>
struct AlignedAllocator {
    using value_type = T;
    static constexpr std::align_val_t alignment{64};

    AlignedAllocator() = default;
    template <class U>
    AlignedAllocator(const AlignedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), alignment)); }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, alignment); }

    template <class U>
    bool operator==(const AlignedAllocator<U>&) const noexcept { return true; }
};

using ComplexBuffer = std::vector<Complex, AlignedAllocator<Complex>>;
using SampleBuffer = std::vector<float, AlignedAllocator<float>>;
using DoubleBuffer = std::vector<double, AlignedAllocator<double>>;

// The storage of complex values seen as their interleaved real and imaginary
// parts (std::complex guarantees that layout): 2 * size() floats.
std::span<float> interleaved(ComplexBuffer& buffer);
std::span<const float> interleaved(const ComplexBuffer& buffer);

// Makes FFTW's planner thread-safe, once per process; later calls do nothing.
// Every entry point of the library calls it before any plan can exist: FFTW's
// switch is not itself safe while another thread is inside the planner.
void prepare_fft_planning();

enum class FftDirection { Forward, Inverse };
// Complex: length() complex values in and out. Real: forward takes length()
// real values to length()/2 + 1 bins; inverse takes those bins back to
// length() real values (reading only them, as for a conjugate-even spectrum).
enum class FftDomain { Complex, Real };

class FftPlan {
public:
    FftPlan(std::size_t length, FftDirection direction, FftDomain domain = FftDomain::Complex);

    std::size_t length() const { return length_; }
    FftDirection direction() const { return direction_; }
    FftDomain domain() const { return domain_; }
    std::size_t bins() const { return domain_ == FftDomain::Real ? length_ / 2 + 1 : length_; }

    // Each throws std::invalid_argument when the plan is of another kind, a
    // range is not exactly as long as the kind requires, or the ranges are
    // not separate and aligned like ComplexBuffer storage.
    void transform(std::span<Complex> input, std::span<Complex> output) const;  // complex
    void transform(std::span<float> input, std::span<Complex> output) const;    // real forward
    void transform(std::span<Complex> input, std::span<float> output) const;    // real inverse

private:
    struct Destroy {
        void operator()(fftwf_plan_s* plan) const noexcept;
    };
    std::unique_ptr<fftwf_plan_s, Destroy> plan_;
    std::size_t length_;
    FftDirection direction_;
    FftDomain domain_;
};

}  // namespace murmex
