/*
 * Each function measures the levels anew and hands them to one stage, except the one-argument fit,
 * which measures once and shares those levels between the band search and the line fit.
 */
#include "noise_model_probes.h"

#include "spectrum_levels.h"

namespace murmex {

MinimumScan upward_scan(Murmex& m) { return MinimumScan::upward(measure_levels(m), whole_band(m.frame_size)); }

MinimumScan downward_scan(Murmex& m) { return MinimumScan::downward(measure_levels(m), whole_band(m.frame_size)); }

OccupiedBand find_occupied_band(Murmex& m) { return find_occupied_band(measure_levels(m)); }

FloorFit fit_noise_floor(Murmex& m, const OccupiedBand& band) { return fit_noise_floor(measure_levels(m), band); }

FloorFit fit_noise_floor(Murmex& m) {
    const SpectrumLevels levels = measure_levels(m);
    return fit_noise_floor(levels, find_occupied_band(levels));
}

}  // namespace murmex
