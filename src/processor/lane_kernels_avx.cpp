// The lane kernels for AVX (compiled with -mavx, run only where the processor has it).
#include "lane_forms.h"

namespace murmex {

constinit const LaneKernels kAvxKernels = lane_forms::lane_kernels_for<xsimd::avx>();

}  // namespace murmex
