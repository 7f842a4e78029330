// One channel of a sound as --picture shows it, gathered as the samples go
// by: the spectrogram (the power of Hann-windowed frames of kSketchFrame
// samples, every kSketchHop) and the level in short windows. Any length fits
// in bounded memory: when a file would need more columns than a picture can
// show, neighbouring columns are merged in pairs and each column then stands
// for twice as many frames (or windows), its value their mean power.
//
// Plans an FFTW transform at construction (not thread-safe against other
// FFTW planning); add() allocates only when a new column starts.
#pragma once

#include <fftw3.h>

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace murmex_denoise {

inline constexpr std::size_t kSketchFrame = 2048;
inline constexpr std::size_t kSketchHop = 512;
inline constexpr std::size_t kSketchBins = kSketchFrame / 2 + 1;

// Items of `width` values summed into columns of span() consecutive items.
class MergingColumns {
public:
    MergingColumns(std::size_t width, std::size_t max_columns);

    void add(std::span<const double> item);
    std::size_t size() const { return counts_.size(); }
    std::size_t span() const { return span_; }
    // The mean of the items in `column`.
    std::vector<double> mean(std::size_t column) const;

private:
    void merge_pairs();

    std::size_t width_;         // values per item
    std::size_t max_columns_;   // an even number
    std::size_t span_ = 1;      // items per column
    std::size_t items_ = 0;     // added so far
    std::vector<double> sums_;  // size() x width_, row by row
    std::vector<std::size_t> counts_;
};

class SoundSketch {
public:
    explicit SoundSketch(int rate);

    // `count` samples, each `stride` floats after the one before (one
    // channel of interleaved frames).
    void add(const float* samples, std::size_t count, std::size_t stride);

    int rate() const { return rate_; }
    double seconds() const { return static_cast<double>(samples_) / rate_; }
    // Spectrogram columns: each bin's mean power relative to a full-scale
    // sine; a column's time is column_seconds().
    const MergingColumns& spectrum() const { return spectrum_; }
    double column_seconds(std::size_t column) const;
    // Level windows: mean power, centred at level_seconds().
    const MergingColumns& levels() const { return levels_; }
    double level_seconds(std::size_t window) const;
    double level_window_seconds() const;

private:
    void add_frame();

    int rate_;
    std::size_t samples_ = 0;   // added so far
    std::size_t level_window_;  // samples in the shortest level window
    std::vector<double> window_;
    double full_scale_;  // a full-scale sine's power in one bin
    std::vector<float> frame_;
    std::vector<fftwf_complex> transform_;
    std::vector<double> power_;  // of the last frame, per bin
    std::unique_ptr<fftwf_plan_s, void (*)(fftwf_plan)> plan_;
    std::vector<float> pending_;  // samples of the next frame
    MergingColumns spectrum_;
    double level_sum_ = 0.0;  // power summed over the open level window
    std::size_t level_count_ = 0;
    MergingColumns levels_;
};

// Decibels of a power, never below a floor that stands for silence.
double power_db(double power);

}  // namespace murmex_denoise
