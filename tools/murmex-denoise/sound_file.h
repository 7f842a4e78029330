// An open libsndfile file, closed when its owner goes, and the name that
// stands for the standard streams.
#pragma once

#include <sndfile.h>

#include <memory>

namespace murmex_denoise {

struct SndfileCloser {
    void operator()(SNDFILE* file) const noexcept { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SndfileCloser>;

// The name that stands for standard input as INPUT and standard output as OUTPUT.
inline constexpr const char* kStandardStream = "-";

}  // namespace murmex_denoise
