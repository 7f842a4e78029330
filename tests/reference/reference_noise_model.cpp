// The automatic noise model computed the straightforward way, kept as the
// standard that the fast one is held to: every level and abscissa evaluated
// with log10 where a scan, the band detection or the fit reads it, the
// qualification a branch, exactly as the model was first written (scans,
// median, occupied band, fit). The record types and the adoption of a fit
// (which has no fast form) are the processor's own; everything else that
// computes is copied here and frozen.
#include "reference_noise_model.h"

#include "band_rules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace murmex::reference {

float abscissa(std::size_t bin) { return static_cast<float>(std::log10(static_cast<double>(static_cast<float>(bin)))); }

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

ReferenceScan::ReferenceScan(const ComplexBuffer& spectrum, std::uint64_t frame_size, std::ptrdiff_t first,
                             std::ptrdiff_t last, std::ptrdiff_t step)
    : spectrum_(spectrum), frame_size_(frame_size), middle_(first), last_(last), step_(step) {}

ReferenceScan ReferenceScan::upward(const Murmex& m) { return upward(m, reference::whole_band(m.frame_size)); }

ReferenceScan ReferenceScan::upward(const Murmex& m, const OccupiedBand& band) {
    const auto n = static_cast<std::ptrdiff_t>(m.frame_size);
    const auto first_middle = std::max(static_cast<std::ptrdiff_t>(band.low_scan_from()) + 1, std::ptrdiff_t{3});
    return {m.work_b, m.frame_size, first_middle, 2 * n - 2, +1};
}

ReferenceScan ReferenceScan::downward(const Murmex& m) { return downward(m, reference::whole_band(m.frame_size)); }

ReferenceScan ReferenceScan::downward(const Murmex& m, const OccupiedBand& band) {
    return {m.work_b, m.frame_size, static_cast<std::ptrdiff_t>(band.high_scan_from()) - 1, 2, -1};
}

NoiseCandidate ReferenceScan::next_minimum() {
    while (step_ > 0 ? middle_ <= last_ : middle_ >= last_) {
        const std::ptrdiff_t b = middle_;
        middle_ += step_;
        const float before = level(b - step_);
        const float centre = level(b);
        const float after = level(b + step_);
        if (before >= centre && after >= centre) return {reference::abscissa(static_cast<std::size_t>(b)), centre};
    }
    return {};
}

float ReferenceScan::level(std::ptrdiff_t bin) const {
    return reference::bin_level(spectrum_[static_cast<std::size_t>(bin)], frame_size_);
}

NoiseCandidate median_of_three(const NoiseCandidate& c1, const NoiseCandidate& c2, const NoiseCandidate& c3) {
    const float l1 = c1.level, l2 = c2.level, l3 = c3.level;
    if ((l1 <= l2 && l2 <= l3) || (l1 >= l2 && l2 >= l3)) return c2;
    if ((l2 <= l1 && l1 <= l3) || (l3 <= l1 && l1 <= l2)) return c1;
    return c3;
}

Anchors anchors(const Murmex& m, const OccupiedBand& band) {
    ReferenceScan up = ReferenceScan::upward(m, band);
    const NoiseCandidate u1 = up.next_minimum(), u2 = up.next_minimum(), u3 = up.next_minimum();
    ReferenceScan down = ReferenceScan::downward(m, band);
    const NoiseCandidate d1 = down.next_minimum(), d2 = down.next_minimum(), d3 = down.next_minimum();
    return {reference::median_of_three(u1, u2, u3), reference::median_of_three(d1, d2, d3)};
}

FloorFit fit_noise_floor(const Murmex& m) { return reference::fit_noise_floor(m, reference::find_occupied_band(m)); }

