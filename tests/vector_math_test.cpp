// Every kernel of the vector-math unit, at every width this processor runs
// (each forced in turn, so the narrower forms are checked on wide machines
// too), gives the floats of its plain definition: exp, log10 and pow the C
// library's for every argument the gain law and the noise model can give
// them, the others their formula's.
#include "vector_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace murmex::test {
namespace {

#if defined(NDEBUG)
constexpr std::uint32_t kStride = 1;  // every float of the range
constexpr float kShapeStep = 0.1f;
#else
constexpr std::uint32_t kStride = 61;  // unoptimised builds: a dense sample
constexpr float kShapeStep = 1.0f;
#endif

float scalar_exp(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }
float scalar_pow(float b, float e) {
    return static_cast<float>(std::pow(static_cast<double>(b), static_cast<double>(e)));
}
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

const char* name_of(VectorWidth width) {
    switch (width) {
    case VectorWidth::one_lane: return "one lane";
    case VectorWidth::sse2: return "SSE2";
    case VectorWidth::avx: return "AVX";
    case VectorWidth::avx512: return "AVX-512";
    }
    return "?";
}

// Every width this processor runs, SSE2 at least (every x86-64 has it).
const std::span<const VectorWidth> kWidths = runnable_widths();

TEST(VectorWidths, RunnableWidthsRiseToTheWidest) {
    ASSERT_FALSE(kWidths.empty());
    EXPECT_EQ(kWidths.front(), VectorWidth::one_lane);
    EXPECT_EQ(kWidths.back(), widest_width());
    EXPECT_TRUE(std::is_sorted(kWidths.begin(), kWidths.end()));
}

// Every `stride`-th float whose bit pattern lies in [first, last], in batches.
void expect_exp_matches(std::uint32_t first, std::uint32_t last, std::uint32_t stride, VectorWidth width) {
    std::vector<float> batch;
    batch.reserve(4096);
    std::uint64_t mismatches = 0;
    float example = 0.0f;
    auto check = [&] {
        std::vector<float> values = batch;
        exp_in_double(values, width);
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (!same_bits(values[i], scalar_exp(batch[i]))) {
                ++mismatches;
                example = batch[i];
            }
        }
        batch.clear();
    };
    for (std::uint64_t bits = first; bits <= last; bits += stride) {
        batch.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
        if (batch.size() == 4096) check();
    }
    check();
    EXPECT_EQ(mismatches, 0u) << "e.g. exp(" << example << ")";
}

// The gain law's exponent u = ((-|X|) / m) / (N/4) is never positive (a NaN
// aside). Below -2^8 the float result is 0 and above -2^-26 it is 1 whatever
// the double's last bits, so that range gets every float, the rest a sample.
TEST(VectorExp, EqualsTheScalarFloatForEveryGainExponent) {
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    for (const VectorWidth width : kWidths) {
        SCOPED_TRACE(name_of(width));
        expect_exp_matches(bits(-0x1p-26f), bits(-0x1p8f), kStride, width);
        expect_exp_matches(bits(-0.0f), bits(-0x1p-26f), 97 * kStride, width);    // down to the subnormals
        expect_exp_matches(bits(-0x1p8f), bits(-INFINITY), 97 * kStride, width);  // to -infinity
        expect_exp_matches(bits(0.0f), bits(0x1p7f), 97 * kStride, width);        // positive, in case
        std::vector<float> special = {0.0f,
                                      -0.0f,
                                      -INFINITY,
                                      INFINITY,
                                      std::numeric_limits<float>::quiet_NaN(),
                                      -std::numeric_limits<float>::denorm_min(),
                                      -745.2f,
                                      -103.97f,
                                      -87.34f,
                                      88.7f};
        std::vector<float> values = special;
        exp_in_double(values, width);
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_TRUE(same_bits(values[i], scalar_exp(special[i])) ||
                        (std::isnan(values[i]) && std::isnan(special[i])))
                << special[i];
        }
    }
}

float scalar_log10(float x) { return static_cast<float>(std::log10(static_cast<double>(x))); }

// Every stride-th float from `first` to `last` (bit patterns) through
// scaled_log10_in_double against the scalar float times the factor, in float
// (with factor 1, log10 itself).
void expect_log10_matches(std::uint32_t first, std::uint32_t last, std::uint32_t stride, VectorWidth width,
                          float factor = 1.0f) {
    constexpr std::size_t kBatch = 4096;
    std::vector<float> inputs(kBatch), values(kBatch);
    std::uint64_t mismatches = 0;
    float example = 0.0f;
    for (std::uint64_t bits = first; bits <= last;) {
        std::size_t count = 0;
        for (; count < kBatch && bits <= last; ++count, bits += stride) {
            inputs[count] = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        }
        std::copy_n(inputs.begin(), count, values.begin());
        scaled_log10_in_double(std::span(values).first(count), factor, width);
        for (std::size_t i = 0; i < count; ++i) {
            const float expected = factor * scalar_log10(inputs[i]);
            if (!same_bits(values[i], expected)) {
                ++mismatches;
                example = inputs[i];
            }
        }
    }
    EXPECT_EQ(mismatches, 0u) << "e.g. log10(" << example << ")";
}

