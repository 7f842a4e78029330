// The adaptive gain step's noise estimate: per bin, the noise power as a
// multiple of the model's line.
//
// The line (noise_scale and noise_shape, automatic or set by hand) follows
// the noise's level from frame to frame but can only draw a straight slope;
// a hum's harmonics, a fan's peaks or a codec's shaped floor stand far above
// it. So each bin keeps the ratio of its power to the line's, averaged over
// its near neighbours and smoothed over time, and the minimum of that ratio
// over the last 5 s (minimum statistics): speech moves a bin's power up and
// away for syllables at a time, the noise keeps coming back to its own
// level. The minimum of a fluctuating power sits below its mean by a factor
// set by how many frames the window spans and how much they were averaged,
// and that factor, measured, is put back (minimum_bias). The estimate never
// goes below 1: the line is its lower bound.
//
// As the line already follows the noise's level, the ratio changes only
// when the noise's shape does, so the window can be long without making
// the mode slow to follow a louder or quieter noise.
//
// Time constants are samples of hop: the processor never learns the sample
// rate, so the seconds stated are those at 48 kHz (three times as long at
// 16 kHz, a quarter as long at 192 kHz).
#pragma once

#include "fft_plan.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace murmex {

// The rate at which the time constants and widths in Hz are stated.
inline constexpr std::size_t kReferenceRate = 48000;
// The power ratio's smoothing over time, 0.1 s at 48 kHz, and over the bins
// within 10 Hz either side: at long frames a bin is narrow and frames are
// few per second, and the average over neighbours keeps the minimum's
// scatter from growing with the frame size. Narrower than a hum
// harmonic's spacing, so tones keep their own bins.
inline constexpr float kRatioSmoothingSamples = 4800.0f;
inline constexpr std::size_t kRatioHalfWidthHz = 10;
// The minimum's window, 5 s at 48 kHz, tracked in four sub-windows so that
// it forgets a low value within a quarter window of its end. Long, as the
// line follows the level: a voice that speaks for seconds on end must not
// become the noise of the bins it fills.
inline constexpr std::size_t kSubWindows = 4;
inline constexpr std::uint64_t kSubWindowSamples = 60000;

struct NoiseSpectrum {
    std::size_t bins = 0;           // N/2 + 1
    SampleBuffer smoothed;          // the ratio to the line, smoothed over time
    SampleBuffer sub_minima;        // kSubWindows rows of bins: each sub-window's minimum
    SampleBuffer noise;             // the estimate: noise power over the line's, >= 1
    SampleBuffer clean_power;       // the last frame's G^2 |X|^2, for the a priori SNR
    SampleBuffer powers;            // scratch: this frame's |X|^2
    SampleBuffer line_powers;       // scratch: the line's power per bin
    SampleBuffer ratios;            // scratch: their ratio, averaged over neighbours
    SampleBuffer posteriori;        // scratch: a posteriori SNR, |X|^2 over the noise estimate
    SampleBuffer priori;            // scratch: a priori SNR
    SampleBuffer local;             // scratch: its average over near neighbours
    SampleBuffer broad;             // scratch: its average over a wide band
    SampleBuffer absence;           // scratch: -v, then e^-v, of the speech presence test
    DoubleBuffer running_sums;      // scratch: prefix sums for the wide averages
    SampleBuffer finite_values;     // scratch: the values averaged, non-finite ones as 0
    std::size_t sub_window = 0;     // the row being filled
    std::uint64_t sub_samples = 0;  // samples of hop in it so far
    bool started = false;           // a frame has been taken in since the estimate was cleared
};

// Whether x is finite, as one comparison that vectorizes (std::isfinite
// keeps the loops around it scalar).
inline bool is_finite(float x) { return std::abs(x) <= std::numeric_limits<float>::max(); }

// The bins within `hertz` of a bin at 48 kHz, for frame size N.
inline std::size_t bins_within(std::size_t frame_size, std::size_t hertz) {
    return (frame_size * hertz) / kReferenceRate;
}

// The weight a recursive average keeps on its past after `hop` samples, for
// a time constant of `samples`: e^(-hop / samples), in double.
float keep_for(std::size_t hop, float samples);

// Bins 0..K of `values` averaged over +-w neighbours into `out` (which may
// be `values`), the window cut at the ends; non-finite values count as 0.
// Works in the spectrum's scratch buffers.
void average_over_neighbours(std::span<const float> values, std::size_t w, NoiseSpectrum& spectrum,
                             std::span<float> out);

// Sized for frame size N, cleared.
NoiseSpectrum noise_spectrum_for(std::size_t frame_size);

// Forgets every frame: the next one starts the estimate.
void clear(NoiseSpectrum& spectrum);

// The factor by which the window's minimum sits below the mean, for frame
// size N (a power of two from 256) and the hop of `fast` mode or not.
float minimum_bias(std::size_t frame_size, bool fast);

// Takes this frame's powers and the line's (in spectrum.powers and
// spectrum.line_powers) into the estimate; `hop` samples since the last.
// Bins whose own ratio is not finite, or that hold no power, leave their
// state as it was; so does the whole frame unless `whole`: a frame that
// digital silence fills in part holds only part of the noise, and its low
// powers would set the minimum below the noise for a whole window.
void update_noise_spectrum(NoiseSpectrum& spectrum, std::size_t hop, float bias, bool whole);

}  // namespace murmex
