// The frame engine: latency, pass-through, block-size invariance, warm-up
// geometry, mode switches and what a real noise model does to a stream.
#include "filter_stages.h"
#include "processor_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace murmex::test {
namespace {

// Runs whole streams through a ProcessorHarness and compares the output with the input delayed by
// one frame of N samples, or with another run of the same stream. The harness holds the controls
// and the processor; process cuts a stream into blocks, while run passes a single block, so a test
// can change a control or inspect fill and output_buffer between blocks. State carries over from
// block to block, which is why each comparison starts from a new harness. Most expectations rest
// on the geometry: in normal mode the hop is N/4 and the overlap 3N/4.
std::vector<float> delayed(std::span<const float> x, std::size_t by, float gain = 1.0f) {
    std::vector<float> y(x.size(), 0.0f);
    for (std::size_t t = by; t < x.size(); ++t) y[t] = gain * x[t - by];
    return y;
}

// The name becomes the suffix of the generated test, so within a suite it must be unique and made
// of letters, digits and underscores.
struct ModeCase {
    const char* name;
    bool fast;
    bool residual;
};

class PassThrough : public testing::TestWithParam<ModeCase> {};

// At 0 dB the filter passes every frame, so the engine alone shapes the
// output: the input delayed by N, and a residual that is silent in both modes
// (the subtracted input carries the same window weight as the filtered sum).
TEST_P(PassThrough, OutputIsTheInputDelayedByOneFrame) {
    const ModeCase c = GetParam();
    Controls controls = pass_through(1000.0f);
    controls.fast = c.fast ? 1.0f : 0.0f;
    controls.residual = c.residual ? 1.0f : 0.0f;
    ProcessorHarness h(controls);
    const std::vector<float> in = white_noise(20000, 0.25f, 5);
    // 333 shares no factor with N = 2048, so the block edges keep falling at different places
    // within the frames.
    const std::vector<float> out = h.process(in, 333);
    const std::size_t n = h.processor.frame_size;
    ASSERT_EQ(n, 2048u);
    // In residual mode the expected stream is all zeros, so the absolute tolerance below bounds
    // what is left over.
    const float gain = c.residual ? 0.0f : 1.0f;
    const std::vector<float> expected = delayed(in, n, gain);
    for (std::size_t t = 0; t < out.size(); ++t) ASSERT_NEAR(out[t], expected[t], 2e-5f) << "output sample " << t;
}

INSTANTIATE_TEST_SUITE_P(Modes, PassThrough,
                         testing::Values(ModeCase{"normal", false, false}, ModeCase{"fast", true, false},
                                         ModeCase{"residual", false, true}, ModeCase{"fast_residual", true, true}),
                         [](const auto& info) { return info.param.name; });

class ResidualAtReduction : public testing::TestWithParam<ModeCase> {};

// The residual is filtered minus input, so subtracting it from the output of
// the same stream gives back the input, delayed by N, whatever the filter did.
TEST_P(ResidualAtReduction, OutputLessResidualIsTheDelayedInput) {
    const ModeCase c = GetParam();
    const std::size_t n = 8192;
    const float sigma = 0.05f;
    // For sigma 0.05 and N = 8192 this is about -57.4 dB. It assumes the default filter length,
    // which the check on frame_size confirms after the runs.
    const float level = 10.0f * std::log10(6.0f * sigma * sigma / static_cast<float>(n));
    std::vector<float> in = white_noise(60000, sigma, 17);
    // 700.5 cycles per frame puts the tone midway between two bins, so its energy is spread
    // instead of sitting in one.
    const std::vector<float> tone = sine(in.size(), 0.3f, 700.5 / 8192.0);
    for (std::size_t t = 0; t < in.size(); ++t) in[t] += tone[t];
    Controls controls = manual_model(12.0f, level, 0.0f);
    controls.fast = c.fast ? 1.0f : 0.0f;
    ProcessorHarness kept(controls);
    controls.residual = 1.0f;
    ProcessorHarness removed(controls);
    const std::vector<float> output = kept.process(in, 1000);
    const std::vector<float> residual = removed.process(in, 1000);
    ASSERT_EQ(kept.processor.frame_size, n);
    const std::vector<float> expected = delayed(in, n);
    float largest_residual = 0.0f;
    for (std::size_t t = 0; t < output.size(); ++t) {
        ASSERT_NEAR(output[t] - residual[t], expected[t], 2e-5f) << "output sample " << t;
        largest_residual = std::max(largest_residual, std::fabs(residual[t]));
    }
    // Without this the test would prove little: a filter that passed everything would have a zero
    // residual and still satisfy the identity above. The bound is 0.025.
    EXPECT_GT(largest_residual, 0.5f * sigma) << "12 dB removes something";
}

INSTANTIATE_TEST_SUITE_P(Modes, ResidualAtReduction,
                         testing::Values(ModeCase{"normal", false, true}, ModeCase{"fast", true, true}),
                         [](const auto& info) { return info.param.name; });

TEST(FrameEngine, StartsSilentAndDelaysByTheFrameSize) {
    for (float length : {128.0f, 4096.0f}) {
        Controls controls;  // port defaults: automatic model, 12 dB
        controls.filter_length = length;
        ProcessorHarness h(controls);
        std::vector<float> in = white_noise(40000, 0.01f, 2);
        const std::size_t at = 20000;
        // An impulse 90 times the noise's sigma marks one instant of the stream. Its peak should
        // leave at 20000 + 256 for length 128 and at 20000 + 8192 for length 4096, both well
        // inside the 40000 samples.
        in[at] = 0.9f;
        const std::vector<float> out = h.process(in, 512);
        const std::size_t n = h.processor.frame_size;
        for (std::size_t t = 0; t < n; ++t) ASSERT_EQ(out[t], 0.0f) << "output sample " << t;
        const auto loudest = std::max_element(out.begin(), out.end(), [](float a, float b) {
            return std::fabs(a) < std::fabs(b);
        });
        EXPECT_EQ(static_cast<std::size_t>(loudest - out.begin()), at + n);
    }
}

struct Partition {
    const char* name;
    std::vector<std::size_t> blocks;  // cycled
};

// Lengths run from 0 to largest inclusive, so empty blocks can occur. The standard leaves the
// distribution's algorithm open, so another standard library may draw other lengths from the same
// seed; the test must hold for any of them.
std::vector<std::size_t> random_blocks(std::uint32_t seed, std::size_t largest) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> length(0, largest);
    std::vector<std::size_t> blocks(64);
    for (auto& b : blocks) b = length(rng);
    blocks.push_back(1);  // never a cycle of empty blocks only
    return blocks;
}

