// The Hann window value shared by the analysis window, the synthesis window
// and the dry compensation. Its rounding is part of the plugin's output: the
// argument is built in float, the cosine is taken in double and rounded back,
// so every use with the same (j, n) yields the same float.
#pragma once

#include <cmath>
#include <cstddef>

namespace murmex {

inline constexpr float kPi = 3.1415927f;

inline float hann(std::size_t j, std::size_t n) {
    const float phase = ((static_cast<float>(j) / static_cast<float>(n)) * 2.0f) * kPi;
    const float v = static_cast<float>(std::cos(static_cast<double>(phase)));
    return (1.0f - v) * 0.5f;
}

}  // namespace murmex
