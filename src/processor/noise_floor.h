// The noise floor of one frame: a straight line, level in dB against log10
// of the bin index, fitted through the bins of a band that lie near the
// floor. The pieces run in this order (scans, median anchors, qualifying
// bins, least squares) and are declared one by one so that each can be
// checked on its own. They read a frame's levels (spectrum_levels.h) and
// allocate nothing; the band comes from occupied_band.h, which uses this fit
// to find where the floor's ends lie.
#pragma once

#include "spectrum_levels.h"
#include "vector_math.h"

#include <cstddef>
#include <cstdint>

namespace murmex {

// Bins first..last inclusive qualify for the noise-floor fit; the upward scan
// starts at the triple (first, first+1, first+2) but never below (2, 3, 4),
// the downward scan at (last, last-1, last-2). Where an end was trimmed for
// lying below the floor, its scan starts from the middle of the band instead
// (low_scan or high_scan in the place of first or last), clear of the shoulder.
struct OccupiedBand {
    std::size_t first = 1;
    std::size_t last = 0;
    std::size_t low_scan = 0;   // 0: from first
    std::size_t high_scan = 0;  // 0: from last

    std::size_t low_scan_from() const { return low_scan != 0 ? low_scan : first; }
    std::size_t high_scan_from() const { return high_scan != 0 ? high_scan : last; }

    bool operator==(const OccupiedBand&) const = default;
};

// Bins 1..N/2-1: no edge found.
OccupiedBand whole_band(std::uint64_t frame_size);
// How many bins lie in first..last.
std::size_t bin_count(const OccupiedBand& band);

// One local minimum of the spectrum found by a scan; (0, 0) when the scan
// ran out before finding one.
struct NoiseCandidate {
    float x = 0.0f;      // log10 of the bin index
    float level = 0.0f;  // dB, in the units of the "Noise level (dB)" control
};

// Walks triples of neighbouring bins (middle - step, middle, middle + step)
// with the middle running from `first` to `last` inclusive; each search
// consumes the triple it stops at.
class MinimumScan {
public:
    MinimumScan(const SpectrumLevels& levels, std::ptrdiff_t first, std::ptrdiff_t last, std::ptrdiff_t step);
    // Up from bin 3 (or from the band's bottom); not bounded at N/2, it may
    // run on to the end of work_b.
    static MinimumScan upward(const SpectrumLevels& levels, const OccupiedBand& band);
    // Down from N/2 - 2 (or from just below the band's top) to bin 2.
    static MinimumScan downward(const SpectrumLevels& levels, const OccupiedBand& band);

    // The next local minimum (outer levels >= middle level, IEEE), or (0, 0)
    // once the scan has run out.
    NoiseCandidate next_minimum();

private:
    float level(std::ptrdiff_t bin) const { return levels_.level(static_cast<std::size_t>(bin)); }

    SpectrumLevels levels_;
    std::ptrdiff_t middle_;
    std::ptrdiff_t last_;
    std::ptrdiff_t step_;
};

// The median of three candidates by level, by median_choice.
NoiseCandidate median_of_three(const NoiseCandidate& c1, const NoiseCandidate& c2, const NoiseCandidate& c3);

// The medians of the first three minima of each scan inside the band.
struct NoiseAnchors {
    NoiseCandidate low;   // upward scan
    NoiseCandidate high;  // downward scan
};
NoiseAnchors find_anchors(const SpectrumLevels& levels, const OccupiedBand& band);

// A least-squares line through the noise floor; no estimate when no bin
// qualifies or the line is not finite.
struct FloorFit {
    std::int32_t qualifying = 0;  // bins within 10 dB above the anchor line
    bool valid = false;           // slope and intercept hold an estimate
    float slope = 0.0f;           // dB per decade of bin index
    float intercept = 0.0f;       // dB at bin 1
};

// The line through the band's bins that lie within 10 dB above the line
// through the anchors.
FloorFit fit_through_anchors(const SpectrumLevels& levels, const OccupiedBand& band, const NoiseAnchors& anchors);

// Anchors and qualifying bins inside the given band.
FloorFit fit_noise_floor(const SpectrumLevels& levels, const OccupiedBand& band);

// fit_noise_floor of a band and of one inside it, their qualifying sums
// formed in one pass where the two overlap (sums_below_two_lines), so that
// the inner fit costs next to nothing beside the outer one.
struct NestedFits {
    FloorFit outer;
    FloorFit inner;
};
NestedFits fit_noise_floor_nested(const SpectrumLevels& levels, const OccupiedBand& outer, const OccupiedBand& inner);

}  // namespace murmex
