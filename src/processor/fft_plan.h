// An owned FFTW single-precision complex transform of one fixed length.
//
// Forward uses e^(-2*pi*i*kn/N), inverse e^(+2*pi*i*kn/N); neither scales.
// transform() reads an input range and writes a separate output range, both
// exactly length() values; the input counts as lost afterwards.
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

// Makes FFTW's planner thread-safe, once per process; later calls do nothing.
// Every entry point of the library calls it before any plan can exist: FFTW's
// switch is not itself safe while another thread is inside the planner.
void prepare_fft_planning();

enum class FftDirection { Forward, Inverse };

class FftPlan {
public:
    FftPlan(std::size_t length, FftDirection direction);

    std::size_t length() const { return length_; }
    FftDirection direction() const { return direction_; }

    // Throws std::invalid_argument when a range is not exactly length() values
    // or is not aligned like ComplexBuffer storage.
    void transform(std::span<Complex> input, std::span<Complex> output) const;

private:
    struct Destroy {
        void operator()(fftwf_plan_s* plan) const noexcept;
    };
    std::unique_ptr<fftwf_plan_s, Destroy> plan_;
    std::size_t length_;
    FftDirection direction_;
};

}  // namespace murmex
