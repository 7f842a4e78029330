// The lane kernels for SSE2, in every x86-64 processor.
#include "lane_forms.h"

namespace murmex {

constinit const LaneKernels kSse2Kernels = lane_forms::lane_kernels_for<xsimd::sse2>();

}  // namespace murmex