// The noise model takes log10 of a bin's energy over (N/4)^2: any float from
// +0 to +infinity (and NaN for a NaN bin) can reach it. Every one of them
// (stride 1 below) takes 40 s and matches; the suite checks every 17th (a
// prime, so each binade's sample falls on other mantissas) over the whole
// range and every float of [1/2, 2), where the result nears 0 and its
// relative error matters most.
#if defined(NDEBUG)
constexpr std::uint32_t kLog10Stride = 17;
#else
constexpr std::uint32_t kLog10Stride = 17 * 61;
#endif

TEST(VectorLog10, EqualsTheScalarFloatForEveryNonNegativeFloat) {
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    for (const VectorWidth width : kWidths) {
        SCOPED_TRACE(name_of(width));
        expect_log10_matches(0, bits(INFINITY), kLog10Stride, width);
        expect_log10_matches(bits(0.5f), bits(2.0f), kStride, width);
        std::vector<float> special = {std::numeric_limits<float>::quiet_NaN(), -0.0f, -1.0f, -INFINITY};
        scaled_log10_in_double(special, 1.0f, width);
        EXPECT_TRUE(std::isnan(special[0]));
        EXPECT_EQ(special[1], -INFINITY);
        EXPECT_TRUE(std::isnan(special[2]) && std::isnan(special[3]));
    }
}

// The levels' form, log10 times 10 in one pass: the same guard, the
// product at each of its stores (vector, recomputed lane and padded tail),
// over a sparser sample of every float and every float of [1/2, 2).
TEST(VectorLog10, ScaledEqualsTheFactorTimesTheScalarFloat) {
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    for (const VectorWidth width : kWidths) {
        SCOPED_TRACE(name_of(width));
        expect_log10_matches(0, bits(INFINITY), 7 * kLog10Stride, width, 10.0f);
        expect_log10_matches(bits(0.5f), bits(2.0f), kStride, width, 10.0f);
        expect_log10_matches(bits(1e-12f), bits(1e12f), 101 * kLog10Stride, width, -3.5f);
        std::vector<float> special = {std::numeric_limits<float>::quiet_NaN(), -0.0f, 0.0f, 1.0f, INFINITY};
        scaled_log10_in_double(special, 10.0f, width);
        EXPECT_TRUE(std::isnan(special[0]));
        EXPECT_EQ(special[1], -INFINITY);
        EXPECT_EQ(special[2], -INFINITY);
        EXPECT_TRUE(same_bits(special[3], 0.0f));
        EXPECT_EQ(special[4], INFINITY);
    }
}

// The bases N / (100 k) of every bin at every frame size, to the power
// shape / 20 over a dense sweep of shapes, random shapes and special ones.
TEST(VectorPow, EqualsTheScalarFloatForEverySlopeFactor) {
    std::vector<float> shapes;
    for (float s = -120.0f; s <= 120.0f; s += kShapeStep) shapes.push_back(s);
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> any_shape(-400.0f, 400.0f);
    for (int i = 0; i < 200; ++i) shapes.push_back(any_shape(rng));
    for (float s : {0.0f, -0.0f, 1e-30f, -1e-30f, 1e30f, -1e30f, INFINITY, -INFINITY}) shapes.push_back(s);

    std::uint64_t mismatches = 0;
    for (std::size_t n = 256; n <= 32768; n *= 2) {
        std::vector<float> bases(n / 2);
        std::vector<double> logs(n / 2);
        for (std::size_t k = 1; k <= n / 2; ++k) {
            bases[k - 1] = static_cast<float>(n) / static_cast<float>(100 * k);
            logs[k - 1] = std::log(static_cast<double>(bases[k - 1]));
        }
        std::vector<float> out(bases.size());
        for (const float shape : shapes) {
            const float exponent = shape / 20.0f;
            for (const VectorWidth width : kWidths) {
                pow_in_double(bases, logs, exponent, out, width);
                for (std::size_t i = 0; i < bases.size(); ++i) {
                    if (!same_bits(out[i], scalar_pow(bases[i], exponent))) {
                        ++mismatches;
                        ADD_FAILURE() << "N " << n << " k " << i + 1 << " shape " << shape << " width "
                                      << name_of(width);
                    }
                }
            }
            if (mismatches > 10) return;
        }
    }
}

