// The automatic noise model: a straight line through the noise floor of the
// frame's spectrum, level in dB against log10 of the bin index.
//
//   0.   the levels of bins 0..N/2 (spectrum_levels.cpp), then
//        the occupied band (occupied_band.cpp): the whole lower half unless
//        the spectrum stops short of either end, or an end lies far below
//        the floor of the band's middle;
//   1-6. the floor's line inside the band (noise_floor.cpp);
//   7-8. its level at the reference bin N/100 and its slope, taken into
//        noise_scale and noise_shape with the reactivity as weight.
//
// Reads the spectrum in work_b in place; allocates nothing. No NaN or
// infinity ever enters noise_scale or noise_shape: once there it would spoil
// every later frame until a reset.
#include "noise_model.h"

#include "occupied_band.h"
#include "spectrum_levels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace murmex {

float floor_complement_log(Murmex& m) {
    const auto gain_bits = std::bit_cast<std::uint32_t>(m.floor_gain);
    if (m.floor_log_gain != gain_bits) {
        m.floor_log = log_of_floor_complement(m.floor_gain);
        m.floor_log_gain = gain_bits;
    }
    return m.floor_log;
}

void adopt_fit(Murmex& m, const FloorFit& fit) {
    bool adopted = false;
    if (fit.valid) {
        const float reference = abscissa(m.frame_size) - 2.0f;  // log10(N/100)
        const float level = fit.intercept + fit.slope * reference;
        const float new_scale = scale_for_level_at(level, floor_complement_log(m));
        // A manual value (an infinite level or reduction) may have left the
        // model non-finite; every blend from there would be refused, so the
        // estimate starts the model afresh, as the first one after a reset.
        const bool afresh = !m.model_ready || !std::isfinite(m.noise_scale) || !std::isfinite(m.noise_shape);
        if (afresh) {
            adopted = std::isfinite(new_scale);
            if (adopted) {
                m.noise_scale = new_scale;
                m.noise_shape = -fit.slope;
                m.model_ready = true;
            }
        } else {
            // Within [0, 1] (NaN counts as 0) the blend stays a weighted mean
            // of two positive scales; outside it could turn negative or diverge.
            const float r = m.reactivity >= 0.0f ? std::min(m.reactivity, 1.0f) : 0.0f;
            const float keep = 1.0f - r;
            const float scale = m.noise_scale * keep + new_scale * r;
            const float shape = keep * m.noise_shape - r * fit.slope;
            adopted = std::isfinite(scale) && std::isfinite(shape);
            if (adopted) {
                m.noise_scale = scale;
                m.noise_shape = shape;
            }
        }
    }
    if (!adopted && !m.model_ready) {
        m.noise_scale = 1.0f;
        // The gain law would turn a non-finite shape into NaN gains.
        if (!std::isfinite(m.noise_shape)) m.noise_shape = 0.0f;
    }
}

void Murmex::update_noise_model() {
    const SpectrumLevels levels = measure_levels(*this);                                      // 0. levels of this frame
    const FrameBand frame = remembered_band(band_memory, levels, hop_for(frame_size, fast));  // 0. the occupied band
    // A signal fills this frame's band, and the chain has left no clean
    // floor beside it: the frame holds no floor to fit, and the model keeps
    // what the quiet frames made it.
    if (frame.floor_hidden && model_ready && std::isfinite(noise_scale) && std::isfinite(noise_shape)) return;
    adopt_fit(*this, frame.fit ? *frame.fit : fit_noise_floor(levels, frame.band));  // 1-6, then 7-8
}

}  // namespace murmex
