// What libsndfile's log says about a header's sizes. Programs that write WAV
// into a pipe (ffmpeg, for one) cannot go back to fill in the sizes, and
// write 0xFFFFFFFF, "unknown length", instead: such a stream is as long as
// it turns out to be, not truncated.
#pragma once

#include <sndfile.h>

namespace murmex_denoise {

// The size a header gives when its writer did not know it.
inline constexpr long long kUnknownSize = 0xFFFFFFFFLL;

// Whether the header of the opened `file` gives its audio's size as unknown.
bool announces_unknown_length(SNDFILE* file);

}  // namespace murmex_denoise
