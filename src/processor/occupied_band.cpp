// The occupied band: where a frame's content stops short of N/2 (an
// anti-alias filter, a resampler, a lossy codec) or of the lowest bins (a
// high-pass in a voice chain).
//
// Both edges are found the same way. A walk over neighbouring triples of
// powers collects local minima; the median of every three successive minima
// (overlapping groups, so that the count of rounding-noise minima in an
// empty region does not matter) stands for the floor around it. Taking out
// the steepest slope that genuine noise may have (70 dB/decade falling toward
// high bins, 10 dB/decade falling toward low bins) leaves a measure that no
// noise rises in toward the edge, while a band edge makes it drop by tens of
// dB. An edge is taken only when the floor inside the band stands far above
// the levels at the very end of the spectrum, and no floor near the edge
// lies as low as those end levels (a tone's skirt over a weak floor).
//
// Gentle edges have no such step: a low-cut's skirt, a resampler's roll-off,
// the top that a codec or a shaped dither leaves. What gives them away is
// that the bins at an end lie far below the floor of the band's middle over
// a stretch of many bins, which noise of any slope the control allows never
// does. So the floor is fitted through the middle alone, the end stretches
// lying far below that line are dropped, and the model's own scans then
// start from the middle.
//
// Float throughout, a few passes of O(N), nothing allocated. Each frame's
// band is its own; what crosses frames is the band memory at the end of
// this file, which carries the band over frames that a voice fills. Running
// maxima start at -inf and only a strictly greater
// value replaces them, so a NaN never enters one.
#include "occupied_band.h"

#include "band_rules.h"
#include "vector_math.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace murmex {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

using namespace band_rules;

// The walks' measures take the steepest falls out as level + factor x:
// adding the negated product is the very subtraction.
constexpr float kTopFactor = kSteepestFallUp;
constexpr float kBottomFactor = -kSteepestFallDown;

void raise_to(float& largest, float value) {
    if (value > largest) largest = value;
}

float largest_level(const SpectrumLevels& levels, std::size_t first, std::size_t last) {
    float largest = -kInfinity;
    for (std::size_t b = first; b <= last; ++b) raise_to(largest, levels.level(b));
    return largest;
}

// Walks the triples (b - step, b, b + step) for b from `first` to `last`
// and, from the third local minimum of powers on, yields the median (by the
// model's own median rule) of each three successive minima. The minima are
// the bits that measure_levels set: the test is symmetric in the two
// neighbours, so one set serves both directions.
class MinimumMedians {
public:
    MinimumMedians(const SpectrumLevels& levels, std::ptrdiff_t first, std::ptrdiff_t last, std::ptrdiff_t step)
        : levels_(levels), middle_(first), last_(last), step_(step) {}

    // The bin of the next median, or 0 once the walk has run out.
    std::size_t next() {
        while (step_ > 0 ? middle_ <= last_ : middle_ >= last_) {
            const auto from = static_cast<std::size_t>(middle_), to = static_cast<std::size_t>(last_);
            const std::size_t b =
                step_ > 0 ? levels_.power_minimum_upward(from, to) : levels_.power_minimum_downward(from, to);
            if (b == 0) break;
            middle_ = static_cast<std::ptrdiff_t>(b) + step_;
            bins_[0] = bins_[1];
            bins_[1] = bins_[2];
            bins_[2] = b;
            powers_[0] = powers_[1];
            powers_[1] = powers_[2];
            powers_[2] = levels_.power(b);
            if (++found_ >= 3) return bins_[median_choice(powers_[0], powers_[1], powers_[2])];
        }
        middle_ = last_ + step_;
        return 0;
    }

