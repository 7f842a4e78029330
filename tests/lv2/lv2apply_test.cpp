// lv2apply (from lilv-utils) runs the LV2 plugin over WAV files, as a user
// would: found on LV2_PATH by its URI, controls set by symbol. Its output is
// checked against the input and against the LADSPA plugin on the same file.
#include "ladspa_host.h"
#include "lv2_host.h"
#include "signals.h"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace murmex::test {
namespace {

constexpr int kRate = 48000;
// lv2apply connects its audio ports to one interleaved frame and runs the
// plugin one sample at a time; the LADSPA plugin gets the same blocks.
constexpr std::size_t kLv2applyBlock = 1;

// A private folder for the files of one test, removed afterwards.
class Scratch {
public:
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "murmex-lv2apply.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
    }
    ~Scratch() { std::filesystem::remove_all(folder_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string path(const std::string& name) const { return (folder_ / name).string(); }

private:
    std::filesystem::path folder_;
};

void write_wav(const std::string& path, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

std::vector<float> read_wav(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    std::vector<float> samples(static_cast<std::size_t>(info.frames));
    const sf_count_t read = sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    if (info.channels != 1 || (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT || read != info.frames)
        throw std::runtime_error(path + " is not the mono float file lv2apply should write");
    return samples;
}

// Runs lv2apply on the built bundle; true when it exits with 0.
bool lv2apply(const std::string& in, const std::string& out,
              const std::vector<std::pair<std::string, std::string>>& controls) {
    std::vector<std::string> args{MURMEX_LV2APPLY, "-i", in, "-o", out};
    for (const auto& [symbol, value] : controls) args.insert(args.end(), {"-c", symbol, value});
    args.emplace_back("urn:murmex:murmex");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    setenv("LV2_PATH", MURMEX_LV2_PATH, 1);
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The latency the LV2 plugin reports at the given reduction, through lilv.
std::size_t reported_latency(float reduction) {
    Lv2Instance plugin;
    plugin.controls[reduction_port] = reduction;
    plugin.connect_controls();
    std::vector<float> block(16);
    plugin.run(block.data(), block.data(), block.size());
    return static_cast<std::size_t>(plugin.latency);
}

// Noise with a tone over its second half: something to remove and something to keep.
std::vector<float> noisy_tone(std::size_t count) {
    std::vector<float> x = white_noise(count, 0.03f, 5);
    const std::vector<float> tone = sine(count / 2, 0.25f, 1000.0 / kRate);
    for (std::size_t t = 0; t < tone.size(); ++t) x[count / 2 + t] += tone[t];
    return x;
}

TEST(Lv2apply, AtZeroReductionDelaysTheFileByTheReportedLatency) {
    Scratch scratch;
    const std::vector<float> in = white_noise(60000, 0.1f, 1);
    write_wav(scratch.path("in.wav"), in);
    ASSERT_TRUE(lv2apply(scratch.path("in.wav"), scratch.path("out.wav"), {{"reduction_amount", "0"}}));
    const std::vector<float> out = read_wav(scratch.path("out.wav"));
    const std::size_t latency = reported_latency(0.0f);
    ASSERT_EQ(latency, 8192u);
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t t = 0; t < out.size(); ++t) {
        ASSERT_NEAR(out[t], t < latency ? 0.0f : in[t - latency], 2e-5f) << "at " << t;
    }
}

TEST(Lv2apply, AtTheDefaultsMatchesTheLadspaPluginSampleForSample) {
    Scratch scratch;
    const std::vector<float> in = noisy_tone(2 * kRate);
    write_wav(scratch.path("in.wav"), in);
    ASSERT_TRUE(lv2apply(scratch.path("in.wav"), scratch.path("out.wav"), {}));
    const std::vector<float> out = read_wav(scratch.path("out.wav"));

    HostInstance ladspa;  // at the defaults a LADSPA host derives
    ladspa.connect_controls();
    const std::vector<float> expected = ladspa.process(in, kLv2applyBlock);
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t t = 0; t < out.size(); ++t) ASSERT_EQ(out[t], expected[t]) << "at " << t;
    // Not a pass-through: the noise-only half comes out quieter.
    const std::size_t latency = reported_latency(12.0f);
    const std::span<const float> noise_in(in.data() + latency, kRate / 2);
    const std::span<const float> noise_out(out.data() + 2 * latency, kRate / 2);
    EXPECT_LT(decibels(rms(noise_out) / rms(noise_in)), -4.0f);
}

}  // namespace
}  // namespace murmex::test
