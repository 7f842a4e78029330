// The automatic noise model: a straight line through the noise floor of the
// frame's spectrum, level in dB against log10 of the bin index.
//
//   1. anchors: the median of the first three local minima walking up from
//      bin 3, and of the first three walking down from just below N/2;
//   2. the bins of the lower half within 10 dB above the anchor line;
//   3. a least-squares line through them, turned into noise_scale (its level
//      at the reference bin N/100) and noise_shape (its negated slope),
//      blended into the state with the reactivity as weight.
//
// Reads the spectrum in work_b in place, keeps no array of levels and
// allocates nothing. A NaN never enters noise_scale or noise_shape.
#include "murmex.h"
#include "noise_model.h"

#include <algorithm>
#include <cmath>

namespace murmex {

namespace {

using Candidate = NoiseCandidate;

// Level in the units of the "Noise level (dB)" control, 20*log10(|X|/(N/4)):
// the amplitude of a bin-centred sinusoid of that magnitude. Both divisions
// by N/4 keep the fitted level directly comparable with that control.
float bin_level(Complex value, float quarter_frame) {
    const float energy = value.real() * value.real() + value.imag() * value.imag();
    const float scaled = (energy / quarter_frame) / quarter_frame;
    return 10.0f * static_cast<float>(std::log10(static_cast<double>(scaled)));
}

float bin_abscissa(std::size_t bin) {
    return static_cast<float>(std::log10(static_cast<double>(static_cast<float>(bin))));
}

// Walks triples of neighbouring bins (middle - step, middle, middle + step)
// from `first` to `last` inclusive; each search consumes the triple it stops at.
class MinimumScan {
public:
    MinimumScan(const ComplexBuffer& spectrum, float quarter_frame, std::ptrdiff_t first, std::ptrdiff_t last,
                std::ptrdiff_t step)
        : spectrum_(spectrum), quarter_frame_(quarter_frame), middle_(first), last_(last), step_(step) {}

    // The next local minimum, or (0, 0) once the scan has run out. Equality
    // passes and any NaN fails, as IEEE comparisons do.
    Candidate next_minimum() {
        while (step_ > 0 ? middle_ <= last_ : middle_ >= last_) {
            const std::ptrdiff_t b = middle_;
            middle_ += step_;
            const float before = level(b - step_);
            const float centre = level(b);
            const float after = level(b + step_);
            if (before >= centre && after >= centre) return {bin_abscissa(static_cast<std::size_t>(b)), centre};
        }
        return {};
    }

private:
    float level(std::ptrdiff_t bin) const {
        return bin_level(spectrum_[static_cast<std::size_t>(bin)], quarter_frame_);
    }

    const ComplexBuffer& spectrum_;
    float quarter_frame_;
    std::ptrdiff_t middle_;
    std::ptrdiff_t last_;
    std::ptrdiff_t step_;
};

}  // namespace

Candidate median_of_three(const Candidate& c1, const Candidate& c2, const Candidate& c3) {
    const float l1 = c1.level, l2 = c2.level, l3 = c3.level;
    if ((l1 <= l2 && l2 <= l3) || (l1 >= l2 && l2 >= l3)) return c2;
    if ((l2 <= l1 && l1 <= l3) || (l3 <= l1 && l1 <= l2)) return c1;
    return c3;
}

void Murmex::update_noise_model() {
    const std::size_t n = frame_size;
    const std::size_t half = n / 2;
    const float quarter_frame = static_cast<float>(n >> 2);
    const auto signed_n = static_cast<std::ptrdiff_t>(n);
    const auto signed_half = static_cast<std::ptrdiff_t>(half);

    // 1-3. Anchors. The upward scan is not bounded at N/2: a spectrum without
    // three minima below it sends the scan on to the end of work_b.
    MinimumScan up(work_b, quarter_frame, 3, 2 * signed_n - 2, +1);
    MinimumScan down(work_b, quarter_frame, signed_half - 2, 2, -1);
    const Candidate u1 = up.next_minimum(), u2 = up.next_minimum(), u3 = up.next_minimum();
    const Candidate d1 = down.next_minimum(), d2 = down.next_minimum(), d3 = down.next_minimum();
    const Candidate low = median_of_three(u1, u2, u3);
    const Candidate high = median_of_three(d1, d2, d3);

    // 4. Anchor line; flat at 0 dB unless the anchors are in order.
    float slope = 0.0f, intercept = 0.0f;
    if (high.x > low.x) {
        slope = (high.level - low.level) / (high.x - low.x);
        intercept = low.level - slope * low.x;
    }

    // 5. Bins of the lower half no more than 10 dB above the line.
    float sxy = 0.0f, sxx = 0.0f, sx = 0.0f, sy = 0.0f;
    std::int32_t count = 0;
    for (std::size_t b = 1; b < half; ++b) {
        const float x = bin_abscissa(b);
        const float y = bin_level(work_b[b], quarter_frame);
        if (y <= ((slope * x) + intercept) + 10.0f) {
            sxy += x * y;
            sxx += x * x;
            sx += x;
            sy += y;
            ++count;
        }
    }

    // 6-7. Least-squares line, and what it means for the gain law.
    bool estimated = false;
    float new_scale = 0.0f, fitted_slope = 0.0f;
    if (count > 0) {
        float a = 0.0f, k = -150.0f;  // a zero-energy bin makes Sy infinite
        if (!std::isinf(sxy) && !std::isinf(sy)) {
            const float nf = static_cast<float>(count);
            const float d = sxx * nf - sx * sx;
            a = (nf * sxy - sy * sx) / d;
            k = (sy * sxx - sxy * sx) / d;
        }
        // A single qualifying bin leaves D = 0 and the closed form NaN.
        if (std::isfinite(a) && std::isfinite(k)) {
            const float reference = static_cast<float>(std::log10(static_cast<double>(static_cast<float>(n))));
            const float y = k + a * (reference - 2.0f);
            const float magnitude = static_cast<float>(std::pow(10.0, static_cast<double>(y / 20.0f)));
            const float log_floor = static_cast<float>(std::log(static_cast<double>(1.0f - floor_gain)));
            new_scale = (-magnitude) / log_floor;
            fitted_slope = a;
            estimated = std::isfinite(new_scale);
        }
    }

    // 8. The first estimate after a reset replaces the model; later ones are
    // blended. The weight is kept within [0, 1] (NaN counts as 0) so the blend
    // is always a mean of two positive scales.
    if (estimated && !model_ready) {
        noise_scale = new_scale;
        noise_shape = -fitted_slope;
        model_ready = true;
    } else if (estimated) {
        const float r = reactivity >= 0.0f ? std::min(reactivity, 1.0f) : 0.0f;
        const float keep = 1.0f - r;
        const float scale = noise_scale * keep + new_scale * r;
        const float shape = keep * noise_shape - r * fitted_slope;
        if (std::isfinite(scale) && std::isfinite(shape)) {
            noise_scale = scale;
            noise_shape = shape;
        }
    } else if (!model_ready) {
        noise_scale = 1.0f;
    }
}

}  // namespace murmex
