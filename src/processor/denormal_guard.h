// Subnormal numbers flushed to zero for the lifetime of one scope.
//
// A fade into digital silence fills the frames with subnormal floats, on which
// x86 processors take a slow microcode path; a denoiser has no use for values
// below FLT_MIN. run() therefore sets flush-to-zero and denormals-are-zero on
// entry, and the destructor puts back the host's own floating-point control
// state however run() leaves (return or exception).
//
// x86-64: the FTZ and DAZ bits of MXCSR. aarch64: the FZ bit of FPCR. Other
// processors: nothing is changed.
#pragma once

#include <cstdint>

namespace murmex {

// The thread's floating-point control word, as this processor defines it.
std::uint64_t floating_point_control();
void set_floating_point_control(std::uint64_t word);
// The bits of that word that flush subnormal inputs and results to zero.
std::uint64_t flush_to_zero_bits();

class DenormalsFlushed {
public:
    DenormalsFlushed();
    ~DenormalsFlushed();
    DenormalsFlushed(const DenormalsFlushed&) = delete;
    DenormalsFlushed& operator=(const DenormalsFlushed&) = delete;

private:
    std::uint64_t saved_;
};

}  // namespace murmex