    // The largest measure level + factor x over every median that next()
    // would yield on a fresh walk (of two zeros, either). The minima are
    // gathered off the bit set a stretch of bins at a time, upward whatever
    // the walk's direction (its windows are the same, their order reversed);
    // the medians of each stretch are a vector kernel's, with its last two
    // minima carried into the next.
    float largest_measure(float factor) const {
        float largest = -kInfinity;
        if (step_ > 0 ? middle_ > last_ : middle_ < last_) return largest;
        const auto low = static_cast<std::size_t>(step_ > 0 ? middle_ : last_);
        const auto high = static_cast<std::size_t>(step_ > 0 ? last_ : middle_);
        constexpr std::size_t kStretch = 1024;
        constexpr std::size_t kCarried = 2;
        float powers[kCarried + kStretch + kGatherSlack], measures[kCarried + kStretch + kGatherSlack];
        std::size_t held = 0;
        for (std::size_t from = low; from <= high; from += kStretch) {
            const std::size_t to = std::min(high, from + kStretch - 1);
            held +=
                gather_marked(levels_.power_minima(), from, to, levels_.powers(), levels_.measured(), levels_.x_table(),
                              factor, std::span(powers).subspan(held), std::span(measures).subspan(held));
            raise_to(largest, largest_median_value(std::span(powers, held), std::span(measures, held), step_ < 0));
            if (held > kCarried) {
                std::copy_n(powers + held - kCarried, kCarried, powers);
                std::copy_n(measures + held - kCarried, kCarried, measures);
                held = kCarried;
            }
        }
        return largest;
    }

private:
    SpectrumLevels levels_;
    std::ptrdiff_t middle_;
    std::ptrdiff_t last_;
    std::ptrdiff_t step_;
    // The last three minima, oldest first: their bins and powers.
    std::size_t bins_[3] = {};
    float powers_[3] = {};
    std::size_t found_ = 0;
};

// Level with the steepest genuine fall toward high bins taken out.
inline float top_measure(float level, float x) { return level + kTopFactor * x; }
// Level with the steepest genuine fall toward low bins taken out.
inline float bottom_measure(float level, float x) { return level + kBottomFactor * x; }

MinimumMedians walk_down(const SpectrumLevels& levels) {
    const auto half = static_cast<std::ptrdiff_t>(levels.frame_size() / 2);
    return {levels, half - 2, 2, -1};
}

MinimumMedians walk_up(const SpectrumLevels& levels) {
    const auto half = static_cast<std::ptrdiff_t>(levels.frame_size() / 2);
    return {levels, 2, half / static_cast<std::ptrdiff_t>(kBottomSearchDivisor), +1};
}

bool stands_clear(float largest, float end_measure, float margin) {
    return largest < kInfinity && largest > end_measure + margin;
}

// The least-squares slope, in dB per decade, of the finite levels of bins
// first..last (sums in bin order); 0 with fewer than two.
float slope_of_levels(const SpectrumLevels& levels, std::size_t first, std::size_t last) {
    float sx = 0.0f, sy = 0.0f, sxx = 0.0f, sxy = 0.0f;
    std::int32_t count = 0;
    for (std::size_t b = first; b <= last; ++b) {
        const float y = levels.measured()[b];
        if (!(y > -kInfinity && y < kInfinity)) continue;
        const float x = levels.x(b);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        ++count;
    }
    if (count < 2) return 0.0f;
    const float n = static_cast<float>(count);
    const float d = sxx * n - sx * sx;
    return d > 0.0f ? (n * sxy - sy * sx) / d : 0.0f;
}

// The sums of the levels and of the powers of a run of bins, each in bin
// order, 0.0f + v(first) + ... + v(last): two serial chains of float
// additions, whose latency alone sets their cost. A serial walk over other
// bins adds their terms beside its own chain, a few at a time, so that they
// cost next to nothing.
class MiddleSums {
public:
    MiddleSums(const SpectrumLevels& levels, std::size_t first, std::size_t last)
        : levels_(levels.measured().data()), powers_(levels.powers().data()), next_(first),
          end_(last + 1 > first ? last + 1 : first) {}