// Bases that are not the gain law's, over exponents of either sign, and a
// NaN exponent (a NaN shape): NaN for every base but 1, as in the C library.
TEST(VectorPow, EqualsTheScalarFloatForOtherBasesAndPassesNaNOn) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> base(0.001f, 1000.0f);
    std::vector<float> bases(4096);
    for (float& b : bases) b = base(rng);
    bases[0] = 1.0f;
    std::vector<double> logs(bases.size());
    for (std::size_t i = 0; i < bases.size(); ++i) logs[i] = std::log(static_cast<double>(bases[i]));
    std::vector<float> out(bases.size());
    for (const VectorWidth width : kWidths) {
        for (const float exponent : {0.5f, -3.7f, 12.25f, -40.0f, 1e-8f}) {
            pow_in_double(bases, logs, exponent, out, width);
            for (std::size_t i = 0; i < out.size(); ++i) {
                ASSERT_TRUE(same_bits(out[i], scalar_pow(bases[i], exponent)))
                    << bases[i] << "^" << exponent << ", " << name_of(width);
            }
        }
    }
    // Every length up to 17: each width's last, partial stretch.
    for (std::size_t count = 1; count <= 17; ++count) {
        for (const VectorWidth width : kWidths) {
            pow_in_double(std::span(bases).first(count), std::span(logs).first(count), -3.7f,
                          std::span(out).first(count), width);
            for (std::size_t i = 0; i < count; ++i) {
                ASSERT_TRUE(same_bits(out[i], scalar_pow(bases[i], -3.7f))) << count << " bases, " << name_of(width);
            }
        }
    }
    pow_in_double(bases, logs, std::numeric_limits<float>::quiet_NaN(), out);
    EXPECT_EQ(out[0], 1.0f);
    for (std::size_t i = 1; i < out.size(); ++i) ASSERT_TRUE(std::isnan(out[i])) << bases[i];
}

// Bins of every magnitude a float spectrum can hold, from subnormal to near
// overflow and beyond, with zeros, infinities and NaNs among them.
TEST(VectorMagnitude, EqualsHypotfForEveryKindOfBin) {
    std::mt19937 rng(12);
    std::uniform_int_distribution<std::uint32_t> any_bits;
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-150, 128);
    std::vector<std::complex<float>> bins;
    for (int i = 0; i < 2'000'000; ++i) {
        bins.emplace_back(std::ldexp(mantissa(rng), exponent(rng)), std::ldexp(mantissa(rng), exponent(rng)));
        bins.emplace_back(std::bit_cast<float>(any_bits(rng)), std::bit_cast<float>(any_bits(rng)));
        const float near = mantissa(rng);
        bins.emplace_back(near, near * (1.0f + 1e-7f * mantissa(rng)));
    }
    for (float v : {0.0f, -0.0f, INFINITY, -INFINITY, std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max()}) {
        for (float w : {0.0f, 1.0f, -3e38f, 1e-40f, INFINITY, std::numeric_limits<float>::quiet_NaN()}) {
            bins.emplace_back(v, w);
            bins.emplace_back(w, v);
        }
    }
    bins.emplace_back(3.0f, 4.0f);  // an odd count: the last bin alone
    for (const VectorWidth width : kWidths) {
        SCOPED_TRACE(name_of(width));
        std::vector<float> out(bins.size());
        magnitudes(bins, out, width);
        std::size_t mismatches = 0;
        for (std::size_t k = 0; k < bins.size(); ++k) {
            const float expected = std::hypotf(bins[k].real(), bins[k].imag());
            if (!same_bits(out[k], expected) && !(std::isnan(out[k]) && std::isnan(expected)) && ++mismatches < 10) {
                ADD_FAILURE() << "|(" << bins[k].real() << ", " << bins[k].imag() << ")| = " << out[k] << ", hypotf "
                              << expected;
            }
        }
        EXPECT_EQ(mismatches, 0u);
        EXPECT_EQ(out.back(), 5.0f);
    }
}

// Lengths that leave every tail of every width: 0 to 40 elements.
constexpr std::size_t kLongestShort = 40;

std::complex<float> any_bin(std::mt19937& rng) {
    std::uniform_real_distribution<float> part(-3.0f, 3.0f);
    return {part(rng), part(rng)};
}

