// The automatic noise model: a straight line through the noise floor of the
// frame's spectrum, level in dB against log10 of the bin index.
//
//   0.   the levels of bins 0..N/2 (spectrum_levels.cpp), then
//        the occupied band (occupied_band.cpp): the whole lower half unless
//        the spectrum stops short of either end, or an end lies far below
//        the floor of the band's middle;
//   1-3. anchors: the median of the first three local minima walking up
//        from bin 3, and of the first three walking down from below N/2,
//        or from the band's edges, or from the middle's where an end was
//        dropped for lying below its floor;
//   4-5. the bins of the band within 10 dB above the anchor line;
//   6.   a least-squares line through them;
//   7-8. its level at the reference bin N/100 and its slope, taken into
//        noise_scale and noise_shape with the reactivity as weight.
//
// Reads the spectrum in work_b in place and the frame's levels, measured
// first into bin_levels (spectrum_levels.cpp); allocates nothing. No NaN or
// infinity ever enters noise_scale or noise_shape: once there it would spoil
// every later frame until a reset.
#include "noise_model.h"

#include <algorithm>
#include <bit>
#include <cmath>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace murmex {

MinimumScan::MinimumScan(const SpectrumLevels& levels, std::ptrdiff_t first, std::ptrdiff_t last,
                         std::ptrdiff_t step)
    : levels_(levels), middle_(first), last_(last), step_(step) {}

MinimumScan MinimumScan::upward(Murmex& m) { return upward(measure_levels(m), whole_band(m.frame_size)); }

MinimumScan MinimumScan::upward(const SpectrumLevels& levels, const OccupiedBand& band) {
    const auto n = static_cast<std::ptrdiff_t>(levels.frame_size());
    const auto first_middle = std::max(static_cast<std::ptrdiff_t>(band.low_scan_from()) + 1, std::ptrdiff_t{3});
    return {levels, first_middle, 2 * n - 2, +1};
}

MinimumScan MinimumScan::downward(Murmex& m) { return downward(measure_levels(m), whole_band(m.frame_size)); }

MinimumScan MinimumScan::downward(const SpectrumLevels& levels, const OccupiedBand& band) {
    return {levels, static_cast<std::ptrdiff_t>(band.high_scan_from()) - 1, 2, -1};
}

NoiseCandidate MinimumScan::next_minimum() {
    while (step_ > 0 ? middle_ <= last_ : middle_ >= last_) {
        const std::ptrdiff_t b = middle_;
        middle_ += step_;
        const float before = level(b - step_);
        const float centre = level(b);
        const float after = level(b + step_);
        if (before >= centre && after >= centre) return {levels_.x(static_cast<std::size_t>(b)), centre};
    }
    return {};
}

NoiseCandidate median_of_three(const NoiseCandidate& c1, const NoiseCandidate& c2, const NoiseCandidate& c3) {
    const int choice = median_choice(c1.level, c2.level, c3.level);
    return choice == 1 ? c2 : (choice == 0 ? c1 : c3);
}

NoiseAnchors find_anchors(const SpectrumLevels& levels, const OccupiedBand& band) {
    MinimumScan up = MinimumScan::upward(levels, band);
    const NoiseCandidate u1 = up.next_minimum(), u2 = up.next_minimum(), u3 = up.next_minimum();
    MinimumScan down = MinimumScan::downward(levels, band);
    const NoiseCandidate d1 = down.next_minimum(), d2 = down.next_minimum(), d3 = down.next_minimum();
    return {median_of_three(u1, u2, u3), median_of_three(d1, d2, d3)};
}

