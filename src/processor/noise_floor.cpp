// The noise floor's line through one frame's levels (noise_floor.h):
//
//   1-3. anchors: the median of the first three local minima walking up
//        from bin 3, and of the first three walking down from below N/2,
//        or from the band's edges, or from the middle's where an end was
//        dropped for lying below its floor;
//   4-5. the bins of the band within 10 dB above the anchor line;
//   6.   a least-squares line through them.
//
// Reads the frame's levels, measured into the level buffers (spectrum_levels.cpp);
// allocates nothing.
#include "noise_floor.h"

#include "vector_math.h"

#include <algorithm>
#include <cmath>

namespace murmex {

OccupiedBand whole_band(std::uint64_t frame_size) { return {1, static_cast<std::size_t>(frame_size / 2 - 1)}; }

std::size_t bin_count(const OccupiedBand& band) { return band.last >= band.first ? band.last - band.first + 1 : 0; }

MinimumScan::MinimumScan(const SpectrumLevels& levels, std::ptrdiff_t first, std::ptrdiff_t last, std::ptrdiff_t step)
    : levels_(levels), middle_(first), last_(last), step_(step) {}

MinimumScan MinimumScan::upward(const SpectrumLevels& levels, const OccupiedBand& band) {
    const auto n = static_cast<std::ptrdiff_t>(levels.frame_size());
    const auto first_middle = std::max(static_cast<std::ptrdiff_t>(band.low_scan_from()) + 1, std::ptrdiff_t{3});
    return {levels, first_middle, 2 * n - 2, +1};
}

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

// Sums over the band's bins within the margin above the line, in bin order
// (sums_below_line).
SumsBelowLine qualifying_sums(const SpectrumLevels& levels, const OccupiedBand& band, const Line& line) {
    const std::size_t count = bin_count(band);
    if (count == 0) return {};
    return sums_below_line(levels.x_table().subspan(band.first, count), levels.measured().subspan(band.first, count),
                           line, kQualifyingMargin);
}

// The line through the anchors, flat at 0 dB unless they are in order.
Line anchor_line(const NoiseAnchors& anchors) {
    const NoiseCandidate& low = anchors.low;
    const NoiseCandidate& high = anchors.high;
    Line line;
    if (high.x > low.x) {
        line.s = (high.level - low.level) / (high.x - low.x);
        line.t = low.level - line.s * low.x;
    }
    return line;
}

// The least-squares line from the qualifying bins' sums.
FloorFit fit_of_sums(const SumsBelowLine& sums) {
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

}  // namespace

FloorFit fit_through_anchors(const SpectrumLevels& levels, const OccupiedBand& band, const NoiseAnchors& anchors) {
    return fit_of_sums(qualifying_sums(levels, band, anchor_line(anchors)));
}

FloorFit fit_noise_floor(const SpectrumLevels& levels, const OccupiedBand& band) {
    return fit_through_anchors(levels, band, find_anchors(levels, band));
}

NestedFits fit_noise_floor_nested(const SpectrumLevels& levels, const OccupiedBand& outer, const OccupiedBand& inner) {
    const std::size_t count = bin_count(outer), inner_count = bin_count(inner);
    if (count == 0 || inner_count == 0 || inner.first < outer.first || inner.last > outer.last) {
        return {fit_noise_floor(levels, outer), fit_noise_floor(levels, inner)};
    }
    SumsBelowLine sums, inner_sums;
    sums_below_two_lines(levels.x_table().subspan(outer.first, count), levels.measured().subspan(outer.first, count),
                         anchor_line(find_anchors(levels, outer)), inner.first - outer.first, inner_count,
                         anchor_line(find_anchors(levels, inner)), kQualifyingMargin, sums, inner_sums);
    return {fit_of_sums(sums), fit_of_sums(inner_sums)};
}

}  // namespace murmex
