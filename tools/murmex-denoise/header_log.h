// What libsndfile's log says about a header's sizes. Programs that write WAV
// into a pipe cannot go back to fill in the sizes, and write a mark for
// "unknown length" instead: 0xFFFFFFFF (ffmpeg, and this tool), 0x7FFFF000
// (sox). Such a stream is as long as it turns out to be, not truncated.
#pragma once

#include <sndfile.h>

namespace murmex_denoise {

// The size a header gives when its writer did not know it.
inline constexpr long long kUnknownSize = 0xFFFFFFFFLL;
inline constexpr long long kSoxUnknownSize = 0x7FFFF000LL;

inline bool unknown_size(long long size) { return size == kUnknownSize || size == kSoxUnknownSize; }

// Whether the header of the opened `file` gives its audio's size as unknown.
bool announces_unknown_length(SNDFILE* file);

}  // namespace murmex_denoise