// Magnitudes with zeros among them, slope factors with zeros (a zero noise
// scale) and NaNs, over every length up to kLongestShort and one long run;
// at every width the exponents equal gain_exponent's, the plain formula.
TEST(VectorGainExponents, EqualTheFormulaAtEveryWidth) {
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> magnitude(0.0f, 50.0f), factor(0.01f, 300.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{17},
                                    std::size_t{kLongestShort}, std::size_t{4097}}) {
        std::vector<float> magnitudes(count), factors(count);
        for (std::size_t k = 0; k < count; ++k) {
            magnitudes[k] = k % 5 == 0 ? 0.0f : magnitude(rng);
            factors[k] = k % 11 == 3 ? nan : factor(rng);
        }
        for (const float scale : {0.0591f, 0.0f, 1e-30f, nan}) {
            for (const float quarter : {64.0f, 2048.0f, 8192.0f, 3.0f}) {
                std::vector<float> expected(count);
                for (std::size_t k = 0; k < count; ++k) {
                    expected[k] = gain_exponent(magnitudes[k], factors[k] * scale, quarter);
                }
                for (const VectorWidth width : kWidths) {
                    std::vector<float> values = magnitudes;
                    gain_exponents(values, factors, scale, quarter, width);
                    for (std::size_t k = 0; k < count; ++k) {
                        ASSERT_TRUE(same_bits(values[k], expected[k]) ||
                                    (std::isnan(values[k]) && std::isnan(expected[k])))
                            << name_of(width) << ", " << count << " values, bin " << k << ", scale " << scale
                            << ", N/4 " << quarter;
                    }
                }
            }
        }
    }
}

// R = Re of the response's bins and the product with R, both parts, at
// every length up to kLongestShort and for a frame's N + 1 bins.
TEST(VectorResponseAndProduct, EqualTheFormulaAtEveryWidth) {
    std::mt19937 rng(32);
    for (std::size_t count = 0; count <= kLongestShort + 8193; count += count < kLongestShort ? 1 : 8193) {
        std::vector<std::complex<float>> bins(count), spectrum(count);
        for (auto& b : bins) b = any_bin(rng);
        for (auto& s : spectrum) s = any_bin(rng);
        if (count > 3) spectrum[2] = {std::numeric_limits<float>::quiet_NaN(), INFINITY};
        for (const VectorWidth width : kWidths) {
            std::vector<float> response(count, -1.0f);
            std::vector<std::complex<float>> product(count);
            response_and_product(bins, spectrum, response, product, width);
            for (std::size_t j = 0; j < count; ++j) {
                const float r = bins[j].real();
                ASSERT_TRUE(same_bits(response[j], r)) << name_of(width) << ", " << count << " bins, R " << j;
                const std::complex<float> p(spectrum[j].real() * r, spectrum[j].imag() * r);
                ASSERT_TRUE((same_bits(product[j].real(), p.real()) || std::isnan(p.real())) &&
                            (same_bits(product[j].imag(), p.imag()) || std::isnan(p.imag())))
                    << name_of(width) << ", " << count << " bins, product " << j;
            }
        }
    }
}

// The same with the mirrored halves written too (the response and the
// product on the grid of their transform, twice as long less two).
TEST(VectorResponseAndProduct, WritesTheMirroredHalvesAtEveryWidth) {
    std::mt19937 rng(34);
    for (std::size_t count = 2; count <= kLongestShort + 8193; count += count < kLongestShort ? 1 : 8193) {
        std::vector<std::complex<float>> bins(count), spectrum(count);
        for (auto& b : bins) b = any_bin(rng);
        for (auto& s : spectrum) s = any_bin(rng);
        const std::size_t length = 2 * (count - 1);
        for (const VectorWidth width : kWidths) {
            std::vector<float> response(length, -1.0f);
            std::vector<std::complex<float>> product(length);
            response_and_product(bins, spectrum, response, product, width);
            for (std::size_t j = 0; j < length; ++j) {
                const std::size_t twin = j < count ? j : length - j;
                const float r = bins[twin].real();
                ASSERT_TRUE(same_bits(response[j], r)) << name_of(width) << ", " << count << " bins, R " << j;
                std::complex<float> p(spectrum[twin].real() * r, spectrum[twin].imag() * r);
                if (j >= count) p = std::conj(p);
                ASSERT_TRUE(same_bits(product[j].real(), p.real()) && same_bits(product[j].imag(), p.imag()))
                    << name_of(width) << ", " << count << " bins, product " << j;
            }
        }
    }
}

bool same_bins(std::complex<float> a, std::complex<float> b) {
    return same_bits(a.real(), b.real()) && same_bits(a.imag(), b.imag());
}

// The window in frequency for every half-spectrum size from 2 to
// kLongestShort bins and a frame's 4097, against windowed_bin bin by bin.
TEST(VectorWindowedSpectrum, EqualsTheKernelAtEveryWidth) {
    std::mt19937 rng(34);
    for (std::size_t bins = 2; bins <= kLongestShort + 4097; bins += bins < kLongestShort ? 1 : 4097) {
        std::vector<std::complex<float>> padded(2 * (bins - 1) + 1);
        for (auto& v : padded) v = any_bin(rng);
        const std::size_t nyquist = bins - 1;
        std::vector<std::complex<float>> expected(bins);
        for (std::size_t k = 0; k <= nyquist; ++k) {
            const std::complex<float> below = k == 0 ? std::conj(padded[2]) : padded[2 * k - 2];
            const std::complex<float> above = k == nyquist ? std::conj(padded[2 * k - 2]) : padded[2 * k + 2];
            expected[k] = windowed_bin(below, padded[2 * k], above);
        }
        for (const VectorWidth width : kWidths) {
            std::vector<std::complex<float>> windowed(bins);
            windowed_spectrum(padded, windowed, width);
            for (std::size_t k = 0; k < bins; ++k) {
                ASSERT_TRUE(same_bins(windowed[k], expected[k]))
                    << name_of(width) << ", " << bins << " bins, bin " << k;
            }
        }
    }
}

