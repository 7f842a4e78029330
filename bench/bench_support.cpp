#include "bench_support.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <span>

namespace murmex::bench {

std::vector<float> white_noise(std::size_t count, float amplitude, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-amplitude, amplitude);
    std::vector<float> x(count);
    for (float& v : x) v = distribution(generator);
    return x;
}

void prepare_manual(Murmex& m, std::uint64_t filter_length) {
    m.reallocate(filter_length, frame_size_for(filter_length));
    const std::vector<float> noise = white_noise(m.frame_size);
    std::ranges::copy(noise, m.input_buffer.begin());
    m.floor_gain = static_cast<float>(std::pow(10.0, kReductionDb / -20.0));
    m.noise_scale = static_cast<float>(-std::pow(10.0, kNoiseLevelDb / 20.0) /
                                       std::log(1.0 - static_cast<double>(m.floor_gain)));
    m.noise_shape = kNoiseShape;
    m.reactivity = kReactivity;
    m.automatic = false;
}

void prepare_automatic(Murmex& m, std::uint64_t filter_length) {
    prepare_manual(m, filter_length);
    m.automatic = true;
    for (int frame = 0; frame < 4; ++frame) m.filter_frame();
}

ComplexBuffer transform_source(const Murmex& m) {
    ComplexBuffer source(m.frame_size);
    for (std::size_t i = 0; i < m.frame_size; ++i) source[i] = {m.input_buffer[i], 0.0f};
    return source;
}

void five_transforms(Murmex& m, const ComplexBuffer& source) {
    const std::size_t n = m.frame_size;
    const std::span<Complex> a_short(m.work_a.data(), n);
    const std::span<Complex> b_short(m.work_b.data(), n);
    std::ranges::copy(source, m.work_a.begin());
    std::fill(m.work_b.begin() + static_cast<std::ptrdiff_t>(n), m.work_b.end(), Complex{});
    m.fft_forward->transform(a_short, b_short);
    m.fft_inverse->transform(a_short, b_short);
    m.fft_forward_long->transform(m.work_b, m.work_a);
    m.fft_forward_long->transform(m.work_a, m.work_b);
    m.fft_inverse_long->transform(m.work_b, m.work_a);
}

namespace {

// Median over batches of the mean time per call; each batch runs for at
// least ~15 ms so that clock resolution does not matter.
template <class Call>
double seconds_per_call(Call&& call) {
    using Clock = std::chrono::steady_clock;
    for (int i = 0; i < 3; ++i) call();  // warm caches and plans
    const auto start = Clock::now();
    call();
    const double once = std::chrono::duration<double>(Clock::now() - start).count();
    const auto batch = static_cast<long>(std::clamp(0.015 / std::max(once, 1e-9), 1.0, 1e6));
    std::vector<double> means;
    for (int round = 0; round < 7; ++round) {
        const auto t0 = Clock::now();
        for (long i = 0; i < batch; ++i) {
            call();
            benchmark::ClobberMemory();
        }
        means.push_back(std::chrono::duration<double>(Clock::now() - t0).count() / static_cast<double>(batch));
    }
    std::ranges::nth_element(means, means.begin() + 3);
    return means[3];
}

}  // namespace

double five_transforms_seconds(std::uint64_t filter_length) {
    static std::map<std::uint64_t, double> cache;
    if (const auto it = cache.find(filter_length); it != cache.end()) return it->second;
    Murmex m;
    prepare_manual(m, filter_length);
    const ComplexBuffer source = transform_source(m);
    const double seconds = seconds_per_call([&] { five_transforms(m, source); });
    cache.emplace(filter_length, seconds);
    return seconds;
}

double manual_filter_frame_seconds(std::uint64_t filter_length) {
    static std::map<std::uint64_t, double> cache;
    if (const auto it = cache.find(filter_length); it != cache.end()) return it->second;
    Murmex m;
    prepare_manual(m, filter_length);
    const double seconds = seconds_per_call([&] { m.filter_frame(); });
    cache.emplace(filter_length, seconds);
    return seconds;
}

void measure_references(const benchmark::State&) {
    static const bool warm = [] {
        // A quarter second of transforms before the first measurement.
        Murmex m;
        prepare_manual(m, 4096);
        const ComplexBuffer source = transform_source(m);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        while (std::chrono::steady_clock::now() < until) five_transforms(m, source);
        return true;
    }();
    (void)warm;
    for (const std::uint64_t length : {128, 4096, 16384}) {
        five_transforms_seconds(length);
        manual_filter_frame_seconds(length);
    }
}

}  // namespace murmex::bench
