// The gain law, in the one place the filter and the noise model both take it
// from: the gain of a bin of magnitude |X| under noise scale m is
//
//   G = 1 - e^u,  u = ((-|X|) / m) / (N/4),
//
// its floor is the gain at the noise level (from the reduction in dB), and
// its inverse is the scale that puts a component of a given level on that
// floor. Bin 0 follows the law at the model's own scale unless the model
// rises with frequency. All in float, the transcendental functions widened
// to double and rounded back.
#pragma once

#include <cmath>

namespace murmex {

// The law's exponent u of G = 1 - e^u. A zero scale (0 dB reduction) passes
// everything, silent bins too: -infinity gives G = 1 exactly.
inline float gain_exponent(float magnitude, float scale, float quarter_frame) {
    if (magnitude == 0.0f && scale == 0.0f) return -INFINITY;
    return ((-magnitude) / scale) / quarter_frame;
}

// Bin 0's exponent: a rising model (noise_shape > 0) would need an infinite
// scale at DC, so bin 0 is shut there (u = 0, G = 0); otherwise the law at
// the model's scale, DC's slope factor being 1.
inline float dc_gain_exponent(float magnitude, float noise_scale, float noise_shape, float quarter_frame) {
    return noise_shape > 0.0f ? 0.0f : gain_exponent(magnitude, noise_scale, quarter_frame);
}

// The floor of the law for a "Reduction amount (dB)" value: 10^(-reduction/20).
// A law never exceeds 1, so a negative (or NaN) reduction can at best remove
// nothing; taking it as 0 dB keeps the floor at 1 instead of above it, where
// ln(1 - floor) would turn the noise scale into NaN.
inline float floor_gain_for(float reduction_db) {
    if (!(reduction_db >= 0.0f)) reduction_db = 0.0f;
    return static_cast<float>(std::pow(10.0, static_cast<double>(reduction_db / -20.0f)));
}

// ln(1 - floor_gain), in double and rounded to float: what the inverse
// divides by.
inline float log_of_floor_complement(float floor_gain) {
    return static_cast<float>(std::log(static_cast<double>(1.0f - floor_gain)));
}

// The inverse at the floor: the scale m under which a component of `level`
// dB (magnitude 10^(level/20)) has (-|X|) / m = ln(1 - floor), given
// log_floor = log_of_floor_complement(floor).
inline float scale_for_level_at(float level, float log_floor) {
    const float magnitude = static_cast<float>(std::pow(10.0, static_cast<double>(level / 20.0f)));
    return (-magnitude) / log_floor;
}

// The same from the floor itself.
inline float scale_for_level(float level, float floor_gain) {
    return scale_for_level_at(level, log_of_floor_complement(floor_gain));
}

}  // namespace murmex
