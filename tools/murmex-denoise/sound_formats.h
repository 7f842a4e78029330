// What the tool says and knows about a libsndfile format (a container and a
// sample format or codec, `SF_FORMAT_WAV | SF_FORMAT_PCM_16`).
#pragma once

#include <sndfile.h>

#include <string>

namespace murmex_denoise {

// "WAV (Microsoft), Signed 16 bit PCM" and "WAV (Microsoft)" for messages.
std::string format_name(int format);
std::string container_name(int format);

// Why a container cannot take this much audio, and what to choose instead.
std::string beyond_header_text(int format);

// Whether the format stores whole numbers, which clip beyond full scale
// (PCM and the codecs built on it, not float or the lossy codecs).
bool integer_subtype(int format);

// Whether libsndfile writes a file of this format without any audio that it
// reads back (FLAC, Opus and MP3 write nothing decodable without audio).
bool empty_file_decodes(const SF_INFO& format);

}  // namespace murmex_denoise
