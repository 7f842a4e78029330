// Pieces of the automatic noise model that are worth testing on their own.
#pragma once

namespace murmex {

// One local minimum of the spectrum found by a scan; (0, 0) when the scan
// ran out before finding one.
struct NoiseCandidate {
    float x = 0.0f;      // log10 of the bin index
    float level = 0.0f;  // dB, in the units of the "Noise level (dB)" control
};

// The median of three candidates by level, under IEEE comparisons: ties go
// to the second, then to the first.
NoiseCandidate median_of_three(const NoiseCandidate& c1, const NoiseCandidate& c2, const NoiseCandidate& c3);

}  // namespace murmex
