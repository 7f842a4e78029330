// The automatic noise model as first written, frozen: levels and abscissae
// taken with log10 at every read, branchy qualification. The fast model in
// src/processor is held to it bit for bit (exactness_test.cpp).
#pragma once

#include "murmex.h"
#include "noise_floor.h"
#include "noise_model.h"
#include "occupied_band.h"

#include <cstddef>
#include <cstdint>

namespace murmex::reference {

float bin_level(Complex value, std::uint64_t frame_size);
float abscissa(std::size_t bin);

class ReferenceScan {
public:
    ReferenceScan(const ComplexBuffer& spectrum, std::uint64_t frame_size, std::ptrdiff_t first, std::ptrdiff_t last,
                  std::ptrdiff_t step);
    static ReferenceScan upward(const Murmex& m);
    static ReferenceScan upward(const Murmex& m, const OccupiedBand& band);
    static ReferenceScan downward(const Murmex& m);
    static ReferenceScan downward(const Murmex& m, const OccupiedBand& band);
    NoiseCandidate next_minimum();

private:
    float level(std::ptrdiff_t bin) const;

    const ComplexBuffer& spectrum_;
    std::uint64_t frame_size_;
    std::ptrdiff_t middle_;
    std::ptrdiff_t last_;
    std::ptrdiff_t step_;
};

NoiseCandidate median_of_three(const NoiseCandidate& c1, const NoiseCandidate& c2, const NoiseCandidate& c3);

// The low and high anchors as fit_noise_floor takes them.
struct Anchors {
    NoiseCandidate low, high;
};
Anchors anchors(const Murmex& m, const OccupiedBand& band);

FloorFit fit_noise_floor(const Murmex& m, const OccupiedBand& band);
FloorFit fit_noise_floor(const Murmex& m);
void update_noise_model(Murmex& m);

OccupiedBand whole_band(std::uint64_t frame_size);
std::size_t top_of_band(const Murmex& m);
std::size_t bottom_of_band(const Murmex& m, std::size_t top);
OccupiedBand trim_ends_below_floor(const Murmex& m, const OccupiedBand& band);
OccupiedBand find_occupied_band(const Murmex& m);
// Updates the record's band memory.
FrameBand remembered_band(Murmex& m);

}  // namespace murmex::reference
