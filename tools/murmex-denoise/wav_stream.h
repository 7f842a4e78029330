// WAV into a pipe. libsndfile writes WAV only where it can seek back to fill
// in the sizes once the audio is written; into a pipe the header goes first,
// its RIFF and data sizes set to 0xFFFFFFFF, "unknown length", as ffmpeg
// writes it. ffmpeg then reads to the end of the stream, sox and libsndfile
// up to 4 GiB of audio (sox's own mark, 0x7FFFF000, would stop ffmpeg and
// libsndfile at 2 GiB).
//
// The header is the one libsndfile writes for the format and the metadata
// set on it (INFO list, bext, cue points, instrument), made in memory; the
// samples follow through libsndfile's headerless writer in the same sample
// format, so they are byte for byte those of a WAV file.
#pragma once

#include "memory_file.h"
#include "sound_file.h"

#include <sndfile.h>

#include <vector>

namespace murmex_denoise {

// Whether WAV of this format can be streamed so: its samples are PCM, float,
// mu-law or A-law, which libsndfile also writes headerless (not ADPCM or
// GSM, whose blocks only its WAV writer makes).
bool wav_streams(int format);

// The headerless format of a streamed WAV's samples.
int wav_sample_format(int format);

// The header of one streamed WAV, in memory until it is sent.
class WavStreamHeader {
public:
    // `info` a WAV or WAVEX format for which wav_streams() holds. Throws
    // Failure when libsndfile cannot make its header.
    explicit WavStreamHeader(const SF_INFO& info);
    WavStreamHeader(const WavStreamHeader&) = delete;
    WavStreamHeader& operator=(const WavStreamHeader&) = delete;

    // The file the metadata is set on before the header is made.
    SNDFILE* get() const { return file_.get(); }
    // The header's bytes up to the first sample, with the sizes unknown.
    std::vector<unsigned char> bytes();

private:
    MemoryFile memory_;
    SF_VIRTUAL_IO io_;
    SoundFile file_;
};

}  // namespace murmex_denoise
