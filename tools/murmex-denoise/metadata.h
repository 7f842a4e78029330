// What a sound file says about itself, carried from INPUT to OUTPUT before
// any audio is written: every text field libsndfile exposes, the broadcast
// extension (BWF "bext": description, originator, time reference, coding
// history), cue points and the instrument chunk.
#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

namespace murmex_denoise {

// Copies what `output`'s format can hold; returns the names of what the
// input had and the output's format cannot hold ("bext", "cue points",
// "the genre" ...), for one warning.
std::vector<std::string> copy_metadata(SNDFILE* input, SNDFILE* output);

}  // namespace murmex_denoise