// Sliding maxima over gains with ties, zeros of either sign and NaNs (first
// in a window and inside it), for both half widths a frame has and one
// without an unrolled form, against running_maximum.
TEST(VectorWindowMaxima, EqualTheRunningMaximumAtEveryWidth) {
    std::mt19937 rng(35);
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_real_distribution<float> gain(0.0f, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const std::size_t half_width : {std::size_t{2}, std::size_t{3}, std::size_t{5}}) {
        for (std::size_t count = 2 * half_width + 1; count <= 2 * half_width + 1 + kLongestShort + 4097;
             count += count < 2 * half_width + 1 + kLongestShort ? 1 : 4097) {
            std::vector<std::complex<float>> gains(count);
            for (auto& g : gains) {
                const int kind = pick(rng);
                g = {kind == 0 ? nan : kind == 1 ? 0.0f : kind == 2 ? -0.0f : kind == 3 ? 0.5f : gain(rng), 0.0f};
            }
            const std::size_t from = half_width, to = count - half_width;
            for (const VectorWidth width : kWidths) {
                std::vector<std::complex<float>> out(count, {-7.0f, -7.0f});
                window_maxima(gains, half_width, from, to, out, width);
                for (std::size_t j = 0; j < count; ++j) {
                    const std::complex<float> expected =
                        j >= from && j < to
                            ? std::complex<float>(running_maximum(gains, j - half_width, j + half_width), 0.0f)
                            : std::complex<float>(-7.0f, -7.0f);
                    ASSERT_TRUE(same_bins(out[j], expected) ||
                                (std::isnan(out[j].real()) && std::isnan(expected.real())))
                        << name_of(width) << ", o " << half_width << ", " << count << " gains, j " << j;
                }
            }
        }
    }
}

// Energies of bins of every kind, and the local minima of energies with
// ties, plateaus and NaNs, for every length up to kLongestShort and a
// frame's, against the plain definitions.
TEST(VectorEnergiesAndMinima, EqualTheDefinitionsAtEveryWidth) {
    std::mt19937 rng(36);
    std::uniform_int_distribution<int> level(0, 3);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t count = 0; count <= kLongestShort + 4097; count += count < kLongestShort ? 1 : 4097) {
        std::vector<std::complex<float>> bins(count);
        for (std::size_t b = 0; b < count; ++b) bins[b] = b % 13 == 5 ? std::complex<float>(nan, 1.0f) : any_bin(rng);
        std::vector<float> steps(count);  // few distinct values: ties and plateaus
        for (std::size_t b = 0; b < count; ++b) steps[b] = b % 17 == 9 ? nan : static_cast<float>(level(rng));
        std::vector<std::uint64_t> expected_bits(count / 64 + 1, 0);
        for (std::size_t b = 1; b + 1 < count; ++b) {
            if (steps[b - 1] >= steps[b] && steps[b + 1] >= steps[b])
                expected_bits[b / 64] |= std::uint64_t{1} << (b % 64);
        }
        for (const VectorWidth width : kWidths) {
            std::vector<float> out(count), with_scaled(count), scaled(count);
            energies(bins, out, width);
            energies(bins, with_scaled, 1.0f / 2048.0f, scaled, width);
            for (std::size_t b = 0; b < count; ++b) {
                const float e = bins[b].real() * bins[b].real() + bins[b].imag() * bins[b].imag();
                ASSERT_TRUE(same_bits(out[b], e) || (std::isnan(e) && std::isnan(out[b])))
                    << name_of(width) << ", " << count << " bins, energy " << b;
                ASSERT_TRUE(same_bits(with_scaled[b], out[b])) << name_of(width) << ", " << count << " bins, " << b;
                const float s = (out[b] * (1.0f / 2048.0f)) * (1.0f / 2048.0f);
                ASSERT_TRUE(same_bits(scaled[b], s) || (std::isnan(s) && std::isnan(scaled[b])))
                    << name_of(width) << ", " << count << " bins, scaled energy " << b;
            }
            std::vector<std::uint64_t> bits(count / 64 + 1, ~std::uint64_t{0});
            mark_local_minima(steps, bits, width);
            EXPECT_EQ(bits, expected_bits) << name_of(width) << ", " << count << " energies";
        }
    }
}

