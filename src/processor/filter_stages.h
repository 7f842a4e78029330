// The stages of Murmex::filter_frame, in the order it runs them. Each works
// on the record's own buffers; the comments say what each leaves where.
// "Reals" of a work buffer are its storage seen as floats (interleaved()).
#pragma once

#include "murmex.h"

#include <cstddef>
#include <span>

namespace murmex {

// Raised-cosine taper of the impulse response: 1 at tap 0, 0 at tap L/2.
float taper(std::size_t k, std::size_t length);

// The zero-padded frame's 2N-point spectrum into frame_spectrum, and from
// it the windowed frame's spectrum X, bins 0..N/2, into work_b[0..N/2] by
// the window's three-tap kernel. Bins N/2+1..N-1 are their conjugates and
// are not written; work_b[N/2+1..N) holds whatever it held.
void analyse_frame(Murmex& m);
// (N / (100 k))^(noise_shape / 20) for k = 1..N/2 into slope_factors,
// unless they are already those of this noise_shape.
void refresh_slope_factors(Murmex& m);
// Gains G[0..N/2] from X and the noise model, into the real parts of work_b.
void compute_gains(Murmex& m);
// The same from the per-bin noise estimate (noise_spectrum.h) and an
// adaptive gain, when the "Adaptive gains" control is on.
void compute_adaptive_gains(Murmex& m);
// Gains smoothed over +-N/L bins, into work_a[0..N/2] (the non-redundant half
// of a real even spectrum).
void smooth_gains(Murmex& m);
// Impulse response of the smoothed gains, tapered to the filter length, into
// the 2N reals of work_b[0..N) in circular order.
void design_impulse_response(Murmex& m);
// The response of those taps on the 2N grid into filter_response, and the
// unwindowed frame (its spectrum from analyse_frame) convolved with them: 2N times the result in
// filtered_frame(). work_b[N..2N) keeps the upper half of the filtered
// spectrum for the next frame's noise model.
void apply_filter(Murmex& m);

// 2N times the filtered frame, N samples: the reals of work_a[0..N/2).
std::span<const float> filtered_frame(const Murmex& m);

}  // namespace murmex
