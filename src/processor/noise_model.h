// Pieces of the automatic noise model, in the order update_noise_model runs
// them; exposed so that each can be checked on its own.
#pragma once

#include "murmex.h"
#include "occupied_band.h"
#include "spectrum_levels.h"
#include "vector_math.h"

#include <cstddef>
#include <cstdint>

namespace murmex {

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
    // run on to the end of work_b. The forms on the record measure its
    // levels first.
    static MinimumScan upward(Murmex& m);
    static MinimumScan upward(const SpectrumLevels& levels, const OccupiedBand& band);
    // Down from N/2 - 2 (or from just below the band's top) to bin 2.
    static MinimumScan downward(Murmex& m);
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

// Anchors and qualifying bins inside the given band, or inside the band that
// find_occupied_band finds in the spectrum. The forms on the record measure
// its levels first.
FloorFit fit_noise_floor(const SpectrumLevels& levels, const OccupiedBand& band);
FloorFit fit_noise_floor(Murmex& m, const OccupiedBand& band);
FloorFit fit_noise_floor(Murmex& m);

// The noise_scale that a fitted level (dB, at the reference bin) stands for.
float scale_for_level(float level, float floor_gain);

// Takes a fit into the model: replaces it after a reset, blends it later.
void adopt_fit(Murmex& m, const FloorFit& fit);

}  // namespace murmex