    std::size_t terms_left() const { return end_ - next_; }
    const float* next_levels() const { return levels_ + next_; }
    const float* next_powers() const { return powers_ + next_; }
    // The sums after the walk beside them added `count` more terms of each.
    void took(std::size_t count, float level_sum, float power_sum) {
        next_ += count;
        level_sum_ = level_sum;
        power_sum_ = power_sum;
    }
    // The sums of the terms taken so far; after finish(), of all of them.
    float level_sum() const { return level_sum_; }
    float power_sum() const { return power_sum_; }
    void finish() {
        for (; next_ < end_; ++next_) {
            level_sum_ += levels_[next_];
            power_sum_ += powers_[next_];
        }
    }

private:
    const float* levels_;
    const float* powers_;
    std::size_t next_;
    std::size_t end_;
    float level_sum_ = 0.0f;
    float power_sum_ = 0.0f;
};

// The end stretch from `end` toward `inner` (exclusive) whose count is
// largest; its innermost bin, or `end` stepped outward when no stretch counts
// enough. The count is a running float sum in walk order, whose latency is
// the walk's cost: each stretch of bins has its terms formed first (a vector
// kernel, as nothing is carried from bin to bin), then the running sums in
// one serial loop, with their largest and the terms of `beside` (chains of
// their own) in the same loop, and only where that largest beats the largest
// so far, its first bin in walk order. Every count is finite (each term lies
// within +-kLargestCount).
std::size_t far_below_stretch(const SpectrumLevels& levels, const Line& line, std::size_t end, std::size_t inner,
                              std::ptrdiff_t step, MiddleSums& beside) {
    constexpr std::size_t kStretch = 512;
    float counts[kStretch];
    float count = 0.0f, largest = kEnoughBelow;
    std::size_t innermost = end - static_cast<std::size_t>(step);
    const std::size_t length = step > 0 ? inner - end : end - inner;
    for (std::size_t done = 0; done < length; done += kStretch) {
        const std::size_t stretch = std::min(kStretch, length - done);
        // counts[i] is bin low + i, whatever the direction of the walk.
        const std::size_t low = step > 0 ? end + done : end - done - (stretch - 1);
        // How far each bin lies below the middle's floor, bounded; a NaN
        // level counts as lying in the band.
        bounded_depths_below_line(levels.x_table().subspan(low, stretch), levels.measured().subspan(low, stretch), line,
                                  -kBelowMiddleFloor, kLargestCount, std::span(counts, stretch));
        float* at = step > 0 ? counts : counts + (stretch - 1);
        const std::size_t shared = std::min(stretch, beside.terms_left());
        const float* other_levels = beside.next_levels();
        const float* other_powers = beside.next_powers();
        float level_sum = beside.level_sum(), power_sum = beside.power_sum();
        float stretch_largest = -kInfinity;
        for (std::size_t k = 0; k < shared; ++k, at += step) {
            count += *at;
            *at = count;
            stretch_largest = count > stretch_largest ? count : stretch_largest;
            level_sum += other_levels[k];
            power_sum += other_powers[k];
        }
        beside.took(shared, level_sum, power_sum);
        for (std::size_t k = shared; k < stretch; ++k, at += step) {
            count += *at;
            *at = count;
            stretch_largest = count > stretch_largest ? count : stretch_largest;
        }
        if (!(stretch_largest > largest)) continue;
        largest = stretch_largest;
        std::size_t i = step > 0 ? 0 : stretch - 1;
        while (counts[i] != largest) i = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + step);
        innermost = low + i;
    }
    return innermost;
}

OccupiedBand middle_of(std::size_t n, const OccupiedBand& band) {
    return {std::max(band.first, n / kMiddleFromDivisor), std::min(band.last, n / kMiddleToDivisor)};
}

// The middle's mean level, and its mean power in dB (10 log10 in double),
// from their sums in bin order; NaN when it is empty.
struct MiddleMeans {
    float level;
    float power;
};