FloorFit fit_noise_floor(const Murmex& m, const OccupiedBand& band) {
    ReferenceScan up = ReferenceScan::upward(m, band);
    const NoiseCandidate u1 = up.next_minimum(), u2 = up.next_minimum(), u3 = up.next_minimum();
    ReferenceScan down = ReferenceScan::downward(m, band);
    const NoiseCandidate d1 = down.next_minimum(), d2 = down.next_minimum(), d3 = down.next_minimum();
    const NoiseCandidate low = reference::median_of_three(u1, u2, u3);
    const NoiseCandidate high = reference::median_of_three(d1, d2, d3);

    // Anchor line, flat at 0 dB unless the anchors are in order.
    float s = 0.0f, t = 0.0f;
    if (high.x > low.x) {
        s = (high.level - low.level) / (high.x - low.x);
        t = low.level - s * low.x;
    }

    FloorFit fit;
    float sxy = 0.0f, sxx = 0.0f, sx = 0.0f, sy = 0.0f;
    for (std::size_t b = band.first; b <= band.last; ++b) {
        const float x = reference::abscissa(b);
        const float y = reference::bin_level(m.work_b[b], m.frame_size);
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

// Steps 7 and 8 have no fast form of their own: the processor's adopt_fit
// takes the frozen fit, unless the band leaves no floor to fit.
void update_noise_model(Murmex& m) {
    const FrameBand frame = reference::remembered_band(m);
    if (frame.floor_hidden && m.model_ready && std::isfinite(m.noise_scale) && std::isfinite(m.noise_shape)) return;
    murmex::adopt_fit(m, reference::fit_noise_floor(m, frame.band));
}

// The occupied band: the steep edges as first written, then the ends trimmed
// where they lie far below the floor of the middle.

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

using namespace band_rules;

float power(Complex value) { return value.real() * value.real() + value.imag() * value.imag(); }

void raise_to(float& largest, float value) {
    if (value > largest) largest = value;
}

float largest_level(const Murmex& m, std::size_t first, std::size_t last) {
    float largest = -kInfinity;
    for (std::size_t b = first; b <= last; ++b) raise_to(largest, reference::bin_level(m.work_b[b], m.frame_size));
    return largest;
}

// Walks the triples (b - step, b, b + step) for b from `first` to `last`
// and, from the third local minimum of powers on, yields the median (by the
// model's own median rule) of each three successive minima.
class MinimumMedians {
public:
    MinimumMedians(const ComplexBuffer& spectrum, std::ptrdiff_t first, std::ptrdiff_t last, std::ptrdiff_t step)
        : spectrum_(spectrum), middle_(first), last_(last), step_(step) {}

    // The bin of the next median, or 0 once the walk has run out.
    std::size_t next() {
        while (step_ > 0 ? middle_ <= last_ : middle_ >= last_) {
            const std::ptrdiff_t b = middle_;
            middle_ += step_;
            const float centre = power_at(b);
            if (!(power_at(b - step_) >= centre && power_at(b + step_) >= centre)) continue;
            older_ = old_;
            old_ = recent_;
            recent_ = {static_cast<float>(b), centre};
            if (++found_ >= 3) return static_cast<std::size_t>(reference::median_of_three(older_, old_, recent_).x);
        }
        return 0;
    }

private:
    float power_at(std::ptrdiff_t bin) const { return power(spectrum_[static_cast<std::size_t>(bin)]); }

    const ComplexBuffer& spectrum_;
    std::ptrdiff_t middle_;
    std::ptrdiff_t last_;
    std::ptrdiff_t step_;
    // The last three minima, as (bin, power); the bin is exact in a float.
    NoiseCandidate older_, old_, recent_;
    std::size_t found_ = 0;
};

// Level with the steepest genuine fall toward high bins taken out.
float top_measure(float level, std::size_t bin) { return level + kSteepestFallUp * reference::abscissa(bin); }
// Level with the steepest genuine fall toward low bins taken out.
float bottom_measure(float level, std::size_t bin) { return level - kSteepestFallDown * reference::abscissa(bin); }

MinimumMedians walk_down(const Murmex& m) {
    const auto half = static_cast<std::ptrdiff_t>(m.frame_size / 2);
    return {m.work_b, half - 2, 2, -1};
}

MinimumMedians walk_up(const Murmex& m) {
    const auto half = static_cast<std::ptrdiff_t>(m.frame_size / 2);
    return {m.work_b, 2, half / static_cast<std::ptrdiff_t>(kBottomSearchDivisor), +1};
}

// The largest measure over the medians of a walk; -inf with fewer than
// three minima.
template <class Measure>
float largest_measure(MinimumMedians walk, const Murmex& m, Measure measure) {
    float largest = -kInfinity;
    for (std::size_t c = walk.next(); c != 0; c = walk.next()) {
        raise_to(largest, measure(reference::bin_level(m.work_b[c], m.frame_size), c));
    }
    return largest;
}

bool stands_clear(float largest, float end_measure, float margin) {
    return largest < kInfinity && largest > end_measure + margin;
}

float slope_of_levels(const Murmex& m, std::size_t first, std::size_t last) {
    float sx = 0.0f, sy = 0.0f, sxx = 0.0f, sxy = 0.0f;
    std::int32_t count = 0;
    for (std::size_t b = first; b <= last; ++b) {
        const float y = reference::bin_level(m.work_b[b], m.frame_size);
        if (std::isnan(y) || std::isinf(y)) continue;
        const float x = reference::abscissa(b);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        ++count;
    }
    if (count < 2) return 0.0f;
    const float n = static_cast<float>(count);
    const float d = sxx * n - sx * sx;
    if (d > 0.0f) return (n * sxy - sy * sx) / d;
    return 0.0f;
}

// How far bin b lies more than 4 dB below the line, within +-30; NaN: -30.
float below_floor(const Murmex& m, float slope, float intercept, std::size_t b) {
    const float y = reference::bin_level(m.work_b[b], m.frame_size);
    const float line = (slope * reference::abscissa(b)) + intercept;
    const float below = -kBelowMiddleFloor - (y - line);
    if (std::isnan(below)) return -kLargestCount;
    return std::clamp(below, -kLargestCount, kLargestCount);
}

// The innermost bin of the end stretch with the largest count above 80, or
// the bin just outside `end`.
std::size_t far_below_stretch(const Murmex& m, float slope, float intercept, std::size_t end, std::size_t inner,
                              bool downward) {
    float count = 0.0f, largest = kEnoughBelow;
    std::size_t innermost = downward ? end + 1 : end - 1;
    std::size_t b = end;
    while (b != inner) {
        count += below_floor(m, slope, intercept, b);
        if (count > largest) {
            largest = count;
            innermost = b;
        }
        b = downward ? b - 1 : b + 1;
    }
    return innermost;
}

}  // namespace

OccupiedBand whole_band(std::uint64_t frame_size) { return {1, static_cast<std::size_t>(frame_size / 2 - 1)}; }

namespace {

// The first median of `walk`, from `c` on, whose measure comes within
// kNearLargest of `largest`, backed off 1/32 of it at frames up to
// kShortFrames, else 1/8; 0 when a median between that edge and half
// of it lies no higher than the end levels.
std::size_t edge_near_largest(const Murmex& m, MinimumMedians& walk, std::size_t c, float largest, float end_level) {
    const std::size_t back_off = band_rules::long_frame(m.frame_size) ? kSteepTopBackOff : kTopBackOff;
    std::size_t top = 0;
    for (; c != 0; c = walk.next()) {
        const float level = reference::bin_level(m.work_b[c], m.frame_size);
        if (top == 0 && top_measure(level, c) >= largest - kNearLargest) top = c - c / back_off + 1;
        if (top != 0 && kEdgeOctave * c >= top && !(level > end_level)) return 0;
    }
    return top;
}

// Walking down, the medians no higher than the end levels plus
// kFlatFloorScatter are a flat floor; the octave of medians below it must
// stand kTopMargin clear of the end levels with the steepest fall taken out
// from the flat stretch's lowest median.
std::size_t top_above_flat_floor(const Murmex& m, float end_level) {
    MinimumMedians walk = walk_down(m);
    std::size_t flat = 0;
    std::size_t c = walk.next();
    while (c != 0 && !(reference::bin_level(m.work_b[c], m.frame_size) > end_level + kFlatFloorScatter)) {
        flat = c;
        c = walk.next();
    }
    if (flat == 0 || c == 0) return 0;
    MinimumMedians octave = walk;
    float largest = -kInfinity, highest = -kInfinity;
    for (std::size_t o = c; o != 0 && kFlatFloorReach * o >= flat; o = octave.next()) {
        const float level = reference::bin_level(m.work_b[o], m.frame_size);
        raise_to(largest, top_measure(level, o));
        raise_to(highest, level);
    }
    // Either clear of the flat floor with the steepest fall taken out from
    // its lower end, or kFlatFloorStep above a floor that covers the top
    // octave, from kFewestMiddleBins up, with a slope of at most kFlattestFloor.
    const std::size_t half = m.frame_size / 2;
    const bool clear = stands_clear(largest, top_measure(end_level, flat), kTopMargin);
    const bool wide_and_flat = highest > end_level + kFlatFloorStep && kFlatFloorReach * flat <= half &&
                               flat >= kFewestMiddleBins &&
                               std::fabs(slope_of_levels(m, flat, half - 1)) <= kFlattestFloor;
    if (!clear && !wide_and_flat) return 0;
    return edge_near_largest(m, walk, c, largest, end_level);
}

}  // namespace

std::size_t top_of_band(const Murmex& m) {
    const std::size_t half = m.frame_size / 2;
    const std::size_t design = half - 1;
    const float end_level = largest_level(m, half - kTopEndBins, half - 1);
    const float end_measure = end_level + kSteepestFallUp * reference::abscissa(half - 1);
    const float largest = largest_measure(walk_down(m), m, top_measure);
    std::size_t top = 0;
    if (stands_clear(largest, end_measure, kTopMargin)) {
        MinimumMedians walk = walk_down(m);
        top = edge_near_largest(m, walk, walk.next(), largest, end_level);
    } else {
        top = top_above_flat_floor(m, end_level);
    }
    return top != 0 ? top : design;
}

std::size_t bottom_of_band(const Murmex& m, std::size_t top) {
    const std::size_t design = 1;
    const std::size_t end_bins = std::max<std::size_t>(m.frame_size / kBottomEndDivisor, kFewestBottomEndBins);
    const float end_level = largest_level(m, 1, end_bins);
    const float largest = largest_measure(walk_up(m), m, bottom_measure);
    if (!stands_clear(largest, end_level, kBottomMargin)) return design;
    if (end_bins < kSteadyBottomEndBins &&
        !stands_clear(largest, largest_level(m, 1, kSteadyBottomEndBins), kSteadyBottomMargin)) {
        return design;
    }

    // The first median, walking up, that comes within 20 dB of the largest
    // lies on the skirt below the corner or, where a steep skirt holds no
    // minimum, just above it; half an octave higher the high-pass no longer
    // shapes the floor.
    MinimumMedians walk = walk_up(m);
    std::size_t bottom = 0;
    for (std::size_t c = walk.next(); c != 0; c = walk.next()) {
        const float level = reference::bin_level(m.work_b[c], m.frame_size);
        if (bottom == 0 && bottom_measure(level, c) >= largest - kNearLargestAtBottom) bottom = c + c / kBottomBackOff;
        // As at the top: a floor as low as the end levels just above the edge
        // is a narrow component (a low tone's skirt) over a weak floor.
        if (bottom != 0 && c <= kEdgeOctave * bottom && !(level > end_level)) return design;
    }
    if (bottom == 0 || kNarrowestBand * bottom > top) return design;
    return bottom;
}

OccupiedBand trim_ends_below_floor(const Murmex& m, const OccupiedBand& band) {
    const std::size_t n = m.frame_size;
    const OccupiedBand middle{std::max(band.first, n / kMiddleFromDivisor), std::min(band.last, n / kMiddleToDivisor)};
    if (middle.last < kNarrowestMiddle * middle.first) return band;
    if (middle.last < middle.first + kFewestMiddleBins) return band;
    const FloorFit floor = reference::fit_noise_floor(m, middle);
    if (!floor.valid) return band;

    OccupiedBand trimmed = band;
    const std::size_t top = far_below_stretch(m, floor.slope, floor.intercept, band.last, middle.last, true);
    if (top <= band.last) {
        trimmed.last = std::max(middle.last, top - 1 - (top - 1) / kTopBackOff);
        trimmed.high_scan = middle.last;
    }
    const std::size_t bottom = far_below_stretch(m, floor.slope, floor.intercept, band.first, middle.first, false);
    if (bottom + 1 >= band.first + kFewestSkirtBins) {
        const std::size_t skirt_end = std::max(band.first + kFewestSkirtBins - 1, bottom / 2);
        if (slope_of_levels(m, band.first, skirt_end) > kSteepestSkirt) {
            trimmed.first = std::min(middle.first, bottom + 1 + (bottom + 1) / kBottomBackOff);
            trimmed.low_scan = middle.first;
        }
    }
    return trimmed;
}

OccupiedBand find_occupied_band(const Murmex& m) {
    const std::size_t top = reference::top_of_band(m);
    return reference::trim_ends_below_floor(m, {reference::bottom_of_band(m, top), top});
}

// The band carried across frames: the edges of the last five quiet frames
// (middle's mean level within kQuietMargin / sqrt(bins) dB of a running
// minimum that rises by kQuietRisePerSample dB per sample of hop, and its
// mean power within kHollowMargin dB of another such minimum; a frame whose
// power lies above that leaves the level's minimum to rise); busy frames
// take their medians. Busy frames whose means and powers stay within the
// quiet and the hollow margins of each other for kSteadyRunSamples (and
// kSteadyRunFrames frame lengths) replace both minima with their own lowest, forget the
// edges, and count as quiet. At N > kShortFrames, until five edges are stored
// or where the middle moved by more than kMovedMiddle, a frame sets the
// minima afresh, and a band that stops below N / kOpenTopDivisor is held.
namespace {

std::size_t lower_median(const std::array<std::size_t, BandMemory::kFrames>& values, std::size_t stored) {
    const std::size_t rank = (stored - 1) / 2;
    for (std::size_t i = 0; i < stored; ++i) {
        std::size_t below = 0, at_most = 0;
        for (std::size_t j = 0; j < stored; ++j) {
            below += values[j] < values[i] ? 1 : 0;
            at_most += values[j] <= values[i] ? 1 : 0;
        }
        if (below <= rank && rank < at_most) return values[i];
    }
    return values[0];
}

}  // namespace

FrameBand remembered_band(Murmex& m) {
    const std::size_t n = m.frame_size;
    const std::size_t top = reference::top_of_band(m);
    const OccupiedBand steep{reference::bottom_of_band(m, top), top};
    const OccupiedBand own = reference::trim_ends_below_floor(m, steep);
    // The middle of the remembered edges once there are any, else of the
    // steep band.
    BandMemory& memory = m.band_memory;
    OccupiedBand judged = steep;
    if (memory.stored > 0) {
        judged = {lower_median(memory.firsts, memory.stored), lower_median(memory.lasts, memory.stored)};
    }
    const std::size_t from = std::max(judged.first, n / kMiddleFromDivisor);
    const std::size_t to = std::min(judged.last, n / kMiddleToDivisor);
    float mean = std::numeric_limits<float>::quiet_NaN();
    float power = std::numeric_limits<float>::quiet_NaN();
    std::size_t count = 0;
    if (to >= from) {
        float sum = 0.0f, power_sum = 0.0f;
        for (std::size_t b = from; b <= to; ++b) {
            sum += reference::bin_level(m.work_b[b], n);
            const Complex v = m.work_b[b];
            power_sum += v.real() * v.real() + v.imag() * v.imag();
        }
        count = to - from + 1;
        mean = sum / static_cast<float>(count);
        power = 10.0f * static_cast<float>(std::log10(static_cast<double>(power_sum / static_cast<float>(count))));
    }
    if (std::isnan(mean) || std::isinf(mean)) {
        memory = BandMemory{};
        return {own, false, std::nullopt};
    }
    // Minima of other bins than these start again from this frame's.
    const auto moved = [](std::size_t held, std::size_t now) {
        const std::size_t larger = std::max(held, now), smaller = std::min(held, now);
        return (larger - smaller) * band_rules::kMovedMiddle > larger;
    };
    const bool long_frames = band_rules::long_frame(n);
    if (long_frames && memory.known && (moved(memory.middle.first, from) || moved(memory.middle.last, to))) {
        memory.known = false;
    }
    if (!memory.known) memory.middle = {from, to};
    const float margin = band_rules::kQuietMargin / std::sqrt(static_cast<float>(count));
    const std::uint64_t hop = hop_for(n, m.fast);
    const float rise = static_cast<float>(hop) * band_rules::kQuietRisePerSample;
    const bool hollow = memory.known && power > memory.quiet_power + band_rules::kHollowMargin;
    bool quiet = true;
    if (memory.known) quiet = mean <= memory.quiet_level + margin && !hollow;
    float risen = mean, power_risen = power;
    if (memory.known) {
        risen = memory.quiet_level + rise;
        power_risen = memory.quiet_power + rise;
    }
    memory.quiet_level = hollow ? risen : std::min(mean, risen);
    memory.quiet_power = std::min(power, power_risen);
    memory.known = true;
    // Until five edges are stored the minima are not settled: a busy frame
    // sets them afresh and counts as quiet.
    if (long_frames && !quiet && memory.stored < BandMemory::kFrames) {
        memory.quiet_level = mean;
        memory.quiet_power = power;
        memory.middle = {from, to};
        quiet = true;
    }
    if (quiet) {
        memory.run_samples = 0;
    } else {
        const float low = std::min(memory.run_low, mean), high = std::max(memory.run_high, mean);
        const float power_low = std::min(memory.run_power_low, power);
        const float power_high = std::max(memory.run_power_high, power);
        if (memory.run_samples > 0 && high - low <= margin && power_high - power_low <= band_rules::kHollowMargin) {
            memory.run_low = low;
            memory.run_high = high;
            memory.run_power_low = power_low;
            memory.run_power_high = power_high;
            memory.run_samples += hop;
        } else {
            memory.run_low = mean;
            memory.run_high = mean;
            memory.run_power_low = power;
            memory.run_power_high = power;
            memory.run_samples = hop;
        }
        if (memory.run_samples >= std::max(band_rules::kSteadyRunSamples, band_rules::kSteadyRunFrames * n)) {
            memory.quiet_level = memory.run_low;
            memory.quiet_power = memory.run_power_low;
            memory.stored = 0;
            memory.next = 0;
            memory.run_samples = 0;
            quiet = true;
        }
    }
    if (quiet) {
        memory.firsts[memory.next] = own.first;
        memory.lasts[memory.next] = own.last;
        memory.next = (memory.next + 1) % BandMemory::kFrames;
        if (memory.stored < BandMemory::kFrames) ++memory.stored;
        return {own, false, std::nullopt};
    }
    OccupiedBand band{lower_median(memory.firsts, memory.stored), lower_median(memory.lasts, memory.stored)};
    if (band.last < n / 2 - 1) band.high_scan = band.last - band.last / kTopBackOff;
    return {band, band.first > 1 || (long_frames && band.last < n / kOpenTopDivisor), std::nullopt};
}

}  // namespace murmex::reference
