// Test signals and the measurements the suites make on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace murmex::test {

// Gaussian white noise, reproducible per seed.
std::vector<float> white_noise(std::size_t count, float deviation, std::uint32_t seed = 1);
std::vector<float> sine(std::size_t count, float amplitude, double cycles_per_sample);

float rms(std::span<const float> x);
float peak(std::span<const float> x);
float decibels(float ratio);
bool all_finite(std::span<const float> x);

}  // namespace murmex::test