MiddleMeans middle_means(MiddleSums& sums, const OccupiedBand& middle) {
    const std::size_t count = bin_count(middle);
    sums.finish();
    if (count == 0) return {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};
    const float n = static_cast<float>(count);
    const float power = sums.power_sum() / n;
    return {sums.level_sum() / n, 10.0f * static_cast<float>(std::log10(static_cast<double>(power)))};
}

// A running minimum that rises by `rise` a frame, so that it follows a level
// that grows louder.
float rising_minimum(float held, float value, float rise) {
    const float risen = held + rise;
    return value < risen ? value : risen;
}

bool end_moved(std::size_t held, std::size_t now) {
    const std::size_t larger = std::max(held, now), smaller = std::min(held, now);
    return (larger - smaller) * kMovedMiddle > larger;
}

bool middle_moved(const OccupiedBand& held, const OccupiedBand& now) {
    return end_moved(held.first, now.first) || end_moved(held.last, now.last);
}

// Adds this busy frame to the run of steady ones, or starts a new run at it;
// true once the run is long enough for the minima to be let go.
bool steady_run_complete(BandMemory& memory, const MiddleMeans& means, float margin, std::uint64_t hop,
                         std::uint64_t frame_size) {
    const float low = std::min(memory.run_low, means.level), high = std::max(memory.run_high, means.level);
    const float power_low = std::min(memory.run_power_low, means.power);
    const float power_high = std::max(memory.run_power_high, means.power);
    if (memory.run_samples > 0 && high - low <= margin && power_high - power_low <= kHollowMargin) {
        memory.run_low = low;
        memory.run_high = high;
        memory.run_power_low = power_low;
        memory.run_power_high = power_high;
        memory.run_samples += hop;
    } else {
        memory.run_low = memory.run_high = means.level;
        memory.run_power_low = memory.run_power_high = means.power;
        memory.run_samples = hop;
    }
    return memory.run_samples >= std::max(kSteadyRunSamples, kSteadyRunFrames * frame_size);
}

// The minima take the steady run's lowest values, and the edges remembered
// beside the old ones are forgotten.
void let_go_of_minima(BandMemory& memory) {
    memory.quiet_level = memory.run_low;
    memory.quiet_power = memory.run_power_low;
    memory.stored = 0;
    memory.next = 0;
}

void remember_edges(BandMemory& memory, const OccupiedBand& band) {
    memory.firsts[memory.next] = band.first;
    memory.lasts[memory.next] = band.last;
    memory.next = (memory.next + 1) % BandMemory::kFrames;
    memory.stored = std::min(memory.stored + 1, BandMemory::kFrames);
}

// The median of the first `stored` values (the lower middle one of an even
// count): one frame in which an edge went unseen, or was seen where a
// component lay, does not move it.
std::size_t median_edge(const std::array<std::size_t, BandMemory::kFrames>& edges, std::size_t stored) {
    std::array<std::size_t, BandMemory::kFrames> sorted = edges;
    for (std::size_t i = 1; i < stored; ++i) {
        for (std::size_t j = i; j > 0 && sorted[j - 1] > sorted[j]; --j) std::swap(sorted[j - 1], sorted[j]);
    }
    return sorted[(stored - 1) / 2];
}

// The band of the remembered edges. Its ends are the recording's, not this
// frame's guess, so the scans start from them, the downward one a further
// 1/32 in below a top that lies short of N/2, clear of the edge's shoulder.
OccupiedBand remembered_edges(const BandMemory& memory, std::size_t n) {
    OccupiedBand band{median_edge(memory.firsts, memory.stored), median_edge(memory.lasts, memory.stored)};
    if (band.last < n / 2 - 1) band.high_scan = band.last - band.last / kTopBackOff;
    return band;
}

// The band between the steep edges alone.
OccupiedBand steep_band(const SpectrumLevels& levels) {
    const std::size_t top = top_of_band(levels);
    return {bottom_of_band(levels, top), top};
}

