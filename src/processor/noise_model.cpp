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

#include "vector_math.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace murmex {

MinimumScan::MinimumScan(const SpectrumLevels& levels, std::ptrdiff_t first, std::ptrdiff_t last, std::ptrdiff_t step)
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

// Within bins 1..N/2-1 the triples of neighbouring bins are looked up in
// the levels' minima (marked by measure_levels with the same comparisons);
// elsewhere, and for other steps, the scan walks. Its position lives in a
// register while it walks, and each level is read once: a triple's centre
// and after are the next triple's before and centre.
NoiseCandidate MinimumScan::next_minimum() {
    const auto marked_last = static_cast<std::ptrdiff_t>(levels_.measured().size()) - 2;
    if (step_ == 1 && middle_ >= 1 && middle_ <= last_ && middle_ <= marked_last) {
        const std::ptrdiff_t to = std::min(last_, marked_last);
        const auto b = static_cast<std::ptrdiff_t>(
            levels_.level_minimum_upward(static_cast<std::size_t>(middle_), static_cast<std::size_t>(to)));
        if (b != 0) {
            middle_ = b + 1;
            return {levels_.x(static_cast<std::size_t>(b)), level(b)};
        }
        middle_ = to + 1;
    } else if (step_ == -1 && middle_ >= last_ && last_ >= 1 && middle_ <= marked_last) {
        const auto b = static_cast<std::ptrdiff_t>(
            levels_.level_minimum_downward(static_cast<std::size_t>(middle_), static_cast<std::size_t>(last_)));
        middle_ = b != 0 ? b - 1 : last_ - 1;
        if (b != 0) return {levels_.x(static_cast<std::size_t>(b)), level(b)};
        return {};
    }
    std::ptrdiff_t b = middle_;
    const std::ptrdiff_t step = step_;
    if (step > 0 ? b > last_ : b < last_) return {};
    float before = level(b - step);
    float centre = level(b);
    for (; step > 0 ? b <= last_ : b >= last_; b += step) {
        const float after = level(b + step);
        if (before >= centre && after >= centre) {
            middle_ = b + step;
            return {levels_.x(static_cast<std::size_t>(b)), centre};
        }
        before = centre;
        centre = after;
    }
    middle_ = b;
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

// Sums over the band's bins within the margin above the line s x + t, in
// bin order (sums_below_line).
SumsBelowLine qualifying_sums(const SpectrumLevels& levels, const OccupiedBand& band, float s, float t) {
    if (band.last < band.first) return {};
    const std::size_t count = band.last + 1 - band.first;
    return sums_below_line(levels.x_table().subspan(band.first, count), levels.measured().subspan(band.first, count), s,
                           t, kQualifyingMargin);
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

    const SumsBelowLine sums = qualifying_sums(levels, band, s, t);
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

namespace {

// ln(1 - floor_gain), in double and rounded to float.
float log_of_floor_complement(float floor_gain) {
    return static_cast<float>(std::log(static_cast<double>(1.0f - floor_gain)));
}

float scale_for_level_at(float level, float log_floor) {
    const float magnitude = static_cast<float>(std::pow(10.0, static_cast<double>(level / 20.0f)));
    return (-magnitude) / log_floor;
}

// log_of_floor_complement(m.floor_gain), recomputed only when floor_gain
// differs (by bits) from the one it was taken for: the gain follows its
// control, so this is once per setting rather than once per frame.
float floor_complement_log(Murmex& m) {
    const auto gain_bits = std::bit_cast<std::uint32_t>(m.floor_gain);
    if (m.floor_log_gain != gain_bits) {
        m.floor_log = log_of_floor_complement(m.floor_gain);
        m.floor_log_gain = gain_bits;
    }
    return m.floor_log;
}

}  // namespace

float scale_for_level(float level, float floor_gain) {
    return scale_for_level_at(level, log_of_floor_complement(floor_gain));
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
    const SpectrumLevels levels = measure_levels(*this);           // 0. levels of this frame
    const OccupiedBand band = find_occupied_band(levels);          // 0. the occupied band
    const NoiseAnchors anchors = find_anchors(levels, band);       // 1-3.
    adopt_fit(*this, fit_through_anchors(levels, band, anchors));  // 4-6, then 7-8
}

}  // namespace murmex
