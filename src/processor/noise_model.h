// Steps 7 and 8 of the automatic noise model: a fitted floor taken into
// noise_scale and noise_shape (update_noise_model, declared in murmex.h,
// runs the whole model). The scale that a level stands for, which the
// manual model uses too, is the gain law's inverse (gain_law.h).
#pragma once

#include "gain_law.h"
#include "murmex.h"
#include "noise_floor.h"

namespace murmex {

// log_of_floor_complement(m.floor_gain), recomputed only when floor_gain
// differs (by bits) from the one it was taken for: the gain follows its
// control, so this is once per setting rather than once per frame.
float floor_complement_log(Murmex& m);

// Takes a fit into the model: replaces it after a reset, blends it later.
void adopt_fit(Murmex& m, const FloorFit& fit);

}  // namespace murmex
