// The LV2 plugin through lilv, as LV2 hosts load it: its entry point, the
// failure guard's one line, no allocation in run, and the same output as the
// LADSPA plugin for the same blocks.
#include "allocation_counter.h"
#include "ladspa_host.h"
#include "lv2_host.h"
#include "signals.h"

#include <lv2/core/lv2.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

namespace murmex::test {
namespace {

// The tests reach the plugin in two ways: through the raw descriptor function found with dlopen,
// and through Lv2Instance, where controls are set and connected before run or process. Failures
// inside run are observed from outside, by capturing the output streams and by looking for changes
// in marked buffers. Output is compared exactly with a reference instance or with the LADSPA
// plugin, and against the delayed input when reduction is zero. The reported latency is expected
// to equal one frame.
constexpr std::size_t kFrame = 8192;  // at the default filter length

std::vector<float> noise(std::size_t count, std::uint32_t seed = 1) { return white_noise(count, 0.05f, seed); }

// The handle is not closed, so the returned function pointer stays valid. A missing symbol comes
// back as null, which the caller has to check.
LV2_Descriptor_Function entry_point() {
    // lilv loaded the binary already; this finds the same, resident copy.
    murmex_lv2_plugin();
    void* library = dlopen(MURMEX_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    return reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
}

TEST(Lv2Entry, IndexZeroIsTheOnePluginAndStable) {
    const LV2_Descriptor_Function lv2_descriptor = entry_point();
    ASSERT_NE(lv2_descriptor, nullptr);
    // Index 1 is asked for before index 0 as well as after it, so the answer cannot depend on the
    // descriptor having been handed out first.
    EXPECT_EQ(lv2_descriptor(1), nullptr) << "before index 0";
    const LV2_Descriptor* d = lv2_descriptor(0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->URI, "urn:murmex:murmex");
    // The same address must come back, not merely an equal descriptor.
    EXPECT_EQ(lv2_descriptor(0), d);
    EXPECT_EQ(lv2_descriptor(1), nullptr);
    EXPECT_EQ(lv2_descriptor(std::numeric_limits<std::uint32_t>::max()), nullptr);
    // This URI names a class, not an extension interface, so it serves as a request the plugin has
    // nothing to offer for.
    EXPECT_EQ(d->extension_data(LV2_CORE__Plugin), nullptr);
}

TEST(Lv2Entry, ModuleStaysResidentAfterTheHostUnloadsIt) {
    {
        Lv2Instance plugin;  // lilv frees the instance and closes the library
    }
    // RTLD_NOLOAD does not load anything: it gives a handle only if the library is still in the
    // process.
    void* still = dlopen(MURMEX_LV2_BINARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr);
    // A successful dlopen adds a reference even with RTLD_NOLOAD, and this gives it back.
    if (still != nullptr) dlclose(still);
}

TEST(Lv2Lifecycle, RunBeforeEveryPortIsConnectedIsContained) {
    Lv2Instance plugin;
    // The output is filled with 7 so that a write by the refused run would show.
    std::vector<float> in = noise(1024), out(1024, 7.0f);
    plugin.connect_port(in_port, in.data());
    plugin.connect_port(out_port, out.data());
    // Audio and control inputs are now connected, which leaves the latency port as the one
    // missing.
    for (const HostPort p : kControlInputs) plugin.connect_port(p, &plugin.controls[p]);
    plugin.activate();

    // The second attempt shows that the refusal repeats, with the same message, and is not limited
    // to the first call.
    for (int attempt = 0; attempt < 2; ++attempt) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        lilv_instance_run(plugin.instance, static_cast<std::uint32_t>(out.size()));
        // The fixed line goes to stdout and the reason to stderr. Both captures must be collected
        // on each pass, because googletest allows one active capture per stream.
        const std::string reason = testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "murmex: run: failure suppressed\n");
        EXPECT_EQ(reason, "not every port is connected\n");
        for (float v : out) ASSERT_EQ(v, 7.0f) << "Audio Out untouched";
        EXPECT_EQ(plugin.latency, -1.0f) << "latency untouched";
    }