// The edge where the medians of `walk`, from `c` on, first come near
// `largest`, backed off clear of the skirt. 0 where a floor near the edge
// lies as low as the end levels: a strong narrow component (a chirp, a
// tone's skirt, a sibilant) over a weak full-band floor, not an edge.
// The walk comes by value, so that its running state stays in registers.
std::size_t edge_near_largest(const SpectrumLevels& levels, MinimumMedians walk, std::size_t c, float largest,
                              float end_level) {
    const std::size_t back_off = steep_top_back_off(levels.frame_size());
    std::size_t top = 0;
    for (; c != 0; c = walk.next()) {
        const float level = levels.level(c);
        if (top == 0 && top_measure(level, levels.x(c)) >= largest - kNearLargest) top = c - c / back_off + 1;
        if (top != 0 && kEdgeOctave * c < top) break;
        if (top != 0 && !(level > end_level)) return 0;
    }
    return top;
}

// A floor that holds level over at least the top octave and rises at once
// well above itself below it: noise whose top has sunk into a format's
// quantization noise (brown noise below a low-pass in a 16-bit file), whose
// band stands too little above that floor for the steepest fall to be taken
// out. Genuine noise is not flat over an octave with a step below it: white
// noise is flat to bin 2, pink rises 10 dB a decade. A band of fewer bins than
// a middle needs is not judged so: a 2 kHz low-pass at 96 kHz and N = 1024
// (21 bins) then lost 1.6 dB more speech than at full band.
bool wide_flat_floor(const SpectrumLevels& levels, std::size_t flat, float highest, float end_level) {
    const std::size_t half = levels.frame_size() / 2;
    return highest > end_level + kFlatFloorStep && kFlatFloorReach * flat <= half && flat >= kFewestMiddleBins &&
           std::fabs(slope_of_levels(levels, flat, half - 1)) <= kFlattestFloor;
}

// An integer format's quantization noise, or a resampler's stop band at its
// own floor, fills an empty top with a flat floor far below the band, where
// genuine noise would go on falling to N/2. Taking the steepest fall out over
// the whole way from the band to N/2 then hides a narrow band's edge (a
// telephone band in a 16-bit file, 48 kHz material at 192 kHz). So the top
// is walked down as long as its floor stays near the end levels;
// below that flat stretch, the octave must stand clear of it with the
// steepest fall taken out from the stretch's lower end only.
std::size_t top_above_flat_floor(const SpectrumLevels& levels, float end_level) {
    // Either test needs a median standing 30 dB and more above the end
    // levels: where none does (most frames of full-band noise), one vector
    // pass over the medians spares the walk (a dB less, for rounding).
    const float needed = std::min(kTopMargin, kFlatFloorStep) - 1.0f;
    if (!(walk_down(levels).largest_measure(0.0f) > end_level + needed)) return 0;
    MinimumMedians walk = walk_down(levels);
    std::size_t flat = 0, c = walk.next();
    for (; c != 0 && !(levels.level(c) > end_level + kFlatFloorScatter); c = walk.next()) flat = c;
    if (flat == 0 || c == 0) return 0;
    MinimumMedians octave = walk;
    float largest = -kInfinity, highest = -kInfinity;
    for (std::size_t o = c; o != 0 && kFlatFloorReach * o >= flat; o = octave.next()) {
        raise_to(largest, top_measure(levels.level(o), levels.x(o)));
        raise_to(highest, levels.level(o));
    }
    if (!stands_clear(largest, top_measure(end_level, levels.x(flat)), kTopMargin) &&
        !wide_flat_floor(levels, flat, highest, end_level)) {
        return 0;
    }
    return edge_near_largest(levels, walk, c, largest, end_level);
}

}  // namespace

std::size_t top_of_band(const SpectrumLevels& levels) {
    const std::size_t half = levels.frame_size() / 2;
    const std::size_t design = half - 1;
    const float end_level = largest_level(levels, half - kTopEndBins, half - 1);
    const float end_measure = end_level + kSteepestFallUp * levels.x(half - 1);
    const float largest = walk_down(levels).largest_measure(kTopFactor);
    if (!stands_clear(largest, end_measure, kTopMargin)) {
        const std::size_t top = top_above_flat_floor(levels, end_level);
        return top != 0 ? top : design;
    }
    MinimumMedians walk = walk_down(levels);
    const std::size_t top = edge_near_largest(levels, walk, walk.next(), largest, end_level);
    return top != 0 ? top : design;
}

