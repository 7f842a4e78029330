// Block set-up: controls, frame geometry, reallocation and latency.
#include "processor_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace murmex::test {
namespace {

// Checks what a processor derives from its control values at the start of a block, before audio
// matters. Most tests drive it through ProcessorHarness, with either an empty run or a direct
// set_up() call, then read the processor's fields. Many change h.controls and set up again on the
// same harness, so the order of steps within a test decides which earlier state the next call
// meets. The last tests turn to the port bindings a run receives and to what happens when they are
// absent.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// With no samples to filter, any change in the processor's fields comes from block set-up alone.
void run_empty(ProcessorHarness& h) { h.run({}, {}); }

// One control value with the geometry expected from it. The length is cut to a whole number and
// held within 128 to 16384; the frame is the smallest power of two that is at least twice that
// length. So 129 needs 258 and gets 512, while 128 needs exactly 256.
struct GeometryCase {
    float control;
    std::uint64_t filter_length;
    std::uint64_t frame_size;
};

class FrameGeometry : public testing::TestWithParam<GeometryCase> {};

TEST_P(FrameGeometry, FollowsTheFilterLengthControl) {
    const GeometryCase c = GetParam();
    Controls controls;
    controls.filter_length = c.control;
    ProcessorHarness h(controls);
    run_empty(h);
    const Murmex& m = h.processor;
    EXPECT_EQ(h.latency, static_cast<float>(c.frame_size));
    EXPECT_EQ(m.filter_length, c.filter_length);
    EXPECT_EQ(m.frame_size, c.frame_size);
    EXPECT_EQ(m.input_buffer.size(), c.frame_size);
    EXPECT_EQ(m.output_buffer.size(), c.frame_size);
    // The long transforms span two frames, so the response and both work buffers must be twice the
    // frame size to match those plans.
    EXPECT_EQ(m.filter_response.size(), 2 * c.frame_size);
    EXPECT_EQ(m.work_a.size(), 2 * c.frame_size);
    EXPECT_EQ(m.work_b.size(), 2 * c.frame_size);
    // The plans are optionals, and the lines below dereference them, so an empty one has to end
    // the test here.
    ASSERT_TRUE(m.fft_inverse && m.fft_forward_long && m.fft_inverse_long);
    EXPECT_EQ(m.fft_inverse->length(), c.frame_size);
    EXPECT_EQ(m.fft_forward_long->length(), 2 * c.frame_size);
    EXPECT_EQ(m.fft_inverse_long->length(), 2 * c.frame_size);
    EXPECT_EQ(m.fft_forward_long->direction(), FftDirection::Forward);
    EXPECT_EQ(m.fft_inverse_long->direction(), FftDirection::Inverse);
}

// The pairs 128.9 and 129, and 4096 and 4097, sit on either side of a frame size step, where
// rounding up instead of truncating would show. NaN and minus infinity land on the shortest
// length.
INSTANTIATE_TEST_SUITE_P(Controls, FrameGeometry,
                         testing::Values(GeometryCase{0.0f, 128, 256}, GeometryCase{128.9f, 128, 256},
                                         GeometryCase{129.0f, 129, 512}, GeometryCase{3000.0f, 3000, 8192},
                                         GeometryCase{4096.0f, 4096, 8192}, GeometryCase{4097.0f, 4097, 16384},
                                         GeometryCase{16384.0f, 16384, 32768},
                                         // Outside the port's range: never more than the largest frame.
                                         GeometryCase{-5.0f, 128, 256}, GeometryCase{kNaN, 128, 256},
                                         GeometryCase{16385.0f, 16384, 32768}, GeometryCase{1e12f, 16384, 32768},
                                         GeometryCase{kInf, 16384, 32768}, GeometryCase{-kInf, 128, 256}));

TEST(BlockSetup, KeepsTheFrameSizeUntilTheRequestedSizeChanges) {
    ProcessorHarness h;
    run_empty(h);
    // A reallocation would normally move this buffer, so an unchanged address shows that the
    // storage was kept.
    const Complex* storage = h.processor.work_a.data();
    // A length of 3000 needs 6000, which rounds up to the 8192 already in use for 4096.
    h.controls.filter_length = 3000.0f;
    run_empty(h);
    EXPECT_EQ(h.processor.frame_size, 8192u);
    EXPECT_EQ(h.processor.filter_length, 4096u) << "a request that keeps the frame size stores nothing";
    EXPECT_EQ(h.processor.work_a.data(), storage) << "no reallocation";

    h.controls.filter_length = 2048.0f;
    run_empty(h);
    EXPECT_EQ(h.processor.frame_size, 4096u);
    EXPECT_EQ(h.processor.filter_length, 2048u);
    EXPECT_EQ(h.latency, 4096.0f);
}

TEST(BlockSetup, ReallocationRestartsTheStreamFromSilence) {
    ProcessorHarness h(pass_through(128.0f));
    const std::vector<float> noise = white_noise(1000, 0.1f);
    h.process(noise);
    // These fields are set by hand so that the checks below have something to clear, whatever the
    // noise left in them.
    h.processor.model_ready = true;
    h.processor.band_memory.known = true;
    h.processor.band_memory.stored = 1;
    // Without a partly filled frame here, the later check for a fill of 0 would prove nothing.
    ASSERT_GT(h.processor.fill, 0u);
    // A length of 512 takes the frame from 256 to 1024, which forces the reallocation.
    h.controls.filter_length = 512.0f;
    run_empty(h);
    EXPECT_EQ(h.processor.fill, 0u);
    EXPECT_FALSE(h.processor.model_ready);
    EXPECT_EQ(h.processor.band_memory, BandMemory{}) << "the band of other bins";
    // ASSERT stops at the first wrong sample instead of reporting thousands of them.
    for (float v : h.processor.output_buffer) ASSERT_EQ(v, 0.0f);
    for (Complex v : h.processor.work_b) ASSERT_EQ(v, Complex{});
}

struct SwitchCase {
    float value;
    bool on;
};

class Switches : public testing::TestWithParam<SwitchCase> {};

// NaN counts as off because a comparison with it is false. Overlap and hop add up to one frame:
// for n = 256 they are 128 and 128 when on, 192 and 64 when off. The shorter hop lays four frames
// over each sample instead of two, and the expected normalization doubles with it.
TEST_P(Switches, AreOnOnlyStrictlyAboveOneHalf) {
    const SwitchCase c = GetParam();
    Controls controls;
    controls.automatic = c.value;
    controls.residual = c.value;
    controls.fast = c.value;
    controls.adaptive = c.value;
    ProcessorHarness h(controls);
    const BlockMode mode = h.set_up();
    EXPECT_EQ(h.processor.automatic, c.on);
    EXPECT_EQ(h.processor.adaptive, c.on);
    EXPECT_EQ(mode.residual, c.on);
    EXPECT_EQ(mode.fast, c.on);
    const std::size_t n = h.processor.frame_size;
    EXPECT_EQ(mode.overlap, c.on ? n / 2 : 3 * n / 4);
    EXPECT_EQ(mode.hop, c.on ? n / 2 : n / 4);
    EXPECT_EQ(mode.normalization, c.on ? 1.0f : 2.0f);
}

INSTANTIATE_TEST_SUITE_P(Values, Switches,
                         testing::Values(SwitchCase{0.0f, false}, SwitchCase{0.5f, false}, SwitchCase{kNaN, false},
                                         SwitchCase{0.51f, true}, SwitchCase{1.0f, true}));

// Both levels are amplitude decibels: 20 dB of reduction gives 10^(-20/20) = 0.1, and -40 dB gives
// 0.01. Solving the gain law for the scale gives -0.01 / ln(1 - 0.1), about 0.095.
TEST(BlockSetup, ManualModelPutsTheNoiseLevelOnTheFloorGain) {
    ProcessorHarness h(manual_model(20.0f, -40.0f, 7.5f));
    h.set_up();
    const Murmex& m = h.processor;
    EXPECT_FLOAT_EQ(m.floor_gain, 0.1f);
    // 1 - exp(-level / scale) = floor_gain at the noise level.
    EXPECT_NEAR(1.0 - std::exp(-0.01 / m.noise_scale), 0.1, 1e-6);
    EXPECT_EQ(m.noise_shape, 7.5f);
    EXPECT_EQ(m.reactivity, 0.25f);
}

TEST(BlockSetup, ZeroReductionGivesUnitFloorAndPositiveZeroScale) {
    Controls controls = pass_through();
    ProcessorHarness h(controls);
    h.set_up();
    EXPECT_EQ(h.processor.floor_gain, 1.0f);
    EXPECT_EQ(h.processor.noise_scale, 0.0f);
    // EXPECT_EQ treats -0 and +0 as equal, so the sign needs its own check. In 1 - exp(-level /
    // scale), +0 gives exp(-inf) = 0 and a gain of 1, whereas -0 would give exp(+inf) and a gain
    // of minus infinity.
    EXPECT_FALSE(std::signbit(h.processor.noise_scale));
}

// A gain law cannot boost; a reduction below 0 dB removes nothing instead of
// turning the noise scale into NaN.
TEST(BlockSetup, NegativeOrNaNReductionCountsAsZero) {
    // Taken literally, -3 dB would be a floor gain of about 1.41, and the scale would need the
    // logarithm of 1 - 1.41, a negative number.
    for (float reduction : {-3.0f, -100.0f, kNaN}) {
        Controls controls = pass_through();
        controls.reduction = reduction;
        ProcessorHarness h(controls);
        h.set_up();
        EXPECT_EQ(h.processor.floor_gain, 1.0f) << reduction;
        EXPECT_EQ(h.processor.noise_scale, 0.0f) << reduction;
    }
}

// NaN takes the port's default; an infinity is taken as it is.
TEST(BlockSetup, NaNNoiseLevelAndShapeCountAsThePortDefaults) {
    ProcessorHarness reference(manual_model(12.0f, -36.0f, 10.0f));
    reference.set_up();
    ProcessorHarness h(manual_model(12.0f, kNaN, kNaN));
    h.set_up();
    EXPECT_EQ(h.processor.noise_scale, reference.processor.noise_scale);
    EXPECT_EQ(h.processor.noise_shape, 10.0f);

    const float inf = std::numeric_limits<float>::infinity();
    h.controls = manual_model(12.0f, inf, -inf);
    h.set_up();
    EXPECT_EQ(h.processor.noise_scale, inf);
    EXPECT_EQ(h.processor.noise_shape, -inf);
}

// Only values far beyond the ports' bounds are limited, and only finite ones.
TEST(BlockSetup, FiniteNoiseLevelAndShapeAreKeptWithinTheGainLawsReach) {
    // 700 dB is an amplitude of 1e35, which a float still holds; 1e30 dB would overflow. Equal
    // scales from both show that the level is capped at or below 700.
    ProcessorHarness limit(manual_model(12.0f, 700.0f, -300.0f));
    limit.set_up();
    ProcessorHarness h(manual_model(12.0f, 1e30f, -1e30f));
    h.set_up();
    EXPECT_EQ(h.processor.noise_scale, limit.processor.noise_scale);
    EXPECT_TRUE(std::isfinite(h.processor.noise_scale));
    EXPECT_EQ(h.processor.noise_shape, -300.0f);
    // At the other end, -700 dB is 1e-35, small but still above zero in a float, so the scale must
    // not collapse to 0.
    h.controls = manual_model(12.0f, -700.0f, 300.0f);
    h.set_up();
    EXPECT_GT(h.processor.noise_scale, 0.0f);
    EXPECT_EQ(h.processor.noise_shape, 300.0f);
    h.controls = manual_model(12.0f, -48.0f, 70.0f);
    h.set_up();
    EXPECT_EQ(h.processor.noise_shape, 70.0f);
}

TEST(BlockSetup, AutomaticModeLeavesTheModelAndManualModeOverwritesIt) {
    ProcessorHarness h;
    h.set_up();
    // Arbitrary marker values: they survive only if set-up in automatic mode writes neither field.
    h.processor.noise_scale = 0.123f;
    h.processor.noise_shape = 4.5f;
    h.set_up();
    EXPECT_EQ(h.processor.noise_scale, 0.123f);
    EXPECT_EQ(h.processor.noise_shape, 4.5f);
    h.controls.automatic = 0.0f;
    h.set_up();
    EXPECT_NE(h.processor.noise_scale, 0.123f);
    EXPECT_EQ(h.processor.noise_shape, 10.0f);
}

TEST(BlockSetup, EmptyBlockStillReadsControlsAndReportsLatency) {
    ProcessorHarness h(pass_through(128.0f));
    run_empty(h);
    // No frame size is negative, so a latency left over from the first run cannot pass for a fresh
    // report.
    h.latency = -1.0f;
    // 6 dB is 10^(-6/20) = 0.5012, and a length of 1000 needs 2000, hence a frame of 2048.
    h.controls.reduction = 6.0f;
    h.controls.filter_length = 1000.0f;
    run_empty(h);
    EXPECT_EQ(h.latency, 2048.0f);
    EXPECT_EQ(h.processor.frame_size, 2048u);
    EXPECT_FLOAT_EQ(h.processor.floor_gain, 0.5011872f);
}

TEST(BlockSetup, ActivateZeroesTheBuffersAndKeepsGeometryAndPlans) {
    ProcessorHarness h(pass_through(128.0f));
    h.process(white_noise(2000, 0.2f));
    Murmex& m = h.processor;
    m.model_ready = true;
    m.band_memory.known = true;
    m.band_memory.stored = 1;
    // Remembered before activate() to tell clearing the buffers in place from rebuilding them, and
    // to show that the noise scale outlives the reset.
    const float scale = m.noise_scale;
    const Complex* storage = m.work_b.data();
    m.activate();
    EXPECT_EQ(m.fill, 0u);
    EXPECT_FALSE(m.model_ready);
    EXPECT_EQ(m.band_memory, BandMemory{}) << "perhaps another recording";
    EXPECT_EQ(m.frame_size, 256u);
    EXPECT_EQ(m.filter_length, 128u);
    EXPECT_EQ(m.work_b.data(), storage);
    EXPECT_EQ(m.noise_scale, scale);
    ASSERT_TRUE(m.fft_inverse && m.fft_forward_long && m.fft_inverse_long);
    // The braced list copies the vectors, which is enough for reading values. It can hold only one
    // element type, so the complex buffers get their own loop.
    for (const auto& buffer : {m.input_buffer, m.output_buffer, m.filter_response}) {
        for (float v : buffer) ASSERT_EQ(v, 0.0f);
    }
    for (const auto& buffer : {m.work_a, m.work_b}) {
        for (Complex v : buffer) ASSERT_EQ(v, Complex{});
    }
}

// Activating and deactivating before any run must cope with empty buffers and absent plans. A
// frame size of 0 differs from every size in the cases above, the smallest being 256.
TEST(BlockSetup, NewProcessorHoldsNothingUntilItsFirstRun) {
    Murmex m;
    m.activate();
    m.deactivate();
    EXPECT_EQ(m.frame_size, 0u);
    EXPECT_TRUE(m.input_buffer.empty() && m.work_a.empty());
    EXPECT_FALSE(m.fft_inverse.has_value() || m.fft_forward_long.has_value() || m.fft_inverse_long.has_value());
}

TEST(PortBinding, AccessorsServeOnlyTheirOwnKind) {
    float value = 0.25f;
    const std::vector<PortSpec> ports = get_ladspa_descriptor(0)->ports;
    for (const Port port : {port_audio_in, port_audio_out, port_reduction, port_latency, port_adaptive}) {
        // Each port tries all four accessors: the one matching its kind must reach the value, and
        // the other three must throw.
        const PortBinding b{ports[port].kind, ports[port], &value, 1};
        const PortKind kind = b.kind;
        if (kind == PortKind::AudioInput) {
            EXPECT_EQ(b.audio_input().size(), 1u);
        } else {
            EXPECT_THROW(b.audio_input(), std::logic_error) << ports[port].name;
        }
        if (kind == PortKind::AudioOutput) {
            // Comparing addresses, not values, shows that the accessor hands out the bound memory
            // itself, so what is written there reaches its owner.
            EXPECT_EQ(b.audio_output().data(), &value);
        } else {
            EXPECT_THROW(b.audio_output(), std::logic_error) << ports[port].name;
        }
        if (kind == PortKind::ControlInput) {
            EXPECT_EQ(b.control_input(), 0.25f);
        } else {
            EXPECT_THROW(b.control_input(), std::logic_error) << ports[port].name;
        }
        if (kind == PortKind::ControlOutput) {
            EXPECT_EQ(&b.control_output(), &value);
        } else {
            EXPECT_THROW(b.control_output(), std::logic_error) << ports[port].name;
        }
    }
}

// The bindings are checked even for a block of zero samples, and before any control is taken over,
// so a failed run leaves a new processor as it was.
TEST(BlockSetup, MissingBindingsFailBeforeAnyChange) {
    Murmex m;
    EXPECT_THROW(m.run(0, {}), std::invalid_argument);
    EXPECT_EQ(m.frame_size, 0u);
    EXPECT_FALSE(m.automatic);
}

}  // namespace
}  // namespace murmex::test
