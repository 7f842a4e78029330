// The lane kernels for NEON (AdvSIMD), in every aarch64 processor.
#include "lane_forms.h"

namespace murmex {

constinit const LaneKernels kNeonKernels = lane_forms::lane_kernels_for<xsimd::neon64>();

}  // namespace murmex