// The sums below a line over points with NaNs, points just past the margin
// and far from it, for every length up to kLongestShort and a band's 4096,
// against the plain loop, field by field and bit for bit.
TEST(VectorSumsBelowLine, EqualThePlainLoopAtEveryWidth) {
    std::mt19937 rng(37);
    std::uniform_real_distribution<float> level(-80.0f, -20.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t count = 0; count <= kLongestShort + 4096; count += count < kLongestShort ? 1 : 4096) {
        std::vector<float> x(count), y(count);
        for (std::size_t i = 0; i < count; ++i) {
            x[i] = static_cast<float>(std::log10(static_cast<double>(i + 2)));
            y[i] = i % 23 == 4 ? nan : i % 7 == 2 ? -40.0f : level(rng);  // -40: just outside the margin
        }
        const float s = -5.0f, t = -50.0f;
        SumsBelowLine expected;
        for (std::size_t i = 0; i < count; ++i) {
            const bool qualifies = y[i] <= ((s * x[i]) + t) + 10.0f;
            if (!qualifies) continue;
            expected.sxy += x[i] * y[i];
            expected.sxx += x[i] * x[i];
            expected.sx += x[i];
            expected.sy += y[i];
            ++expected.count;
        }
        for (const VectorWidth width : kWidths) {
            const SumsBelowLine sums = sums_below_line(x, y, {s, t}, 10.0f, width);
            EXPECT_EQ(sums.count, expected.count) << name_of(width) << ", " << count << " points";
            EXPECT_TRUE(same_bits(sums.sxy, expected.sxy) && same_bits(sums.sxx, expected.sxx) &&
                        same_bits(sums.sx, expected.sx) && same_bits(sums.sy, expected.sy))
                << name_of(width) << ", " << count << " points";
        }
    }
}

// The two fits' sums in one pass, against two sums_below_line at the same
// width (which the test above holds to the plain loop): inner ranges at the
// start, in the middle and at the end, shorter and longer than a vector,
// empty, and the whole range; lines that take most points and few.
TEST(VectorSumsBelowLine, TwoLinesEqualTwoPassesAtEveryWidth) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> level(-80.0f, -20.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto same = [](const SumsBelowLine& a, const SumsBelowLine& b) {
        return a.count == b.count && same_bits(a.sxy, b.sxy) && same_bits(a.sxx, b.sxx) && same_bits(a.sx, b.sx) &&
               same_bits(a.sy, b.sy);
    };
    const Line line{-5.0f, -50.0f}, inner_line{3.0f, -62.0f};
    for (const std::size_t count : {0u, 1u, 15u, 16u, 17u, 100u, 4095u}) {
        std::vector<float> x(count), y(count);
        for (std::size_t i = 0; i < count; ++i) {
            x[i] = static_cast<float>(std::log10(static_cast<double>(i + 1)));
            y[i] = i % 23 == 4 ? nan : i % 29 == 5 ? -INFINITY : level(rng);
        }
        for (const auto& [from, inner_count] :
             std::vector<std::pair<std::size_t, std::size_t>>{{0, count},
                                                              {0, count / 2},
                                                              {count / 3, count / 3 + (count > 0 ? 1 : 0)},
                                                              {count > 17 ? 17 : 0, count > 34 ? count - 34 : 0},
                                                              {count, 0},
                                                              {count / 2, count - count / 2}}) {
            for (const VectorWidth width : kWidths) {
                SumsBelowLine sums, inner_sums;
                sums_below_two_lines(x, y, line, from, inner_count, inner_line, 10.0f, sums, inner_sums, width);
                const std::string where = std::string(name_of(width)) + ", " + std::to_string(count) + " points, " +
                                          std::to_string(inner_count) + " from " + std::to_string(from);
                EXPECT_TRUE(same(sums, sums_below_line(x, y, line, 10.0f, width))) << where;
                EXPECT_TRUE(same(inner_sums,
                                 sums_below_line(std::span(x).subspan(from, inner_count),
                                                 std::span(y).subspan(from, inner_count), inner_line, 10.0f, width)))
                    << where;
            }
        }
    }
}

