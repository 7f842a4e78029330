// Whether a container's header can count the audio written into it.
//
// WAV, AIFF, AU and the other RIFF- and IFF-like containers keep their sizes
// in 32-bit fields, which wrap beyond 4 GiB (2 GiB for AIFF, whose sizes are
// signed): readers then see a fraction of the file. RF64 is WAV with 64-bit
// sizes, read wherever long WAV files are.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <optional>

namespace murmex_denoise {

// The most bytes of audio the container's header counts, or none when its
// sizes are 64-bit (RF64, W64, CAF) or it counts no bytes (FLAC, Ogg, MP3,
// raw).
std::optional<std::uint64_t> audio_byte_limit(int format);

// Bytes per frame of an uncompressed sample format, or none for a codec.
std::optional<std::uint64_t> bytes_per_frame(int format, int channels);

// Whether `frames` frames fit in the container, as far as can be told from
// the sample format before writing (a codec's size is known only after).
bool holds(int format, int channels, std::uint64_t frames);

struct LengthChoice {
    enum class Outcome { Fits, Rf64, Refused };
    Outcome outcome;
    int format;  // to write: the given one, or its RF64 form
};

// For a known length: the format itself when it holds the audio, RF64 in
// place of a WAV that cannot (same sample format), else a refusal.
LengthChoice format_for_length(int format, int channels, int samplerate, std::uint64_t frames);

}  // namespace murmex_denoise
