// The lane kernels for AVX-512 F (compiled with -mavx512f, run only where the processor has it).
#include "lane_forms.h"

namespace murmex {

constinit const LaneKernels kAvx512Kernels = lane_forms::lane_kernels_for<xsimd::avx512f>();

}  // namespace murmex