namespace {

// A bin qualifies up to this many dB above the anchor line.
constexpr float kQualifyingMargin = 10.0f;

// Sums over the qualifying bins, in bin order.
struct FloorSums {
    float sxy = 0.0f, sxx = 0.0f, sx = 0.0f, sy = 0.0f;
    std::int32_t count = 0;
};

// Every bin adds its terms, masked to +0 where it does not qualify. Adding
// +0 changes no float but -0 (+0 + -0 = +0), and these sums start at +0 and
// can never become -0 (a sum is -0 only when both terms are), so the masked
// sums are the sums over the qualifying bins alone, in the same order, and
// the selection needs no branch. NaN terms stay out: a NaN level fails the
// comparison.
//
// With SSE2 the terms of four bins are formed side by side and then added
// one bin after the other, so the order of the additions stays the bins'.
#if defined(__SSE2__)
// The count of set bits of a four-lane mask. A table, as std::popcount
// without the POPCNT instruction (not in the x86-64 baseline) is a libgcc call.
constexpr std::int32_t kQualifyingInFour[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
#endif

FloorSums qualifying_sums(const SpectrumLevels& levels, const OccupiedBand& band, float s, float t) {
    FloorSums sums;
    const std::span<const float> level = levels.measured();
    std::size_t b = band.first;
#if defined(__SSE2__)
    const __m128 slope = _mm_set1_ps(s), intercept = _mm_set1_ps(t), margin = _mm_set1_ps(kQualifyingMargin);
    for (; b + 4 <= band.last + 1; b += 4) {
        const __m128 x = _mm_loadu_ps(&levels.x_table()[b]);
        const __m128 y = _mm_loadu_ps(&level[b]);
        const __m128 qualifies = _mm_cmple_ps(y, _mm_add_ps(_mm_add_ps(_mm_mul_ps(slope, x), intercept), margin));
        alignas(16) float xy[4], xx[4], xs[4], ys[4];
        _mm_store_ps(xy, _mm_and_ps(qualifies, _mm_mul_ps(x, y)));
        _mm_store_ps(xx, _mm_and_ps(qualifies, _mm_mul_ps(x, x)));
        _mm_store_ps(xs, _mm_and_ps(qualifies, x));
        _mm_store_ps(ys, _mm_and_ps(qualifies, y));
        for (int lane = 0; lane < 4; ++lane) {
            sums.sxy += xy[lane];
            sums.sxx += xx[lane];
            sums.sx += xs[lane];
            sums.sy += ys[lane];
        }
        sums.count += kQualifyingInFour[_mm_movemask_ps(qualifies)];
    }
#endif
    for (; b <= band.last; ++b) {
        const float x = levels.x(b);
        const float y = level[b];
        const bool qualifies = y <= ((s * x) + t) + kQualifyingMargin;
        const float xy = x * y, xx = x * x;
        sums.sxy += qualifies ? xy : 0.0f;
        sums.sxx += qualifies ? xx : 0.0f;
        sums.sx += qualifies ? x : 0.0f;
        sums.sy += qualifies ? y : 0.0f;
        sums.count += qualifies ? 1 : 0;
    }
    return sums;
}

}  // namespace

FloorFit fit_through_anchors(const SpectrumLevels& levels, const OccupiedBand& band, const NoiseAnchors& anchors) {
    const NoiseCandidate& low = anchors.low;
    const NoiseCandidate& high = anchors.high;
    // Anchor line, flat at 0 dB unless the anchors are in order.
    float s = 0.0f, t = 0.0f;
    if (high.x > low.x) {
        s = (high.level - low.level) / (high.x - low.x);
        t = low.level - s * low.x;
    }

    const FloorSums sums = qualifying_sums(levels, band, s, t);
    FloorFit fit;
    fit.qualifying = sums.count;
    if (fit.qualifying == 0) return fit;

    if (std::isinf(sums.sxy) || std::isinf(sums.sy)) {
        // A qualifying bin of zero energy: a floor far below anything audible.
        fit.slope = 0.0f;
        fit.intercept = -150.0f;
    } else {
        const float n = static_cast<float>(fit.qualifying);
        const float d = sums.sxx * n - sums.sx * sums.sx;
        fit.slope = (n * sums.sxy - sums.sy * sums.sx) / d;
        fit.intercept = (sums.sy * sums.sxx - sums.sxy * sums.sx) / d;
    }
    // A single qualifying bin leaves D = 0, and the closed form 0/0.
    fit.valid = std::isfinite(fit.slope) && std::isfinite(fit.intercept);
    return fit;
}

FloorFit fit_noise_floor(const SpectrumLevels& levels, const OccupiedBand& band) {
    return fit_through_anchors(levels, band, find_anchors(levels, band));
}

FloorFit fit_noise_floor(Murmex& m, const OccupiedBand& band) { return fit_noise_floor(measure_levels(m), band); }

FloorFit fit_noise_floor(Murmex& m) {
    const SpectrumLevels levels = measure_levels(m);
    return fit_noise_floor(levels, find_occupied_band(levels));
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

void Murmex::update_noise_model() {
    const SpectrumLevels levels = measure_levels(*this);  // 0. levels of this frame
    const FrameBand frame = remembered_band(*this, levels);  // 0. the occupied band
    // A signal fills this frame's band, and the chain has taken away the
    // clean floor below it: the frame holds no floor to fit, and the model
    // keeps what the quiet frames made it.
    if (frame.floor_hidden && model_ready && std::isfinite(noise_scale) && std::isfinite(noise_shape)) return;
    const NoiseAnchors anchors = find_anchors(levels, frame.band);  // 1-3.
    adopt_fit(*this, fit_through_anchors(levels, frame.band, anchors));  // 4-6, then 7-8
}

}  // namespace murmex
