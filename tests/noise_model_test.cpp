// The automatic noise model: scans, median rule, fit, adoption, calibration.
#include "noise_model.h"
#include "filter_stages.h"
#include "noise_model_probes.h"
#include "processor_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace murmex::test {
namespace {

// Tests the automatic noise model from its smallest parts up to whole runs. The early tests write
// a spectrum by hand into work_b of a sized Murmex and call the scans, the median rule and
// fit_noise_floor on it. The middle ones pass a FloorFit to adopt_fit, which sets noise_scale and
// noise_shape; model_ready decides whether an estimate replaces the model or is blended into it.
// The last ones drive ProcessorHarness with white noise and switch between manual and automatic
// control.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// sized_for takes half the frame size, so 1024 here becomes 512. The reactivity of 0.25 is the
// weight of a new estimate in later blends, which leaves 0.75 for the old model.
Murmex sized(std::uint64_t frame_size) {
    Murmex m = sized_for(frame_size / 2);
    m.floor_gain = 0.2511886f;  // 12 dB
    m.reactivity = 0.25f;
    return m;
}

// A bin value whose level (in the control's units) is `level` dB.
Complex at_level(std::uint64_t frame_size, double level) {
    // A magnitude of a quarter of the frame size is 0 dB. For 4096 bins and -60 dB that gives 1024
    // * 0.001 = 1.024.
    return {static_cast<float>(static_cast<double>(frame_size / 4) * std::pow(10.0, level / 20.0)), 0.0f};
}

// log10 of a bin index as the model takes it: in double, rounded to float.
float abscissa(std::size_t bin) { return static_cast<float>(std::log10(static_cast<double>(bin))); }

// Fills the frame from bin 0 to N - 1 and leaves later entries of work_b alone. The level is not
// mirrored, so a test that needs a symmetric spectrum copies the lower half itself.
void set_levels(Murmex& m, const std::function<double(std::size_t)>& level) {
    for (std::size_t b = 0; b < m.frame_size; ++b) m.work_b[b] = at_level(m.frame_size, level(b));
}

struct MedianCase {
    const char* rows;
    float l1, l2, l3;
    int chosen;  // 1, 2 or 3
};

class MedianRule : public testing::TestWithParam<MedianCase> {};

TEST_P(MedianRule, PicksTheCandidateOfTheTiesTable) {
    const MedianCase c = GetParam();
    // The x values 1, 2 and 3 label the candidates, so the x of the result tells which one was
    // picked.
    const NoiseCandidate c1{1.0f, c.l1}, c2{2.0f, c.l2}, c3{3.0f, c.l3};
    EXPECT_EQ(median_of_three(c1, c2, c3).x, static_cast<float>(c.chosen)) << c.rows;
}

// Without ties the middle level wins. When two levels are equal, the second candidate wins if it
// is one of the pair, otherwise the first does: 5, 9, 5 gives candidate 1. Ordered comparisons
// with NaN are false, and the last row fixes what follows from that: 1, NaN, 9 gives candidate 3.
INSTANTIATE_TEST_SUITE_P(Ties, MedianRule,
                         testing::Values(MedianCase{"all equal", 5, 5, 5, 2}, MedianCase{"L1=L2<L3", 5, 5, 9, 2},
                                         MedianCase{"L1=L2>L3", 5, 5, 1, 2}, MedianCase{"L2=L3<L1", 9, 5, 5, 2},
                                         MedianCase{"L2=L3>L1", 1, 5, 5, 2}, MedianCase{"L1=L3<L2", 5, 9, 5, 1},
                                         MedianCase{"L1=L3>L2", 5, 1, 5, 1}, MedianCase{"L1<L3<L2", 1, 9, 5, 3},
                                         MedianCase{"L2<L3<L1", 9, 1, 5, 3}, MedianCase{"L2<L1<L3", 5, 1, 9, 1},
                                         MedianCase{"L3<L1<L2", 5, 9, 1, 1}, MedianCase{"L1<L2<L3", 1, 5, 9, 2},
                                         MedianCase{"L3<L2<L1", 9, 5, 1, 2}, MedianCase{"NaN middle", 1, kNaN, 9, 3}));

TEST(MinimumScan, FlatStretchGivesSuccessiveMinima) {
    Murmex m = sized(1024);
    // Levels fall slowly from bin to bin outside the flat stretch, so no minimum comes before bin
    // 3. Within it an equal neighbour does not rule a bin out, and repeated calls return 3, 4 and
    // 5 in turn.
    set_levels(m, [](std::size_t b) { return (b >= 3 && b <= 5) ? -60.0 : -40.0 - 0.01 * b; });
    MinimumScan up = upward_scan(m);
    EXPECT_EQ(up.next_minimum().x, abscissa(3));
    EXPECT_EQ(up.next_minimum().x, abscissa(4));
    EXPECT_EQ(up.next_minimum().x, abscissa(5));
}

// A rising lower half has no minimum below N/2: the upward scan runs on
// through the mirrored half into entries N.. of work_b (zeros after a reset),
// and the downward scan runs out.
TEST(MinimumScan, RisingSpectrumSendsTheUpwardScanPastTheMiddle) {
    Murmex m = sized(1024);
    const std::size_t n = 1024;
    for (std::size_t b = 0; b <= n / 2; ++b) {
        m.work_b[b] = at_level(n, -60.0 + 0.05 * b);
        // Bin 0 is not mirrored: its partner would be entry 1024, just past the frame, and that
        // zero is what the upward scan has to run into.
        if (b > 0) m.work_b[n - b] = m.work_b[b];
    }
    MinimumScan up = upward_scan(m);
    const NoiseCandidate first = up.next_minimum();
    EXPECT_EQ(first.x, abscissa(n));
    // The level of a zero entry is the logarithm of zero.
    EXPECT_EQ(first.level, -std::numeric_limits<float>::infinity());
    MinimumScan down = downward_scan(m);
    const NoiseCandidate none = down.next_minimum();
    // A scan that runs out gives no signal; it returns a candidate with position 0 and level 0,
    // which goes into the fit like any other.
    EXPECT_EQ(none.x, 0.0f);
    EXPECT_EQ(none.level, 0.0f);
}

TEST(FloorFit, BinExactlyTenDecibelsAboveTheLineQualifies) {
    Murmex m = sized(4096);
    const std::size_t half = 2048;
    const Complex floor = at_level(4096, -70.0);
    for (std::size_t b = 0; b < 4096; ++b) m.work_b[b] = floor;
    const float threshold = bin_level(floor, 4096) + 10.0f;  // flat line through the anchors
    // Nudge a magnitude until its level is the threshold itself.
    Complex loud = at_level(4096, -60.0);
    while (bin_level(loud, 4096) > threshold) loud = {std::nextafter(loud.real(), 0.0f), 0.0f};
    while (bin_level(loud, 4096) < threshold) loud = {std::nextafter(loud.real(), 1e9f), 0.0f};
    ASSERT_EQ(bin_level(loud, 4096), threshold);
    m.work_b[100] = loud;
    // Bins 1 to 2047 take part, and all of them qualify, the loud one included, because the limit
    // itself still counts.
    EXPECT_EQ(fit_noise_floor(m).qualifying, static_cast<std::int32_t>(half - 1));

    // Neighbouring magnitudes can round to the same level, so the step is repeated until the level
    // really changes. Bin 100 then drops out and 2046 remain.
    do {
        loud = {std::nextafter(loud.real(), 1e9f), 0.0f};
    } while (bin_level(loud, 4096) == threshold);
    m.work_b[100] = loud;
    EXPECT_EQ(fit_noise_floor(m).qualifying, static_cast<std::int32_t>(half - 2));
}

// One bin without energy has a level of minus infinity, which no line can be fitted through. The
// fit must stay valid and finite, with slope 0 and intercept -150, so that adopt_fit gets a usable
// level.
TEST(FloorFit, ZeroEnergyBinFallsBackToAFloorAt150DecibelsBelow) {
    Murmex m = sized(4096);
    m.work_b = ComplexBuffer(m.work_b.size());
    // The sine gives the floor real dips between -73 and -67 dB, so the scans have ordinary minima
    // besides the empty bin.
    for (std::size_t b = 1; b < 2048; ++b) m.work_b[b] = at_level(4096, -70.0 + 3.0 * std::sin(0.7 * b));
    m.work_b[300] = {0.0f, 0.0f};
    const FloorFit fit = fit_noise_floor(m);
    ASSERT_TRUE(fit.valid);
    EXPECT_EQ(fit.slope, 0.0f);
    EXPECT_EQ(fit.intercept, -150.0f);
    adopt_fit(m, fit);
    EXPECT_FLOAT_EQ(m.noise_scale, scale_for_level(-150.0f, m.floor_gain));
    EXPECT_EQ(m.noise_shape, 0.0f);
}

TEST(FloorFit, SingleQualifyingBinGivesNoEstimate) {
    // Rising levels: the downward scan runs out, the anchors are out of order
    // and the flat 0 dB line lets only bin 1 (at 0 dB) qualify.
    Murmex m = sized(1024);
    // Bins from 2 up lie above 20 dB, beyond the 10 dB allowed over the line at 0 dB. That leaves
    // bin 1, and one point does not determine a slope.
    set_levels(m, [](std::size_t b) { return b <= 1 ? 0.0 : 20.0 + 0.01 * b; });
    for (std::size_t b = 1; b < 512; ++b) m.work_b[1024 - b] = m.work_b[b];
    const FloorFit fit = fit_noise_floor(m);
    EXPECT_EQ(fit.qualifying, 1);
    EXPECT_FALSE(fit.valid);

    // A failed estimate with no model yet sets the scale to 1 and keeps a finite shape, so a value
    // unlike the default shows that it was left alone.
    m.noise_shape = 4.0f;
    m.update_noise_model();
    EXPECT_EQ(m.noise_scale, 1.0f);
    EXPECT_EQ(m.noise_shape, 4.0f);
    EXPECT_FALSE(m.model_ready);
}

TEST(FloorFit, NaNEverywhereGivesNoEstimate) {
    Murmex m = sized(1024);
    for (Complex& v : m.work_b) v = {kNaN, 0.0f};
    EXPECT_EQ(fit_noise_floor(m).qualifying, 0);
    // With a model already in place a failed estimate changes nothing, whereas without one the
    // scale would have become 1.
    m.model_ready = true;
    m.noise_scale = 0.01f;
    m.noise_shape = 2.0f;
    m.update_noise_model();
    EXPECT_EQ(m.noise_scale, 0.01f);
    EXPECT_EQ(m.noise_shape, 2.0f);
}

TEST(NoiseModel, AllZeroFrameAfterActivateSetsUnitScaleAndStaysUnready) {
    Murmex m = sized(1024);
    // Set before activate and expected afterwards: neither the reset nor the failed estimate may
    // clear a finite shape.
    m.noise_shape = 6.0f;
    m.activate();
    m.update_noise_model();
    EXPECT_EQ(m.noise_scale, 1.0f);
    EXPECT_EQ(m.noise_shape, 6.0f);
    EXPECT_FALSE(m.model_ready);
}

TEST(NoiseModel, WorkedExampleReplacesThenBlends) {
    Murmex m = sized(4096);
    // The intercept is the level at bin 100, where log10 is 2. At 4096 the level is -60 - 3 *
    // (3.61236 - 2) = -64.837 dB, an amplitude of 0.000573. Divided by -ln(1 - 0.2511886) =
    // 0.28927 this gives the scale 0.0019808. The shape is the slope with its sign reversed.
    const FloorFit fit{100, true, -3.0f, -60.0f};
    adopt_fit(m, fit);
    EXPECT_FLOAT_EQ(m.noise_scale, 0.001980821f);  // worked to 7 digits
    EXPECT_EQ(m.noise_shape, 3.0f);
    EXPECT_TRUE(m.model_ready);

    // The model is ready now, so the same fit is blended in with weight 0.25: 0.75 * 0.002 + 0.25
    // * 0.001980821 = 0.001995205 for the scale and 0.75 * 2 + 0.25 * 3 = 2.25 for the shape.
    m.noise_scale = 0.002f;
    m.noise_shape = 2.0f;
    adopt_fit(m, fit);
    EXPECT_FLOAT_EQ(m.noise_scale, 0.001995205f);
    EXPECT_EQ(m.noise_shape, 2.25f);
}

// The logarithm of 1 - floor_gain is kept between frames; a new reduction
// amount must not be met with the old one's.
TEST(NoiseModel, ScaleFollowsAChangedReduction) {
    Murmex m = sized(4096);
    const FloorFit fit{100, true, -3.0f, -60.0f};
    const float level = fit.intercept + fit.slope * (static_cast<float>(std::log10(4096.0)) - 2.0f);
    // The first gain returns at the end, so a kept logarithm has to follow a change back as well.
    for (const float gain : {0.25118864f, 0.5f, 0.0039810717f, 0.25118864f}) {
        m.floor_gain = gain;
        // Makes the fit replace the model; a blend with the previous gain's scale could not be
        // compared exactly.
        m.model_ready = false;
        adopt_fit(m, fit);
        EXPECT_EQ(m.noise_scale, scale_for_level(level, gain)) << "floor_gain " << gain;
    }
}

TEST(NoiseModel, ZeroReductionGivesAZeroScale) {
    Murmex m = sized(4096);
    // A gain of 1 makes ln(1 - gain) minus infinity, and dividing by it gives zero. The sign check
    // below demands a positive zero.
    m.floor_gain = 1.0f;
    adopt_fit(m, FloorFit{100, true, -3.0f, -60.0f});
    EXPECT_EQ(m.noise_scale, 0.0f);
    EXPECT_FALSE(std::signbit(m.noise_scale));
}

struct ReactivityCase {
    float reactivity;
    float weight;  // what the blend uses
};

class Reactivity : public testing::TestWithParam<ReactivityCase> {};

// Adopts two fits in a row and rebuilds the expected blend from a second processor that has seen
// just the later fit. With weight 0.25 the shape goes from 3 to 0.75 * 3 - 0.25 * 1 = 2.
TEST_P(Reactivity, BlendsWithAWeightWithinZeroAndOne) {
    const ReactivityCase c = GetParam();
    Murmex m = sized(4096);
    m.reactivity = c.reactivity;
    const FloorFit first{100, true, -3.0f, -60.0f};
    const FloorFit second{100, true, 1.0f, -80.0f};
    adopt_fit(m, first);
    const float scale = m.noise_scale, shape = m.noise_shape;
    adopt_fit(m, second);
    Murmex reference = sized(4096);
    reference.model_ready = false;
    adopt_fit(reference, second);
    const float keep = 1.0f - c.weight;
    EXPECT_EQ(m.noise_scale, scale * keep + reference.noise_scale * c.weight) << c.reactivity;
    EXPECT_EQ(m.noise_shape, keep * shape - c.weight * 1.0f) << c.reactivity;
    // The second estimate is much quieter than the first, so an unlimited weight of 2 would give
    // twice the new scale minus the old one, which is negative.
    EXPECT_GT(m.noise_scale, 0.0f);
}

// Values outside 0 to 1 act like the nearer end, and NaN acts like 0, which keeps the model as it
// is.
INSTANTIATE_TEST_SUITE_P(Values, Reactivity,
                         testing::Values(ReactivityCase{0.0f, 0.0f}, ReactivityCase{0.25f, 0.25f},
                                         ReactivityCase{1.0f, 1.0f}, ReactivityCase{-0.5f, 0.0f},
                                         ReactivityCase{1.5f, 1.0f}, ReactivityCase{2.0f, 1.0f},
                                         ReactivityCase{kNaN, 0.0f}));

TEST(NoiseModel, NonFiniteEstimateKeepsTheLastFiniteModel) {
    Murmex m = sized(4096);
    // Puts a finite model in place to fall back on. If a NaN estimate got into the blend, each
    // later blend would be NaN too.
    adopt_fit(m, FloorFit{100, true, -3.0f, -60.0f});
    const float scale = m.noise_scale;
    m.floor_gain = 1.5f;  // ln of a negative number: NaN scale
    adopt_fit(m, FloorFit{100, true, -3.0f, -60.0f});
    EXPECT_EQ(m.noise_scale, scale);
    EXPECT_EQ(m.noise_shape, 3.0f);
    adopt_fit(m, FloorFit{100, true, 0.0f, 1e30f});  // 10^(huge): infinite scale
    EXPECT_EQ(m.noise_scale, scale);
}

struct NonFiniteModelCase {
    const char* name;
    float scale, shape;
};

class NonFiniteModel : public testing::TestWithParam<NonFiniteModelCase> {};

// What a manual infinity left behind is replaced by the next estimate, as
// after a reset, instead of being blended with it.
TEST_P(NonFiniteModel, IsReplacedByTheNextEstimate) {
    const NonFiniteModelCase c = GetParam();
    const FloorFit fit{100, true, -3.0f, -60.0f};
    Murmex fresh = sized(4096);
    adopt_fit(fresh, fit);
    Murmex m = sized(4096);
    // Set by hand so that the broken value, not a missing model, has to trigger the replacement.
    // One bad half is enough: an infinite shape beside a scale of 0.002 replaces both.
    m.model_ready = true;
    m.noise_scale = c.scale;
    m.noise_shape = c.shape;
    adopt_fit(m, fit);
    EXPECT_EQ(m.noise_scale, fresh.noise_scale) << c.name;
    EXPECT_EQ(m.noise_shape, 3.0f) << c.name;
    EXPECT_TRUE(m.model_ready);
}

constexpr float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(States, NonFiniteModel,
                         testing::Values(NonFiniteModelCase{"infinite scale", kInf, 10.0f},
                                         NonFiniteModelCase{"minus infinite scale", -kInf, 10.0f},
                                         NonFiniteModelCase{"NaN scale", kNaN, 10.0f},
                                         NonFiniteModelCase{"infinite shape", 0.002f, kInf},
                                         NonFiniteModelCase{"NaN shape", 0.002f, kNaN}));

// Unlike a finite shape, which survives a failed first estimate, NaN or infinity is set to 0 here.
TEST(NoiseModel, NoEstimateBeforeTheFirstFlattensANonFiniteShape) {
    for (const float shape : {kNaN, kInf, -kInf}) {
        Murmex m = sized(1024);
        m.noise_shape = shape;
        m.activate();
        m.update_noise_model();  // an all-zero frame
        EXPECT_EQ(m.noise_scale, 1.0f) << shape;
        EXPECT_EQ(m.noise_shape, 0.0f) << shape;
        EXPECT_FALSE(m.model_ready);
    }
}

TEST(NoiseModel, ManualModeOverwritesItAndTheAutomaticModelBlendsOnFromThere) {
    ProcessorHarness h(Controls{});
    h.controls.filter_length = 1000.0f;
    // Runs enough noise through the automatic mode for a model to exist before manual mode takes
    // over.
    h.process(white_noise(30000, 0.02f, 17));
    ASSERT_TRUE(h.processor.model_ready);

    h.controls.automatic = 0.0f;
    h.set_up();
    const float manual_scale = h.processor.noise_scale;
    EXPECT_EQ(h.processor.noise_shape, 10.0f);
    EXPECT_TRUE(h.processor.model_ready) << "manual mode does not reset the model";

    h.controls.automatic = 1.0f;
    h.set_up();
    Murmex& m = h.processor;
    const std::vector<float> frame = white_noise(m.frame_size, 0.02f, 18);
    // The frame is placed straight into the input buffer and analysed here, so the fit is known in
    // advance. filter_frame below then works on the same input and has to reach the same numbers.
    std::copy(frame.begin(), frame.end(), m.input_buffer.begin());
    analyse_frame(m);
    const FloorFit fit = fit_noise_floor(m);
    ASSERT_TRUE(fit.valid);
    const float level = fit.intercept + fit.slope * (abscissa(m.frame_size) - 2.0f);
    // The blend starts from the manual scale, not from the automatic one learned before it.
    const float expected = manual_scale * 0.75f + scale_for_level(level, m.floor_gain) * 0.25f;
    m.filter_frame();
    EXPECT_EQ(m.noise_scale, expected);
    EXPECT_EQ(m.noise_shape, 0.75f * 10.0f - 0.25f * fit.slope);
}

struct HandSetCase {
    float level, shape, reduction;
    // The expected model_ready after manual set-up: true means the next estimate is blended in,
    // false means it replaces the model.
    bool blended_from;
};

// The automatic model blends on from a hand-set model only when the ports'
// ranges hold its values; otherwise its next estimate starts afresh.
TEST(NoiseModel, IsBlendedOnlyFromAHandSetModelWithinThePortsRanges) {
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    // Both ends of each range still count as inside: level -144 to 0, shape -10 to 70, reduction
    // up to 48. A step beyond, such as 0.001 or 70.5, does not. NaN and a reduction of -5 are
    // accepted, while an infinite level is refused.
    const HandSetCase cases[] = {
        {-36.0f, 10.0f, 12.0f, true},     {0.0f, 70.0f, 48.0f, true},        {-144.0f, -10.0f, 0.0f, true},
        {kNaN, kNaN, kNaN, true},         {-36.0f, 10.0f, -5.0f, true},      {0.001f, 10.0f, 12.0f, false},
        {-144.5f, 10.0f, 12.0f, false},   {700.0f, 10.0f, 12.0f, false},     {400.0f, 10.0f, 12.0f, false},
        {-36.0f, 70.5f, 12.0f, false},    {-36.0f, -11.0f, 12.0f, false},    {-36.0f, 10.0f, 48.5f, false},
        {kInfinity, 10.0f, 12.0f, false}, {-kInfinity, 10.0f, 12.0f, false},
    };
    for (const HandSetCase& c : cases) {
        // Each case starts from a freshly trained processor with a ready model, so a cleared flag
        // can come from the hand-set values alone.
        ProcessorHarness h(Controls{});
        h.controls.filter_length = 1000.0f;
        h.process(white_noise(30000, 0.02f, 17));
        ASSERT_TRUE(h.processor.model_ready);
        h.controls = manual_model(c.reduction, c.level, c.shape);
        // The line above replaced all the controls, so the filter length used in training has to
        // be set again.
        h.controls.filter_length = 1000.0f;
        h.set_up();
        EXPECT_EQ(h.processor.model_ready, c.blended_from) << c.level << " " << c.shape << " " << c.reduction;
        h.controls.automatic = 1.0f;
        // Switching back makes no estimate by itself, so the flag must still stand as manual mode
        // left it.
        h.set_up();
        EXPECT_EQ(h.processor.model_ready, c.blended_from) << "until the next estimate";
    }
}

struct CalibrationCase {
    float filter_length;
    float sigma;
};

class Calibration : public testing::TestWithParam<CalibrationCase> {};

// The automatic level lands at or a little below white noise's own level:
// the fit runs through the spectrum's dips.
TEST_P(Calibration, SettlesNearTheLevelOfWhiteNoise) {
    const CalibrationCase c = GetParam();
    Controls controls;
    controls.filter_length = c.filter_length;
    ProcessorHarness h(controls);
    // The frame size is known after set-up, and the length of the noise depends on it: 24 frames
    // whatever the filter length.
    h.set_up();
    const std::size_t n = h.processor.frame_size;
    h.process(white_noise(24 * n, c.sigma, 23), 4096);
    const Murmex& m = h.processor;
    // Turns the scale back into a level by undoing the formula for the scale: 0.00198 at 12 dB
    // reduction gives about -64.8 dB.
    const float modelled = decibels(-m.noise_scale * std::log(1.0f - m.floor_gain));
    // The level expected for white noise as a power: for sigma 0.1 and 8192 bins, 6 * 0.01 / 8192
    // is about -51.4 dB.
    const float actual = 10.0f * std::log10(6.0f * c.sigma * c.sigma / static_cast<float>(n));
    // Recorded in the test report, so a drift inside the limits can be seen too.
    RecordProperty("level_below_noise_db", std::to_string(modelled - actual));
    RecordProperty("shape", std::to_string(m.noise_shape));
    EXPECT_GE(modelled - actual, -6.0f) << "N " << n << " sigma " << c.sigma;
    EXPECT_LE(modelled - actual, 1.0f) << "N " << n << " sigma " << c.sigma;
    // White noise has a flat spectrum, so the shape should come out near 0.
    EXPECT_NEAR(m.noise_shape, 0.0f, 3.0f);
}

INSTANTIATE_TEST_SUITE_P(FramesAndLevels, Calibration,
                         testing::Values(CalibrationCase{128, 0.001f}, CalibrationCase{128, 0.1f},
                                         CalibrationCase{4096, 0.001f}, CalibrationCase{4096, 0.01f},
                                         CalibrationCase{4096, 0.1f}, CalibrationCase{16384, 0.001f},
                                         CalibrationCase{16384, 0.1f}));

}  // namespace
}  // namespace murmex::test
