// Steps 7 and 8 of the automatic noise model: a fitted floor taken into
// noise_scale and noise_shape (update_noise_model, declared in murmex.h,
// runs the whole model); and the scale that a level stands for, which the
// manual model uses too.
#pragma once

#include "murmex.h"
#include "noise_floor.h"

namespace murmex {

// The noise_scale that a fitted level (dB, at the reference bin) stands for.
float scale_for_level(float level, float floor_gain);

// Takes a fit into the model: replaces it after a reset, blends it later.
void adopt_fit(Murmex& m, const FloorFit& fit);

}  // namespace murmex
