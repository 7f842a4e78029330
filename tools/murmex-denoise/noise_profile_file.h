// A noise profile: the manual noise model that --learn-noise fitted for each
// channel, kept in a small text file by --save-noise and applied by
// --load-noise to later recordings from the same microphone and room.
//
// The file, one item a line, each line ending in a newline:
//
//   murmex-noise-profile 1
//   # learned by murmex-denoise from take1.wav, 0 s to 1.5 s
//   sample-rate 48000
//   frame-size 8192
//   channels 2
//   channel 1 noise-level -70.53291 noise-shape 0.12345679
//   channel 2 noise-level -71.0038 noise-shape 0.0512345
//
// The first line names the format and its version; lines starting with '#'
// and empty lines are comments. The other lines each appear once, in any
// order, except the channel lines, which are numbered 1 to `channels` in
// order. The values are the plugin's "Noise level (dB)" and "Noise shape
// (dB/decade)" as floats, written so that they read back exactly.
//
// They hold only at the sample rate and frame size they were learned at: the
// level is that of one bin, which for the same noise drops by 3 dB each time
// the frame size doubles, and it is taken at bin N/100, which lies at
// rate/100 Hz, so the level of a sloped noise moves with the rate too. A
// profile that does not fit the run is refused, as is one that is damaged.
#pragma once

#include "output_target.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace murmex_denoise {

struct ChannelNoise {
    float level_db;         // for "Noise level (dB)"
    float shape_db_decade;  // for "Noise shape (dB/decade)"
};

struct SavedNoiseProfile {
    unsigned long sample_rate;  // Hz
    std::size_t frame_size;     // samples, the plugin's analysis frame
    std::vector<ChannelNoise> channels;
};

// The file's text; `comment` (one line, may be empty) says where it came from.
std::string noise_profile_text(const SavedNoiseProfile& profile, const std::string& comment);

// Reads `text` back; throws Failure naming `name` and the line at fault when
// it is not a profile of this version, or is damaged.
SavedNoiseProfile parse_noise_profile(std::string_view text, const std::string& name);

// The profile in the file `name`; throws Failure when it cannot be read or
// parsed.
SavedNoiseProfile read_noise_profile(const std::string& name);

// Throws Failure when `profile`, read from `name`, was learned at another
// rate, frame size or number of channels than this run's.
void check_profile_fits(const SavedNoiseProfile& profile, const std::string& name, unsigned long sample_rate,
                        std::size_t frame_size, std::size_t channels);

// Where --save-noise `name` goes, checked before any work as OUTPUT is: a
// regular file or a new name, neither INPUT nor OUTPUT, and write-protected
// only with `force`.
OutputTarget noise_profile_target(const std::string& name, const std::string& input_name, const OutputTarget& output,
                                  bool force);

// Writes the profile beside `target` and puts it in place whole, as OUTPUT is.
void write_noise_profile(const OutputTarget& target, const SavedNoiseProfile& profile, const std::string& comment);

}  // namespace murmex_denoise