TEST(FrameEngine, OutputDoesNotDependOnHowTheInputIsCutIntoBlocks) {
    // Length 1000 gives N = 2048 and a normal hop of 512. Blocks of 512 end on every hop, blocks
    // of 7 drift across it, and a block of 6155 spans twelve hops in one call.
    const std::vector<Partition> partitions = {
        {"1", {1}},
        {"7", {7}},
        {"512", {512}},
        {"4097", {4097}},
        {"longer_than_3N", {3 * 2048 + 11}},
        {"mixed_with_empty", {0, 3, 2048, 0, 1, 6000}},
        {"random_small", random_blocks(1, 300)},
        {"random_large", random_blocks(2, 9000)},
    };
    const std::vector<float> in = white_noise(30000, 0.05f, 9);
    for (const ModeCase mode : {ModeCase{"normal", false, false}, ModeCase{"fast", true, false},
                                ModeCase{"residual", false, true}}) {
        Controls controls;
        controls.filter_length = 1000.0f;
        controls.fast = mode.fast ? 1.0f : 0.0f;
        controls.residual = mode.residual ? 1.0f : 0.0f;
        ProcessorHarness whole(controls);
        // The reference is a single block of the whole stream. The comparisons with it are exact,
        // so the cut may not change even the order in which floats are summed.
        const std::vector<float> reference = whole.process(in, in.size());
        for (const Partition& p : partitions) {
            ProcessorHarness h(controls);
            EXPECT_EQ(h.process(in, p.blocks), reference) << mode.name << " in blocks of " << p.name;
        }
    }
}

TEST(FrameEngine, InPlaceGivesTheSameOutputAsSeparateBuffers) {
    const std::vector<float> in = white_noise(30000, 0.05f, 4);
    ProcessorHarness separate;
    const std::vector<float> expected = separate.process(in, 700);
    ProcessorHarness shared;
    std::vector<float> buffer = in;
    for (std::size_t at = 0; at < buffer.size(); at += 700) {
        const std::span<float> block = std::span(buffer).subspan(at, std::min<std::size_t>(700, buffer.size() - at));
        // Input and output are the same memory, so the engine has to take in a sample before it
        // writes over it. The last block is shorter: 30000 is 42 * 700 + 600.
        shared.run(block, block);
    }
    EXPECT_EQ(buffer, expected);
}

