/*
 * Makes repeatable test signals and reduces sample spans to single figures, keeping no state
 * between calls.
 */
#include "signals.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace murmex::test {

std::vector<float> white_noise(std::size_t count, float deviation, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal(0.0f, deviation);
    std::vector<float> x(count);
    for (float& v : x) v = normal(rng);
    return x;
}

std::vector<float> sine(std::size_t count, float amplitude, double cycles_per_sample) {
    std::vector<float> x(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The phase comes from the index in double each time, so rounding doesn't build up along
        // the signal.
        x[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * cycles_per_sample * static_cast<double>(i)));
    }
    return x;
}

float rms(std::span<const float> x) {
    double sum = 0.0;
    for (float v : x) sum += static_cast<double>(v) * v;
    // An empty span gives 0/0, a NaN.
    return static_cast<float>(std::sqrt(sum / static_cast<double>(x.size())));
}

float peak(std::span<const float> x) {
    float p = 0.0f;
    // A NaN sample compares false and leaves p as it was, so only all_finite reveals it.
    for (float v : x) p = std::max(p, std::fabs(v));
    return p;
}

float decibels(float ratio) { return 20.0f * std::log10(ratio); }

bool all_finite(std::span<const float> x) {
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

}  // namespace murmex::test