// The marked bins of every range [from, to] of a few words, gathered with
// their measures, against the definition: ranges that start and end inside
// a word, on its edges and across several, with words empty and full.
TEST(VectorGatherMarked, EqualsTheDefinitionAtEveryWidth) {
    std::mt19937 rng(40);
    constexpr std::size_t kBins = 300;
    std::vector<std::uint64_t> bits(kBins / 64 + 1);
    for (std::uint64_t& word : bits) word = (static_cast<std::uint64_t>(rng()) << 32) | rng();
    bits[1] = 0;
    bits[2] = ~std::uint64_t{0};
    std::uniform_real_distribution<float> any(-100.0f, 100.0f);
    std::vector<float> powers(kBins), levels(kBins), x(kBins);
    for (std::size_t b = 0; b < kBins; ++b) powers[b] = any(rng), levels[b] = any(rng), x[b] = any(rng) * 0.01f;
    std::vector<float> powers_out(kBins + kGatherSlack), measures_out(kBins + kGatherSlack);
    for (std::size_t from = 0; from < kBins; from += from < 70 ? 1 : 13) {
        for (std::size_t to = from > 0 ? from - 1 : 0; to < kBins; to += to < from + 70 ? 1 : 17) {
            std::vector<float> expected_powers, expected_measures;
            for (std::size_t b = from; b <= to; ++b) {
                if ((bits[b / 64] >> (b % 64) & 1) == 0) continue;
                expected_powers.push_back(powers[b]);
                expected_measures.push_back(levels[b] + -10.0f * x[b]);
            }
            for (const VectorWidth width : kWidths) {
                const std::size_t count =
                    gather_marked(bits, from, to, powers, levels, x, -10.0f, powers_out, measures_out, width);
                ASSERT_EQ(count, expected_powers.size()) << name_of(width) << ", " << from << ".." << to;
                for (std::size_t i = 0; i < count; ++i) {
                    ASSERT_TRUE(same_bits(powers_out[i], expected_powers[i]) &&
                                same_bits(measures_out[i], expected_measures[i]))
                        << name_of(width) << ", " << from << ".." << to << ", " << i;
                }
            }
        }
    }
}

// The largest value at the medians of every three successive powers, both
// ways round, against its definition: powers drawn from a few levels so that
// ties (which the rule settles by position) are common, NaN powers and values
// among them.
TEST(VectorLargestMedianValue, EqualsTheDefinitionAtEveryWidth) {
    std::mt19937 rng(39);
    std::uniform_int_distribution<int> step(0, 5);
    std::uniform_real_distribution<float> any(-100.0f, 100.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t count = 0; count <= kLongestShort + 4096; count += count < kLongestShort ? 1 : 4096) {
        std::vector<float> powers(count), values(count);
        for (std::size_t i = 0; i < count; ++i) {
            powers[i] = i % 29 == 3 ? nan : static_cast<float>(step(rng));
            values[i] = i % 31 == 5 ? nan : any(rng);
        }
        for (const bool reversed : {false, true}) {
            float expected = -INFINITY;
            for (std::size_t i = 0; i + 2 < count; ++i) {
                const std::size_t c =
                    reversed ? i + 2 - static_cast<std::size_t>(median_choice(powers[i + 2], powers[i + 1], powers[i]))
                             : i + static_cast<std::size_t>(median_choice(powers[i], powers[i + 1], powers[i + 2]));
                if (values[c] > expected) expected = values[c];
            }
            for (const VectorWidth width : kWidths) {
                EXPECT_TRUE(same_bits(largest_median_value(powers, values, reversed, width), expected))
                    << name_of(width) << ", " << count << " powers, reversed " << reversed;
            }
        }
    }
}

// The trim's bounded depths below a floor line, for every length up to
// kLongestShort and a walk's, against the rule: levels far above and below
// the line (cut at either bound), exactly at the bounds, NaN and infinite
// levels (NaN counts at the lower bound).
TEST(VectorBoundedDepths, EqualTheRuleAtEveryWidth) {
    std::mt19937 rng(41);
    std::uniform_real_distribution<float> level(-120.0f, 20.0f);
    const Line below{-7.25f, -61.5f};
    const float lead = -4.0f, bound = 30.0f;
    for (std::size_t count = 0; count <= kLongestShort + 2047; count += count < kLongestShort ? 1 : 2047) {
        std::vector<float> x(count), y(count), expected(count);
        for (std::size_t i = 0; i < count; ++i) {
            x[i] = std::log10(static_cast<float>(i + 1));
            y[i] = level(rng);
            const float line = (below.s * x[i]) + below.t;
            switch (i % 11) {
            case 3: y[i] = std::numeric_limits<float>::quiet_NaN(); break;
            case 5: y[i] = -INFINITY; break;
            case 7: y[i] = INFINITY; break;
            case 8: y[i] = line + (lead - bound); break;  // about `bound` deep: at the upper cut
            case 9: y[i] = line + (lead + bound); break;  // about -`bound`: at the lower one
            default: break;
            }
            expected[i] = bounded_depth(x[i], y[i], below, lead, bound);
        }
        for (const VectorWidth width : kWidths) {
            std::vector<float> out(count, -5.0f);
            bounded_depths_below_line(x, y, below, lead, bound, out, width);
            for (std::size_t i = 0; i < count; ++i) {
                ASSERT_TRUE(same_bits(out[i], expected[i]))
                    << name_of(width) << ", " << count << " points, " << i << ": " << out[i] << " vs " << expected[i];
            }
        }
    }
    // The rule itself, where it is known: far below, far above, a NaN, the bounds.
    EXPECT_EQ(bounded_depth(0.0f, -200.0f, {}, lead, bound), bound);
    EXPECT_EQ(bounded_depth(0.0f, 200.0f, {}, lead, bound), -bound);
    EXPECT_EQ(bounded_depth(0.0f, std::numeric_limits<float>::quiet_NaN(), {}, lead, bound), -bound);
    EXPECT_EQ(bounded_depth(0.0f, -10.0f, {}, lead, bound), 6.0f);
    EXPECT_EQ(bounded_depth(0.0f, -34.0f, {}, lead, bound), bound);
    EXPECT_EQ(bounded_depth(0.0f, 26.0f, {}, lead, bound), -bound);
}