TEST(FrameEngine, DefaultGeometryWarmsUpForTwelveBlocksThenHopsEveryFourth) {
    ProcessorHarness h;
    const std::vector<float> in = white_noise(512, 0.1f, 8);
    std::vector<float> out(512);
    const std::size_t hop = 2048;
    for (int block = 1; block <= 24; ++block) {
        h.run(in, out);
        const Murmex& m = h.processor;
        if (block <= 12) {
            EXPECT_EQ(m.fill, 512u * block) << "block " << block;
            // The dry compensation is seen through one sample of output_buffer, at the hop. It
            // stays 0 until the overlap of 6144 has been filled, which takes 12 blocks of 512.
            const bool compensated = m.output_buffer[hop] != 0.0f;
            EXPECT_EQ(compensated, block == 12) << "dry compensation in block " << block;
            for (float v : out) ASSERT_EQ(v, 0.0f);
        } else {
            // Block 13 brings fill to 6656 and block 15 to 7680. Block 16 completes the 8192
            // samples of a frame, and the hop of 2048 takes fill back to 6144.
            EXPECT_EQ(m.fill, 6144u + 512u * ((block - 12) % 4)) << "block " << block;
        }
    }
}

TEST(FrameEngine, BlockEndingAtTheOverlapCompensatesWithoutAHop) {
    ProcessorHarness h(pass_through(128.0f));  // N 256, overlap 192
    const std::vector<float> in = white_noise(192 + 64, 0.3f, 6);
    // Filled with ones so that the zeros checked below must have been written by the run.
    std::vector<float> out(in.size(), 1.0f);
    h.run(std::span(in).first(192), std::span(out).first(192));
    EXPECT_EQ(h.processor.fill, 192u);
    EXPECT_NE(h.processor.output_buffer[64], 0.0f);
    for (std::size_t t = 0; t < 192; ++t) ASSERT_EQ(out[t], 0.0f);
    h.run(std::span(in).subspan(192), std::span(out).subspan(192));
    // The 64 new samples complete a frame of 256, and the hop of 64 brings fill back to the
    // overlap.
    EXPECT_EQ(h.processor.fill, 192u) << "the next block completes the first frame";
}

// Switching fast mode keeps the frame size and the stream; the engine
// carries on under the new hop, or warms up again into the larger overlap.
TEST(FrameEngine, SwitchingFastModeNeverReallocatesAndSettlesWithinTwoFrames) {
    for (const bool to_fast : {true, false}) {
        Controls controls = pass_through(1000.0f);
        controls.fast = to_fast ? 0.0f : 1.0f;
        ProcessorHarness h(controls);
        const std::vector<float> in = white_noise(40000, 0.1f, 12);
        // switch_at must be a multiple of block, or the test for it in the loop never matches and
        // no switch happens: 15000 is 30 * 500. The stream length is a multiple as well, so each
        // subspan fits.
        const std::size_t n = 2048, switch_at = 15000, block = 500;
        std::vector<float> out(in.size());
        const Complex* storage = nullptr;
        for (std::size_t at = 0; at < in.size(); at += block) {
            if (at == switch_at) {
                // Taken just before the switch; the same address at the end shows that the buffer
                // was kept.
                storage = h.processor.work_a.data();
                h.controls.fast = to_fast ? 1.0f : 0.0f;
            }
            h.run(std::span(in).subspan(at, block), std::span(out).subspan(at, block));
            ASSERT_EQ(h.latency, static_cast<float>(n));
        }
        EXPECT_EQ(h.processor.work_a.data(), storage) << "no reallocation";
        EXPECT_EQ(h.processor.frame_size, n);
        EXPECT_TRUE(all_finite(out));
        // Between the switch and two frames later the output need not equal the delayed input. It
        // only has to stay finite and within twice the input's peak.
        EXPECT_LE(peak(out), 2.0f * peak(in));
        const std::vector<float> expected = delayed(in, n);
        for (std::size_t t = switch_at + 2 * n; t < out.size(); ++t) {
            ASSERT_NEAR(out[t], expected[t], 2e-5f) << (to_fast ? "to fast" : "to normal") << " at " << t;
        }
    }
}

// Gain of a stream at one frequency, from its projection on sine and cosine.
float tone_amplitude(std::span<const float> x, double cycles_per_sample) {
    double s = 0.0, c = 0.0;
    for (std::size_t t = 0; t < x.size(); ++t) {
        const double phase = 2.0 * M_PI * cycles_per_sample * static_cast<double>(t);
        s += x[t] * std::sin(phase);
        c += x[t] * std::cos(phase);
    }
    // Combining both projections makes the result independent of phase, so a delayed stream can be
    // compared with its input directly. The factor 2/T turns the sum over T samples into an
    // amplitude.
    return static_cast<float>(2.0 * std::hypot(s, c) / static_cast<double>(x.size()));
}

