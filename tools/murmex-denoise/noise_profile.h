// Learning the plugin's manual noise model from a noise-only stretch.
//
// Each channel is fitted on its own, since each runs its own plugin instance.
// The stretch is cut into Hann-windowed frames of the plugin's frame size N,
// hop N/2. For each bin b the RMS over the frames
// of the DFT magnitude gives a level y_b = 20 log10(|X_b| / (N/4)), the units
// of the "Noise level (dB)" control. A least-squares line y = k + a log10(b)
// over the bins of the band that the plugin's automatic model finds in that
// mean spectrum (bins 1 .. N/2-1 at full band) gives the noise level as the
// line's value at the reference bin N/100 and the noise shape as -a (dB per
// decade of bin index).
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace murmex_denoise {

struct NoiseProfile {
    double level_db;          // for "Noise level (dB)"
    double shape_db_decade;   // for "Noise shape (dB/decade)"
    std::size_t frame_count;  // frames measured in this channel
    // How much the frames' level varies (standard deviation in dB), and how
    // much it would for steady Gaussian noise of this spectrum.
    double level_spread_db;
    double expected_spread_db;
    std::size_t silent_frames;  // frames of nothing but zeros
};

// Why a fitted stretch does not look like steady noise, if it does not.
std::optional<std::string> unsteadiness(const NoiseProfile& profile);

// Fits each channel of interleaved samples of `channels` channels. Throws
// Failure when the samples hold less than one frame per channel, or a
// channel holds nothing but silence.
std::vector<NoiseProfile> fit_noise_profiles(std::span<const float> interleaved, std::size_t channels,
                                             std::size_t frame_size);

// Reads [start, end) seconds of `input` (raw audio of layout `raw` when
// given) and fits each channel.
std::vector<NoiseProfile> learn_noise_profiles(const std::filesystem::path& input, double start, double end,
                                               std::size_t frame_size, const std::optional<SF_INFO>& raw);

}  // namespace murmex_denoise