std::size_t bottom_of_band(const SpectrumLevels& levels, std::size_t top) {
    const std::size_t design = 1;
    const std::size_t end_bins = std::max<std::size_t>(levels.frame_size() / kBottomEndDivisor, kFewestBottomEndBins);
    const float end_level = largest_level(levels, 1, end_bins);
    const float largest = walk_up(levels).largest_measure(kBottomFactor);
    if (!stands_clear(largest, end_level, kBottomMargin)) return design;
    if (end_bins < kSteadyBottomEndBins &&
        !stands_clear(largest, largest_level(levels, 1, kSteadyBottomEndBins), kSteadyBottomMargin)) {
        return design;
    }

    // The first median, walking up, that comes within 20 dB of the largest
    // lies on the skirt below the corner or, where a steep skirt holds no
    // minimum, just above it; half an octave higher the high-pass no longer
    // shapes the floor.
    MinimumMedians walk = walk_up(levels);
    std::size_t bottom = 0;
    for (std::size_t c = walk.next(); c != 0; c = walk.next()) {
        const float level = levels.level(c);
        if (bottom == 0 && bottom_measure(level, levels.x(c)) >= largest - kNearLargestAtBottom)
            bottom = c + c / kBottomBackOff;
        // As at the top: a floor as low as the end levels just above the edge
        // is a narrow component (a low tone's skirt) over a weak floor.
        if (bottom != 0 && c <= kEdgeOctave * bottom && !(level > end_level)) return design;
    }
    if (bottom == 0 || kNarrowestBand * bottom > top) return design;
    return bottom;
}

namespace {

// The band trim_ends_below_floor gives, and fit_noise_floor of the band it
// was given, formed beside the middle's fit (none where the middle is too
// narrow to judge the ends by): unless an end is dropped, that band is the
// one the model is fitted in.
struct TrimmedBand {
    OccupiedBand band;
    std::optional<FloorFit> untrimmed_fit;
};

// trim_ends_below_floor, with `beside` summed by its walks.
TrimmedBand trimmed_ends(const SpectrumLevels& levels, const OccupiedBand& band, MiddleSums& beside) {
    const OccupiedBand middle = middle_of(levels.frame_size(), band);
    if (middle.last < kNarrowestMiddle * middle.first || middle.last < middle.first + kFewestMiddleBins) {
        return {band, std::nullopt};
    }
    const NestedFits fits = fit_noise_floor_nested(levels, band, middle);
    const FloorFit& floor = fits.inner;
    if (!floor.valid) return {band, fits.outer};
    const Line line{floor.slope, floor.intercept};

    OccupiedBand trimmed = band;
    const std::size_t top = far_below_stretch(levels, line, band.last, middle.last, -1, beside);
    if (top <= band.last) {
        trimmed.last = std::max(middle.last, top - 1 - (top - 1) / kTopBackOff);
        trimmed.high_scan = middle.last;
    }
    const std::size_t bottom = far_below_stretch(levels, line, band.first, middle.first, +1, beside);
    const bool skirt =
        bottom >= band.first + kFewestSkirtBins - 1 &&
        slope_of_levels(levels, band.first, std::max(band.first + kFewestSkirtBins - 1, bottom / 2)) > kSteepestSkirt;
    if (skirt) {
        trimmed.first = std::min(middle.first, bottom + 1 + (bottom + 1) / kBottomBackOff);
        trimmed.low_scan = middle.first;
    }
    return {trimmed, fits.outer};
}

}  // namespace

OccupiedBand trim_ends_below_floor(const SpectrumLevels& levels, const OccupiedBand& band) {
    MiddleSums nothing(levels, 1, 0);
    return trimmed_ends(levels, band, nothing).band;
}

