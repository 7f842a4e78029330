// What a sound file says about itself, carried from INPUT to OUTPUT before
// any audio is written: every text field libsndfile exposes, the broadcast
// extension (BWF "bext": description, originator, time reference, coding
// history), cue points and the instrument chunk.
#pragma once

#include <sndfile.h>

#include <filesystem>
#include <string>
#include <vector>

namespace murmex_denoise {

// Copies all of it to `output`, which keeps what its format can hold.
void copy_metadata(SNDFILE* input, SNDFILE* output);

// What `input` has and the finished file `written` lacks ("the bext chunk",
// "the cue points", "the genre" ...), for one warning. libsndfile accepts
// some records that a format then does not store, so only reading the file
// back tells.
std::vector<std::string> missing_metadata(SNDFILE* input, const std::filesystem::path& written);

}  // namespace murmex_denoise