    // Connecting the last port is enough to recover: the same instance runs without being
    // activated again.
    plugin.connect_port(latency_port, &plugin.latency);
    testing::internal::CaptureStdout();
    lilv_instance_run(plugin.instance, static_cast<std::uint32_t>(out.size()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(plugin.latency, static_cast<float>(kFrame));
}

// Hosts disconnect a port by connecting it to NULL; the processor never sees
// a control without memory.
TEST(Lv2Lifecycle, AControlConnectedToNullIsUnconnectedAgain) {
    Lv2Instance plugin;
    plugin.connect_controls();
    std::vector<float> in = noise(256), out(256);
    plugin.run(in.data(), out.data(), in.size());
    // Establishes that the instance works while fully connected, so a refusal below can be put
    // down to the null port.
    ASSERT_EQ(plugin.latency, static_cast<float>(kFrame));
    // "Adaptive gains" as well: a host that leaves it at NULL is refused
    // rather than run with the mode made up.
    for (const HostPort port : {reactivity_port, adaptive_port}) {
        plugin.connect_port(port, nullptr);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        plugin.run(in.data(), out.data(), in.size());
        // The text is discarded, but the capture must be ended before the next pass starts
        // another.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "murmex: run: failure suppressed\n") << port;
        // Reconnecting before the next pass keeps just one port at null at a time, and the run
        // that follows must succeed silently.
        plugin.connect_port(port, &plugin.controls[port]);
        testing::internal::CaptureStdout();
        plugin.run(in.data(), out.data(), in.size());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << port;
    }
}

TEST(Lv2Lifecycle, PortIndexBeyondTheTableIsIgnored) {
    Lv2Instance plugin;
    float stray = 3.0f;
    // kPorts is the first index past the table and 1000 is far beyond it. The valid ports are
    // connected afterwards and must still work, while stray must keep its value.
    plugin.connect_port(kPorts, &stray);
    plugin.connect_port(1000, &stray);
    plugin.connect_controls();
    std::vector<float> in = noise(256), out(256);
    plugin.run(in.data(), out.data(), in.size());
    EXPECT_EQ(plugin.latency, static_cast<float>(kFrame));
    EXPECT_EQ(stray, 3.0f);
}

TEST(Lv2Lifecycle, RunAllocatesNothingOnceSized) {
    if (!allocation_counting_available()) GTEST_SKIP() << "the sanitizer owns the allocator";
    const std::vector<float> in = noise(3 * 48000, 6);
    std::vector<float> out(in.size());
    Lv2Instance plugin;
    plugin.connect_controls();
    plugin.activate();
    // The first block runs before counting starts, so allocations made to size the buffers are
    // left out.
    plugin.run(in.data(), out.data(), 512);
    CountingScope scope;
    for (std::size_t at = 512; at + 512 <= in.size(); at += 512) {
        // Integer division switches fast mode about every 20000 samples: block start 19968 gives
        // 0, 20480 gives 1 and 40448 gives 2, which is off again. Changing the mode is thereby
        // held to the no-allocation rule too.
        plugin.controls[fast_port] = (at / 20000) % 2 ? 1.0f : 0.0f;
        // LV2 hosts may reconnect any port between runs, on the audio thread.
        plugin.connect_port(reduction_port, &plugin.controls[reduction_port]);
        plugin.run(&in[at], &out[at], 512);
    }
    EXPECT_EQ(scope.allocations(), 0u);
}

TEST(Lv2Lifecycle, AnySampleRateGivesTheSameOutput) {
    const std::vector<float> in = noise(20000, 3);
    Lv2Instance reference(48000);
    reference.connect_controls();
    const std::vector<float> expected = reference.process(in);
    // The list includes zero, negative, NaN and huge rates. Creating the plugin must succeed with
    // each of them, and the samples must equal those at 48000 exactly.
    for (const double rate : {44100.0, 96000.5, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 1e300}) {
        Lv2Instance plugin(rate);
        plugin.connect_controls();
        EXPECT_EQ(plugin.process(in), expected) << "rate " << rate;
    }
}

// The same processor behind both standards: same settings, same blocks,
// the same samples.
struct SameAsLadspaCase {
    // Also used as the test name suffix, so it is limited to letters, digits and underscores.
    const char* name;
    std::size_t block;
    float residual, automatic, fast, adaptive;  // NaN keeps the default
};

void PrintTo(const SameAsLadspaCase& c, std::ostream* out) { *out << c.name; }

class SameAsLadspa : public testing::TestWithParam<SameAsLadspaCase> {};

TEST_P(SameAsLadspa, SampleForSample) {
    const SameAsLadspaCase& c = GetParam();
    // 3 * 8192 + 1234 = 25810 samples, which leaves 17618 after the latency. The length is not a
    // multiple of 333, 512 or 4097, so whole blocks do not cover it.
    const std::vector<float> in = noise(3 * kFrame + 1234, 4);
    HostInstance ladspa;
    Lv2Instance lv2;
    for (const HostPort p : kControlInputs) {
        // Must come before the settings are applied, because the loop below writes the same value
        // to both sides and would hide a differing default.
        EXPECT_EQ(lv2.controls[p], ladspa.controls[p]) << "default of port " << p;
    }
    const std::pair<HostPort, float> settings[] = {
        {residual_port, c.residual}, {automatic_port, c.automatic}, {fast_port, c.fast}, {adaptive_port, c.adaptive}};
    for (const auto& [port, value] : settings) {
        // NaN compares unequal even to itself, so isnan is the way to recognise a setting to be
        // left alone.
        if (!std::isnan(value)) ladspa.controls[port] = lv2.controls[port] = value;
    }
    ladspa.connect_controls();
    lv2.connect_controls();
    const std::vector<float> from_ladspa = ladspa.process(in, c.block);
    const std::vector<float> from_lv2 = lv2.process(in, c.block);
    EXPECT_EQ(lv2.latency, ladspa.latency);
    ASSERT_EQ(from_lv2.size(), from_ladspa.size());
    for (std::size_t t = 0; t < from_lv2.size(); ++t) ASSERT_EQ(from_lv2[t], from_ladspa[t]) << "at " << t;
    // Two silent outputs would also match sample for sample, and this rules that out.
    EXPECT_GT(rms(from_lv2), 0.0f);
}

constexpr float kDefault = std::numeric_limits<float>::quiet_NaN();
// The block sizes range from a single sample to 4097, one more than half a frame, and 333 does not
// divide the frame, so block ends fall at varying places within it.
INSTANTIATE_TEST_SUITE_P(
    Settings, SameAsLadspa,
    testing::Values(SameAsLadspaCase{"defaults_block_1", 1, kDefault, kDefault, kDefault, kDefault},
                    SameAsLadspaCase{"defaults_block_512", 512, kDefault, kDefault, kDefault, kDefault},
                    SameAsLadspaCase{"defaults_block_4097", 4097, kDefault, kDefault, kDefault, kDefault},
                    SameAsLadspaCase{"manual_fast_residual_block_333", 333, 1.0f, 0.0f, 1.0f, kDefault},
                    SameAsLadspaCase{"adaptive_block_512", 512, kDefault, kDefault, kDefault, 1.0f},
                    SameAsLadspaCase{"adaptive_manual_fast_block_333", 333, kDefault, 0.0f, 1.0f, 1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Lv2Streaming, ZeroReductionDelaysTheInputByTheReportedLatency) {
    const std::vector<float> in = white_noise(60000, 0.1f, 1);
    Lv2Instance plugin;
    // Set before anything is processed, so the whole output is produced at zero reduction.
    plugin.controls[reduction_port] = 0.0f;
    plugin.connect_controls();
    const std::vector<float> out = plugin.process(in, 1000);
    ASSERT_EQ(plugin.latency, static_cast<float>(kFrame));
    const auto latency = static_cast<std::size_t>(plugin.latency);
    for (std::size_t t = 0; t < out.size(); ++t) {
        // The first 8192 samples must be near silence, then out[8192] matches in[0]. The condition
        // also keeps the unsigned t - latency from wrapping around. A small tolerance is allowed,
        // unlike in the comparisons between two plugins.
        ASSERT_NEAR(out[t], t < latency ? 0.0f : in[t - latency], 2e-5f) << "at " << t;
    }
}

}  // namespace
}  // namespace murmex::test