OccupiedBand find_occupied_band(const SpectrumLevels& levels) {
    return trim_ends_below_floor(levels, steep_band(levels));
}

FrameBand remembered_band(BandMemory& memory, const SpectrumLevels& levels, std::size_t hop) {
    const OccupiedBand steep = steep_band(levels);
    // The middle's mean level and power, whose sums the trim's walks add
    // beside their own. Once edges are remembered, the middle is theirs, the
    // same bins from frame to frame: a frame whose own edge went unseen
    // would otherwise take in an empty region, and its far lower mean would
    // hold the frames after it busy.
    const OccupiedBand judged = memory.stored > 0 ? remembered_edges(memory, levels.frame_size()) : steep;
    const OccupiedBand middle = middle_of(levels.frame_size(), judged);
    MiddleSums middle_sums(levels, middle.first, middle.last);
    const TrimmedBand trimmed = trimmed_ends(levels, steep, middle_sums);
    const OccupiedBand& own = trimmed.band;
    const MiddleMeans means = middle_means(middle_sums, middle);
    const float mean = means.level;
    // The steep band's fit, formed on the way, serves wherever the band is
    // the steep one after all.
    const auto frame_band = [&](const OccupiedBand& band, bool floor_hidden) -> FrameBand {
        return {band, floor_hidden, band == steep ? trimmed.untrimmed_fit : std::nullopt};
    };
    // Digital silence, an infinity or a NaN in the middle: nothing to judge
    // by, and a level of -inf would hold every later frame below it.
    if (!(mean > -kInfinity && mean < kInfinity)) {
        memory = {};
        return frame_band(own, false);
    }
    const float margin = kQuietMargin / std::sqrt(static_cast<float>(bin_count(middle)));
    const float rise = static_cast<float>(hop) * kQuietRisePerSample;
    // The minima hold the means of one middle's bins; those of other bins
    // (the remembered edges moved the middle) say nothing of this frame's.
    const bool long_frames = long_frame(levels.frame_size());
    const bool comparable = memory.known && !(long_frames && middle_moved(memory.middle, middle));
    // A frame whose power stands far above the quiet frames' is not quiet,
    // however low its mean level (a codec's emptied bins between a voice's
    // partials), and leaves the lowest level where it was.
    const bool hollow = comparable && means.power > memory.quiet_power + kHollowMargin;
    bool quiet = comparable && mean <= memory.quiet_level + margin && !hollow;
    // Until the memory holds a full set of edges (after a start, silence or
    // a letting go) its minima are not settled either: the first partly
    // filled frame after silence, or a fade-in, would set them far below what
    // follows, and the frames after it would be held busy until a steady run
    // let go. In all these cases the minima start again from this frame.
    if (!comparable || (long_frames && !quiet && memory.stored < BandMemory::kFrames)) {
        memory.quiet_level = mean;
        memory.quiet_power = means.power;
        memory.middle = middle;
        memory.known = true;
        quiet = true;
    } else {
        memory.quiet_level = hollow ? memory.quiet_level + rise : rising_minimum(memory.quiet_level, mean, rise);
        // Only a sum of powers that overflows makes the power infinite: that
        // frame is not quiet, and the power's minimum rises past it.
        memory.quiet_power = rising_minimum(memory.quiet_power, means.power, rise);
    }
    if (!quiet && steady_run_complete(memory, means, margin, hop, levels.frame_size())) {
        let_go_of_minima(memory);
        quiet = true;
    }
    if (quiet) {
        memory.run_samples = 0;
        remember_edges(memory, own);
        return frame_band(own, false);
    }
    const OccupiedBand remembered = remembered_edges(memory, levels.frame_size());
    const bool narrow = long_frames && remembered.last < levels.frame_size() / kOpenTopDivisor;
    return frame_band(remembered, remembered.first > 1 || narrow);
}

}  // namespace murmex
