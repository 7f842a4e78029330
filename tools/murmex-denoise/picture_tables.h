// The text tables that picture.gp plots, from the sketches of one channel
// before and after the plugin:
//   before.dat, after.dat  spectrogram cells, "seconds kHz dB", a blank line
//                          after each column
//   removed.dat            before minus after in dB, the same cells
//   levels.dat             "seconds before_dB after_dB", one level window a line
// and the numbers the script needs beside them.
#pragma once

#include "sound_sketch.h"

#include <filesystem>
#include <string>

namespace murmex_denoise {

struct PictureFacts {
    double floor_db;         // the noise floor the spectrograms' colours start from
    double seconds;          // the sound's length
    double nyquist_khz;      // the top of the frequency axis
    double level_window_ms;  // the length of one level window
    std::string summary;     // the level change in the quiet and the loud parts
};

// Throws Failure when a table cannot be written or the sound is shorter than
// one spectrogram frame. `before` and `after` have seen the same number of
// samples.
PictureFacts write_picture_tables(const std::filesystem::path& folder, const SoundSketch& before,
                                  const SoundSketch& after);

}  // namespace murmex_denoise
