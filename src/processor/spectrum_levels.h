// The first stage of the automatic noise model: every bin's level and
// abscissa, as the later stages (band, anchors, selection and fit) read them.
//
// The levels of bins 0..N/2 are computed once per frame into a LevelBuffers
// record, four at a time. The upward scan, which in rare frames runs on
// past N/2, finds the mirrored half of the analysis spectrum (bins N/2+1 ..
// N-1, never written: bin b is the conjugate of bin N-b, whose energy and so
// level are the same floats) through the twins, and work_b[N..2N) computed on
// demand. Either way a level is the float bin_level gives.
#pragma once

#include "fft_plan.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace murmex {

class Murmex;

// The level of one bin in the units of the "Noise level (dB)" control.
float bin_level(Complex value, std::uint64_t frame_size);
// log10 of a bin index, taken in double and rounded to float.
float abscissa(std::size_t bin);

// Where one frame's levels are measured, for frames of one size N: all
// that the band detection and the fit read beside the spectrum. Sized by
// level_buffers_for, where the processor reallocates.
struct LevelBuffers {
    std::uint64_t frame_size = 0;
    SampleBuffer abscissa;                    // log10(b) of the float b, b < 2N
    SampleBuffer levels;                      // bin_level of bins 0..N/2
    SampleBuffer powers;                      // re^2 + im^2 of bins 0..N/2
    std::vector<std::uint64_t> power_minima;  // bit b: bin b's power is a local minimum, 1 <= b <= N/2 - 1
    std::vector<std::uint64_t> level_minima;  // bit b: bin b's level is a local minimum, 1 <= b <= N/2 - 1
};

LevelBuffers level_buffers_for(std::uint64_t frame_size);

// What the model's stages read of one frame: its spectrum, its levels of
// bins 0..N/2, and the abscissa table.
class SpectrumLevels {
public:
    SpectrumLevels(std::span<const Complex> spectrum, const LevelBuffers& buffers);

    std::uint64_t frame_size() const { return frame_size_; }
    // Levels of bins 0..2N-1; from the array up to N/2, and for the
    // mirrored half below N from the twin's entry.
    float level(std::size_t bin) const {
        if (bin < levels_.size()) return levels_[bin];
        if (bin < frame_size_) return levels_[frame_size_ - bin];
        return bin_level(spectrum_[bin], frame_size_);
    }
    // log10(bin) for bins 0..2N-1, from the table.
    float x(std::size_t bin) const { return abscissa_[bin]; }
    // The levels of bins 0..N/2, for loops that stay below N/2, and the
    // abscissa table, for loops over neighbouring bins.
    std::span<const float> measured() const { return levels_; }
    std::span<const float> x_table() const { return abscissa_; }
    // Bit b set when the power of bin b (1 <= b <= N/2 - 1) is a local
    // minimum (word b / 64, bit b % 64).
    std::span<const std::uint64_t> power_minima() const { return power_minima_; }
    // Energy re^2 + im^2 of bins 0..2N-1 (of the twin in the mirrored half).
    float power(std::size_t bin) const {
        if (bin < powers_.size()) return powers_[bin];
        const Complex v = spectrum_[bin >= frame_size_ ? bin : frame_size_ - bin];
        return v.real() * v.real() + v.imag() * v.imag();
    }
    // The powers of bins 0..N/2.
    std::span<const float> powers() const { return powers_; }
    // The first bin b in [from, to] (from <= to; 1 <= b <= N/2 - 1) whose
    // power no neighbour's exceeds (power(b-1) >= power(b) and power(b+1) >=
    // power(b), IEEE), or 0 when there is none.
    std::size_t power_minimum_upward(std::size_t from, std::size_t to) const;
    // Likewise the last such bin in [to, from] (to <= from), or 0.
    std::size_t power_minimum_downward(std::size_t from, std::size_t to) const;
    // The same two searches over the levels' local minima (level(b-1) >=
    // level(b) and level(b+1) >= level(b), IEEE), for 1 <= b <= N/2 - 1.
    std::size_t level_minimum_upward(std::size_t from, std::size_t to) const;
    std::size_t level_minimum_downward(std::size_t from, std::size_t to) const;

private:
    std::span<const Complex> spectrum_;
    std::span<const float> levels_;
    std::span<const float> powers_;
    std::span<const std::uint64_t> power_minima_;
    std::span<const std::uint64_t> level_minima_;
    std::span<const float> abscissa_;
    std::uint64_t frame_size_;
};

// Bits per word of the minima's bit set.
inline constexpr std::size_t kMinimaWordBits = 64;

// The first set bit b of `bits` in [from, to], or 0 when there is none.
// Inline, as the band walks call it once per minimum: a call would spill
// the walks' running state each time.
inline std::size_t first_set_bit(std::span<const std::uint64_t> bits, std::size_t from, std::size_t to) {
    std::size_t b = from;
    while (b <= to) {
        const std::uint64_t word = bits[b / kMinimaWordBits] >> (b % kMinimaWordBits);
        if (word == 0) {
            b = (b / kMinimaWordBits + 1) * kMinimaWordBits;
            continue;
        }
        b += static_cast<std::size_t>(std::countr_zero(word));
        return b <= to ? b : 0;
    }
    return 0;
}

// The last set bit b of `bits` in [to, from] (to <= from), or 0.
inline std::size_t last_set_bit(std::span<const std::uint64_t> bits, std::size_t from, std::size_t to) {
    std::size_t b = from;
    while (b >= to && b > 0) {
        const std::size_t shift = kMinimaWordBits - 1 - b % kMinimaWordBits;
        const std::uint64_t word = bits[b / kMinimaWordBits] << shift;
        if (word == 0) {
            if (b < kMinimaWordBits) return 0;
            b = (b / kMinimaWordBits) * kMinimaWordBits - 1;
            continue;
        }
        b -= static_cast<std::size_t>(std::countl_zero(word));
        return b >= to ? b : 0;
    }
    return 0;
}

inline std::size_t SpectrumLevels::power_minimum_upward(std::size_t from, std::size_t to) const {
    return first_set_bit(power_minima_, from, to);
}

inline std::size_t SpectrumLevels::power_minimum_downward(std::size_t from, std::size_t to) const {
    return last_set_bit(power_minima_, from, to);
}

inline std::size_t SpectrumLevels::level_minimum_upward(std::size_t from, std::size_t to) const {
    return first_set_bit(level_minima_, from, to);
}

inline std::size_t SpectrumLevels::level_minimum_downward(std::size_t from, std::size_t to) const {
    return last_set_bit(level_minima_, from, to);
}

// powers[b] and levels[b] = bin_level(spectrum[b]) for b = 0..N/2, the bits
// of power_minima and level_minima for bins 1..N/2-1, and the view on them.
// The band detection reads bins 0..N/2 of `spectrum` alone; the fit's upward
// scan, which can run on past N/2, reads up to 2N-1.
SpectrumLevels measure_levels(std::span<const Complex> spectrum, LevelBuffers& buffers);
// The same for the frame in the record's work_b.
SpectrumLevels measure_levels(Murmex& m);

}  // namespace murmex
