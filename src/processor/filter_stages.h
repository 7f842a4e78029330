// The stages of Murmex::filter_frame, in the order it runs them. Each works
// on the record's own buffers; the comments say what each leaves where.
#pragma once

#include "murmex.h"

#include <cstddef>

namespace murmex {

// Raised-cosine taper of the impulse response: 1 at tap 0, 0 at tap L/2.
float taper(std::size_t k, std::size_t length);

// Windowed frame into work_a[0..N), its spectrum X into work_b[0..N).
void analyse_frame(Murmex& m);
// Gains G[0..N/2] from X and the noise model, into the real parts of work_b.
void compute_gains(Murmex& m);
// Gains smoothed over +-N/L bins, into work_a[0..N) as a real even spectrum.
void smooth_gains(Murmex& m);
// Impulse response of the smoothed gains, tapered to the filter length, into
// work_b[0..2N) in circular order.
void design_impulse_response(Murmex& m);
// The response of those taps on the 2N grid into filter_response, and the
// unwindowed frame convolved with them: 2N times the result in Re work_a[0..N).
void apply_filter(Murmex& m);

}  // namespace murmex
