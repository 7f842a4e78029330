// INPUT through libsndfile: opening it, and what its reading tells about the
// file being whole.
#pragma once

#include "sound_file.h"

#include <sndfile.h>

#include <optional>
#include <string>

namespace murmex_denoise {

struct InputFile {
    SoundFile file;
    SF_INFO info;
    std::string name;            // for messages
    std::optional<SF_INFO> raw;  // the layout raw audio was read with
};

// Whether the header gave the length: read from a pipe, libsndfile reports
// a length near 2^62 frames instead.
bool length_known(const SF_INFO& info);

// `name` a path or "-", read as raw audio of the layout `raw` when given
// (raw_audio.h). Throws Failure when the file cannot be opened or is not a
// sound file, or is a sound file with a header while `raw` is given.
InputFile open_input(const std::string& name, const std::optional<SF_INFO>& raw = std::nullopt);

// Why the input ends before its header said, if it does: libsndfile shortens
// a truncated file's length silently and only its log tells.
std::optional<std::string> truncation_note(SNDFILE* input, sf_count_t frames_read);

// Why the audio read is not the whole of the input, if a decoder says so: an
// error that is not the end of a truncated file (a damaged FLAC frame), or an
// Ogg stream whose end is there but whose pages were not all decoded.
// `error` is the first sf_error() seen after a read (every libsndfile call
// clears it).
std::optional<std::string> input_damage(SNDFILE* input, sf_count_t frames_read, int error);

}  // namespace murmex_denoise
