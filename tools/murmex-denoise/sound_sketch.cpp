/*
 * Condenses one channel of any length into a spectrogram and a level curve of bounded size.
 * Samples enter through SoundSketch::add, which feeds two paths: overlapping windowed frames go
 * through FFTW into spectrum_, and mean powers of short windows go into levels_. Both are
 * MergingColumns, which halve their resolution whenever they are full, so times must be worked out
 * from the current span.
 */
#include "sound_sketch.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace murmex_denoise {

namespace {

// At 48000 Hz this is 960 samples a window.
constexpr double kLevelWindowSeconds = 0.02;
// Stands in for the minus infinity of zero power, and also bounds tiny powers: 1e-16 would be -160
// dB and becomes -150.
constexpr double kSilenceDb = -150.0;
// About the pixels across a panel of the picture: finer columns show nothing more.
constexpr std::size_t kMaxSpectrumColumns = 1024;
// With 20 ms windows the first merge comes after 4096 of them, about 82 seconds.
constexpr std::size_t kMaxLevelWindows = 4096;

}  // namespace

double power_db(double power) { return power > 0.0 ? std::max(10.0 * std::log10(power), kSilenceDb) : kSilenceDb; }

// max_columns must be even, or merge_pairs would drop the last column.
MergingColumns::MergingColumns(std::size_t width, std::size_t max_columns) : width_(width), max_columns_(max_columns) {}

void MergingColumns::add(std::span<const double> item) {
    // Merging comes first, so that the index below uses the new span. With max_columns 4, the
    // fifth item finds 4 / 1 == 4; the columns become 2 of span 2, and it opens column 4 / 2 = 2.
    if (items_ / span_ == max_columns_) merge_pairs();
    const std::size_t column = items_ / span_;
    if (column == counts_.size()) {
        counts_.push_back(0);
        sums_.resize(sums_.size() + width_, 0.0);
    }
    double* sums = sums_.data() + column * width_;
    for (std::size_t i = 0; i < width_; ++i) sums[i] += item[i];
    ++counts_[column];
    ++items_;
}

// Only ever called with max_columns_ full columns, so every column has its pair.
void MergingColumns::merge_pairs() {
    const std::size_t merged = counts_.size() / 2;
    // Works in place: column c is written after its sources 2c and 2c + 1 are read, and later
    // pairs lie further right.
    for (std::size_t c = 0; c < merged; ++c) {
        for (std::size_t i = 0; i < width_; ++i) {
            sums_[c * width_ + i] = sums_[2 * c * width_ + i] + sums_[(2 * c + 1) * width_ + i];
        }
        counts_[c] = counts_[2 * c] + counts_[2 * c + 1];
    }
    counts_.resize(merged);
    sums_.resize(merged * width_);
    span_ *= 2;
}

std::vector<double> MergingColumns::mean(std::size_t column) const {
    std::vector<double> values(sums_.begin() + static_cast<std::ptrdiff_t>(column * width_),
                               sums_.begin() + static_cast<std::ptrdiff_t>((column + 1) * width_));
    // Divides by the column's own count and not by span_, because the last column may be only
    // partly filled.
    for (double& value : values) value /= static_cast<double>(counts_[column]);
    return values;
}

// The plan keeps the addresses of frame_ and transform_, so these buffers must exist before it and
// never be reallocated. The window is at least one sample, even at rates below 50 Hz.
SoundSketch::SoundSketch(int rate)
    : rate_(rate), level_window_(std::max<std::size_t>(1, static_cast<std::size_t>(kLevelWindowSeconds * rate))),
      window_(kSketchFrame), frame_(kSketchFrame), transform_(kSketchBins), power_(kSketchBins),
      plan_(fftwf_plan_dft_r2c_1d(static_cast<int>(kSketchFrame), frame_.data(), transform_.data(), FFTW_ESTIMATE),
            fftwf_destroy_plan),
      spectrum_(kSketchBins, kMaxSpectrumColumns), levels_(1, kMaxLevelWindows) {
    double window_sum = 0.0;
    for (std::size_t i = 0; i < kSketchFrame; ++i) {
        window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kSketchFrame);
        window_sum += window_[i];
    }
    // A sine of amplitude 1 centred on a bin peaks at half the window's sum, so dividing by this
    // square puts it at power 1, or 0 dB.
    full_scale_ = (window_sum / 2.0) * (window_sum / 2.0);
    pending_.reserve(kSketchFrame);
}

// `count` is samples of this channel and `stride` the distance between them: 2 for interleaved
// stereo. State carries over between calls, so block sizes do not matter; a window still
// incomplete at the end is not added.
void SoundSketch::add(const float* samples, std::size_t count, std::size_t stride) {
    samples_ += count;
    for (std::size_t i = 0; i < count; ++i) {
        const float sample = samples[i * stride];
        pending_.push_back(sample);
        if (pending_.size() == kSketchFrame) add_frame();
        level_sum_ += static_cast<double>(sample) * sample;
        if (++level_count_ == level_window_) {
            const double power = level_sum_ / static_cast<double>(level_window_);
            levels_.add(std::span(&power, 1));
            level_sum_ = 0.0;
            level_count_ = 0;
        }
    }
}

// Each bin's power of the windowed frame, then the frame moves on by a hop.
void SoundSketch::add_frame() {
    for (std::size_t i = 0; i < kSketchFrame; ++i) frame_[i] = static_cast<float>(pending_[i] * window_[i]);
    fftwf_execute(plan_.get());
    for (std::size_t k = 0; k < kSketchBins; ++k) {
        const double re = transform_[k][0];
        const double im = transform_[k][1];
        power_[k] = (re * re + im * im) / full_scale_;
    }
    spectrum_.add(power_);
    // The samples after the hop stay as the start of the next frame, which makes frames overlap.
    pending_.erase(pending_.begin(), pending_.begin() + kSketchHop);
}

// The middle of the frames' middles.
double SoundSketch::column_seconds(std::size_t column) const {
    // With span 2, column 3 holds frames 6 and 7, so its centre is 6.5 hops plus half a frame.
    const double span = static_cast<double>(spectrum_.span());
    const double first = static_cast<double>(column) * span;
    return ((first + (span - 1.0) / 2.0) * kSketchHop + kSketchFrame / 2.0) / rate_;
}

double SoundSketch::level_seconds(std::size_t window) const {
    return (static_cast<double>(window) + 0.5) * level_window_seconds();
}

// Uses the whole number of samples, not the nominal 20 ms: at 11025 Hz a window is 220 samples,
// about 19.95 ms, and each merge doubles it.
double SoundSketch::level_window_seconds() const { return static_cast<double>(level_window_ * levels_.span()) / rate_; }

}  // namespace murmex_denoise
