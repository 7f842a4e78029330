// The automatic noise model: a straight line through the noise floor of the
// frame's spectrum, level in dB against log10 of the bin index.
//
//   0.   the occupied band (occupied_band.cpp): the whole lower half unless
//        the spectrum stops short of either end;
//   1-3. anchors: the median of the first three local minima walking up
//        from bin 3, and of the first three walking down from below N/2,
//        or from the band's edges;
//   4-5. the bins of the band within 10 dB above the anchor line;
//   6.   a least-squares line through them;
//   7-8. its level at the reference bin N/100 and its slope, taken into
//        noise_scale and noise_shape with the reactivity as weight.
//
// Reads the spectrum in work_b in place, keeps no array of levels and
// allocates nothing. No NaN or infinity ever enters noise_scale or
// noise_shape: once there it would spoil every later frame until a reset.
#include "noise_model.h"

#include <algorithm>
#include <cmath>

namespace murmex {

float abscissa(std::size_t bin) {
    return static_cast<float>(std::log10(static_cast<double>(static_cast<float>(bin))));
}

// The gain law measures magnitudes against N/4 (a bin-centred sinusoid of
// amplitude A has |X| = A*N/4), so the level is 20*log10(|X|/(N/4)): dividing
// the energy by N/4 twice keeps the fitted level in the units of the
// "Noise level (dB)" control rather than 10*log10(N/4) dB above them.
float bin_level(Complex value, std::uint64_t frame_size) {
    const float quarter_frame = static_cast<float>(frame_size >> 2);
    const float energy = value.real() * value.real() + value.imag() * value.imag();
    const float scaled = (energy / quarter_frame) / quarter_frame;
    return 10.0f * static_cast<float>(std::log10(static_cast<double>(scaled)));
}

MinimumScan::MinimumScan(const ComplexBuffer& spectrum, std::uint64_t frame_size, std::ptrdiff_t first,
                         std::ptrdiff_t last, std::ptrdiff_t step)
    : spectrum_(spectrum), frame_size_(frame_size), middle_(first), last_(last), step_(step) {}

MinimumScan MinimumScan::upward(const Murmex& m) { return upward(m, whole_band(m.frame_size)); }

MinimumScan MinimumScan::upward(const Murmex& m, const OccupiedBand& band) {
    const auto n = static_cast<std::ptrdiff_t>(m.frame_size);
    const auto first_middle = std::max(static_cast<std::ptrdiff_t>(band.first) + 1, std::ptrdiff_t{3});
    return {m.work_b, m.frame_size, first_middle, 2 * n - 2, +1};
}

MinimumScan MinimumScan::downward(const Murmex& m) { return downward(m, whole_band(m.frame_size)); }

MinimumScan MinimumScan::downward(const Murmex& m, const OccupiedBand& band) {
    return {m.work_b, m.frame_size, static_cast<std::ptrdiff_t>(band.last) - 1, 2, -1};
}

NoiseCandidate MinimumScan::next_minimum() {
    while (step_ > 0 ? middle_ <= last_ : middle_ >= last_) {
        const std::ptrdiff_t b = middle_;
        middle_ += step_;
        const float before = level(b - step_);
        const float centre = level(b);
        const float after = level(b + step_);
        if (before >= centre && after >= centre) return {abscissa(static_cast<std::size_t>(b)), centre};
    }
    return {};
}

float MinimumScan::level(std::ptrdiff_t bin) const {
    return bin_level(spectrum_[static_cast<std::size_t>(bin)], frame_size_);
}

NoiseCandidate median_of_three(const NoiseCandidate& c1, const NoiseCandidate& c2, const NoiseCandidate& c3) {
    const float l1 = c1.level, l2 = c2.level, l3 = c3.level;
    if ((l1 <= l2 && l2 <= l3) || (l1 >= l2 && l2 >= l3)) return c2;
    if ((l2 <= l1 && l1 <= l3) || (l3 <= l1 && l1 <= l2)) return c1;
    return c3;
}

FloorFit fit_noise_floor(const Murmex& m) { return fit_noise_floor(m, find_occupied_band(m)); }

FloorFit fit_noise_floor(const Murmex& m, const OccupiedBand& band) {
    MinimumScan up = MinimumScan::upward(m, band);
    const NoiseCandidate u1 = up.next_minimum(), u2 = up.next_minimum(), u3 = up.next_minimum();
    MinimumScan down = MinimumScan::downward(m, band);
    const NoiseCandidate d1 = down.next_minimum(), d2 = down.next_minimum(), d3 = down.next_minimum();
    const NoiseCandidate low = median_of_three(u1, u2, u3);
    const NoiseCandidate high = median_of_three(d1, d2, d3);

    // Anchor line, flat at 0 dB unless the anchors are in order.
    float s = 0.0f, t = 0.0f;
    if (high.x > low.x) {
        s = (high.level - low.level) / (high.x - low.x);
        t = low.level - s * low.x;
    }

    FloorFit fit;
    float sxy = 0.0f, sxx = 0.0f, sx = 0.0f, sy = 0.0f;
    for (std::size_t b = band.first; b <= band.last; ++b) {
        const float x = abscissa(b);
        const float y = bin_level(m.work_b[b], m.frame_size);
        if (y <= ((s * x) + t) + 10.0f) {
            sxy += x * y;
            sxx += x * x;
            sx += x;
            sy += y;
            ++fit.qualifying;
        }
    }
    if (fit.qualifying == 0) return fit;

    if (std::isinf(sxy) || std::isinf(sy)) {
        // A qualifying bin of zero energy: a floor far below anything audible.
        fit.slope = 0.0f;
        fit.intercept = -150.0f;
    } else {
        const float n = static_cast<float>(fit.qualifying);
        const float d = sxx * n - sx * sx;
        fit.slope = (n * sxy - sy * sx) / d;
        fit.intercept = (sy * sxx - sxy * sx) / d;
    }
    // A single qualifying bin leaves D = 0, and the closed form 0/0.
    fit.valid = std::isfinite(fit.slope) && std::isfinite(fit.intercept);
    return fit;
}

float scale_for_level(float level, float floor_gain) {
    const float magnitude = static_cast<float>(std::pow(10.0, static_cast<double>(level / 20.0f)));
    const float log_floor = static_cast<float>(std::log(static_cast<double>(1.0f - floor_gain)));
    return (-magnitude) / log_floor;
}

void adopt_fit(Murmex& m, const FloorFit& fit) {
    bool adopted = false;
    if (fit.valid) {
        const float reference = abscissa(m.frame_size) - 2.0f;  // log10(N/100)
        const float level = fit.intercept + fit.slope * reference;
        const float new_scale = scale_for_level(level, m.floor_gain);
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

void Murmex::update_noise_model() { adopt_fit(*this, fit_noise_floor(*this)); }

}  // namespace murmex