TEST(FrameEngine, HandSetModelRemovesNoiseAndKeepsALoudTone) {
    const float sigma = 0.01f;
    const std::size_t n = 8192;
    // The level of white noise in the control's units: 10*log10(6*sigma^2/N).
    const float level = 10.0f * std::log10(6.0f * sigma * sigma / static_cast<float>(n));
    const std::vector<float> noise = white_noise(200000, sigma, 21);
    const double cycles = 1000.5 / 8192.0;
    // The level is about -71.4 dB, so the amplitude is about 0.027. That is less than 3 sigma in
    // the waveform, yet 40 dB above the noise in the control's units.
    const float amplitude = std::pow(10.0f, (level + 40.0f) / 20.0f);
    std::vector<float> mix = sine(noise.size(), amplitude, cycles);
    for (std::size_t t = 0; t < mix.size(); ++t) mix[t] += noise[t];

    auto attenuation_db = [&](float reduction) {
        ProcessorHarness h(manual_model(reduction, level, 0.0f));
        const std::vector<float> out = h.process(noise, 512);
        // Skips the warm-up and lets the filter settle. The output lags by N, so samples from 3N
        // on correspond to input from 2N on, and the next line lines them up that way.
        const std::span<const float> settled = std::span(out).subspan(3 * n);
        return decibels(rms(std::span(noise).subspan(2 * n, settled.size())) / rms(settled));
    };
    const float at12 = attenuation_db(12.0f);
    const float at24 = attenuation_db(24.0f);
    RecordProperty("attenuation_12dB", std::to_string(at12));
    RecordProperty("attenuation_24dB", std::to_string(at24));
    // The bounds lie well under the 12 and 24 dB asked for: a bin gets the floor gain only at the
    // noise level, bins above it get more, and smoothing spreads the larger gains to their
    // neighbours.
    EXPECT_GT(at12, 3.0f);
    EXPECT_GT(at24, at12 + 6.0f);

    ProcessorHarness h(manual_model(24.0f, level, 0.0f));
    const std::vector<float> out = h.process(mix, 512);
    const float kept = tone_amplitude(std::span(out).subspan(3 * n), cycles) /
                       tone_amplitude(std::span(mix).subspan(2 * n, out.size() - 3 * n), cycles);
    RecordProperty("tone_change_db", std::to_string(decibels(kept)));
    EXPECT_NEAR(decibels(kept), 0.0f, 0.5f);
}

struct BadSample {
    const char* name;
    float value;
    bool automatic;
};

class IsolatedBadSample : public testing::TestWithParam<BadSample> {};

TEST_P(IsolatedBadSample, CorruptsOnlyTheFramesThatHoldIt) {
    const BadSample c = GetParam();
    Controls controls;
    // Both models are covered because an automatic one could carry a bad value on in its own state
    // after the sample has left the frames.
    controls.automatic = c.automatic ? 1.0f : 0.0f;
    controls.filter_length = 1000.0f;
    ProcessorHarness h(controls);
    std::vector<float> in = white_noise(40000, 0.05f, 13);
    const std::size_t at = 15000, n = 2048;
    in[at] = c.value;
    const std::vector<float> out = h.process(in, 256);
    // Frames holding stream sample `at` cover stream samples (at - N, at + N),
    // which leave N samples later.
    for (std::size_t t = 0; t < out.size(); ++t) {
        // Both bounds are strict: outputs 15000 and 19096 must already be finite, and only the
        // 4095 samples between them are exempt.
        if (t > at && t < at + 2 * n) continue;
        ASSERT_TRUE(std::isfinite(out[t])) << "output sample " << t;
    }
    // Finite values alone could mean an engine gone silent, so the stream must also carry signal
    // again after the bad sample has passed.
    EXPECT_GT(rms(std::span(out).subspan(at + 2 * n)), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Values, IsolatedBadSample,
                         testing::Values(BadSample{"nan_manual", std::numeric_limits<float>::quiet_NaN(), false},
                                         BadSample{"inf_manual", std::numeric_limits<float>::infinity(), false},
                                         BadSample{"nan_automatic", std::numeric_limits<float>::quiet_NaN(), true},
                                         BadSample{"inf_automatic", -std::numeric_limits<float>::infinity(), true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace murmex::test
