// The noise model's stages run straight on a processor's record, for tests
// and figures: each measures the frame's levels from work_b first, as
// update_noise_model does, then runs one stage. The plugin itself never
// needs these; it measures the levels once per frame.
#pragma once

#include "murmex.h"
#include "noise_floor.h"
#include "occupied_band.h"

namespace murmex {

// The scans over the whole band, from bin 3 up and from N/2 - 2 down.
MinimumScan upward_scan(Murmex& m);
MinimumScan downward_scan(Murmex& m);

// The frame's own band; update_noise_model fits a busy frame in the band
// remembered from quiet ones instead.
OccupiedBand find_occupied_band(Murmex& m);

// The floor's line inside the given band, or inside the band found.
FloorFit fit_noise_floor(Murmex& m, const OccupiedBand& band);
FloorFit fit_noise_floor(Murmex& m);

}  // namespace murmex