// The gains from e^u as a spectrum's real parts, for every length up to
// kLongestShort and a frame's, with the values e^u takes (0 and 1, tiny,
// NaN) among them.
TEST(VectorComplements, EqualTheFormulaAtEveryWidth) {
    std::mt19937 rng(40);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float specials[] = {
        0.0f,       1.0f, 1e-30f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::quiet_NaN(),
        0.99999994f};
    for (std::size_t count = 0; count <= kLongestShort + 4097; count += count < kLongestShort ? 1 : 4097) {
        std::vector<float> values(count);
        for (std::size_t k = 0; k < count; ++k) values[k] = k % 7 == 3 ? specials[k % 6] : unit(rng);
        for (const VectorWidth width : kWidths) {
            std::vector<std::complex<float>> out(count, std::complex<float>(-5.0f, -5.0f));
            complements(values, out, width);
            for (std::size_t k = 0; k < count; ++k) {
                ASSERT_TRUE(same_bits(out[k].real(), 1.0f - values[k]) && same_bits(out[k].imag(), 0.0f))
                    << name_of(width) << ", " << count << " values, " << k;
            }
        }
    }
}

// The overlap-add of a scaled, windowed frame into an accumulator, for every
// length up to kLongestShort and a frame's, against its formula.
TEST(VectorOverlapAdd, EqualsTheFormulaAtEveryWidth) {
    std::mt19937 rng(38);
    std::uniform_real_distribution<float> any(-1e4f, 1e4f);
    for (std::size_t count = 0; count <= kLongestShort + 8192; count += count < kLongestShort ? 1 : 8192) {
        std::vector<float> values(count), weights(count), accumulated(count);
        for (std::size_t j = 0; j < count; ++j) {
            values[j] = any(rng);
            weights[j] = std::abs(any(rng)) * 1e-4f;
            accumulated[j] = any(rng);
        }
        for (const VectorWidth width : kWidths) {
            std::vector<float> out = accumulated;
            add_scaled_and_weighted(values, 1.0f / 16384.0f, weights, out, width);
            for (std::size_t j = 0; j < count; ++j) {
                const float expected = (values[j] * (1.0f / 16384.0f)) * weights[j] + accumulated[j];
                ASSERT_TRUE(same_bits(out[j], expected)) << name_of(width) << ", " << count << " samples, " << j;
            }
        }
    }
}

// The overlap-add that moves its accumulator down as it adds to it: the
// addends a given distance further on in the same buffer (as the frame
// engine reads the earlier frames' overlap a hop further on), each read
// before its place is overwritten, for distances below, at and above every
// width's lanes, and the addends as out itself.
TEST(VectorOverlapAdd, ReadsAddendsFurtherOnBeforeOverwritingThem) {
    std::mt19937 rng(39);
    std::uniform_real_distribution<float> any(-1e4f, 1e4f);
    for (const std::size_t distance : {0u, 1u, 3u, 8u, 15u, 16u, 17u, 64u, 2048u}) {
        for (const std::size_t count : {0u, 1u, 7u, 16u, 31u, 100u, 6144u}) {
            std::vector<float> values(count), weights(count), buffer(count + distance);
            for (std::size_t j = 0; j < count; ++j) {
                values[j] = any(rng);
                weights[j] = std::abs(any(rng)) * 1e-4f;
            }
            for (float& v : buffer) v = any(rng);
            for (const VectorWidth width : kWidths) {
                std::vector<float> moved = buffer;
                add_scaled_and_weighted(values, 1.0f / 16384.0f, weights, std::span(moved).subspan(distance, count),
                                        std::span(moved).first(count), width);
                for (std::size_t j = 0; j < count; ++j) {
                    const float expected = (values[j] * (1.0f / 16384.0f)) * weights[j] + buffer[j + distance];
                    ASSERT_TRUE(same_bits(moved[j], expected))
                        << name_of(width) << ", distance " << distance << ", " << count << " samples, " << j;
                }
                for (std::size_t j = count; j < count + distance; ++j) ASSERT_TRUE(same_bits(moved[j], buffer[j]));
            }
        }
    }
}

}  // namespace
}  // namespace murmex::test
