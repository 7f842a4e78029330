// The surprises the tool warns about, each in one line on standard error
// with the exit status unchanged: a truncated input, clipped samples, a
// noise stretch that is not steady noise; per-channel noise models; and the
// word "interrupted" on Ctrl-C.
#include "tool_harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace denoise_test {
namespace {

constexpr int kRate = 48000;

ToolRun expect_one_warning(const std::vector<std::string>& args, const std::string& words) {
    const ToolRun run = run_tool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(line_count(run.err), 1u) << run.err;
    EXPECT_TRUE(run.err.starts_with("murmex-denoise: warning: ")) << run.err;
    EXPECT_NE(run.err.find(words), std::string::npos) << run.err;
    return run;
}

struct TruncatedCase {
    const char* name;
    const char* file;
    int format;
    const char* words;
};

class TruncatedInput : public testing::TestWithParam<TruncatedCase> {};

TEST_P(TruncatedInput, IsWarnedAboutWithHowMuchWasRead) {
    const TruncatedCase& c = GetParam();
    TempDir dir;
    const fs::path input = dir / c.file;
    write_sound(input, c.format, kRate, 1, white_noise(kRate, 0.05, 71));
    fs::resize_file(input, fs::file_size(input) / 2);
    const ToolRun run = expect_one_warning({input.string(), (dir / "out.wav").string()}, "ends before its header said");
    const sf_count_t written = read_sound(dir / "out.wav").info.frames;
    EXPECT_LT(written, kRate);
    EXPECT_NE(run.err.find("read " + std::to_string(written)), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Formats, TruncatedInput,
                         testing::Values(TruncatedCase{"Wav", "cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "96000 bytes"},
                                         TruncatedCase{"Flac", "cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                                                       "of the 48000 frames"}),
                         [](const testing::TestParamInfo<TruncatedCase>& info) { return info.param.name; });

TEST(CompleteInput, GivesNoWarning) {
    TempDir dir;
    write_sound(dir / "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kRate, 2, white_noise(2 * kRate, 0.05, 72));
    const ToolRun run = run_tool({(dir / "in.flac").string(), (dir / "out.flac").string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

// A float input with peaks beyond full scale passed unchanged at 0 dB: an
// integer output clips exactly the samples beyond 1, a float output none.
TEST(Clipping, IntegerOutputCountsTheClippedSamples) {
    TempDir dir;
    std::vector<float> samples = white_noise(kRate, 0.05, 73);
    std::size_t loud = 0;
    for (std::size_t i = 0; i < samples.size(); i += 97) {
        samples[i] = i % 2 == 0 ? 1.5f : -1.25f;
        ++loud;
    }
    write_sound(dir / "hot.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 1, samples);
    const std::vector<std::string> pass{"--manual", "--reduction", "0"};
    std::vector<std::string> args = pass;
    args.insert(args.end(), {(dir / "hot.wav").string(), (dir / "hot.flac").string()});
    const ToolRun run = expect_one_warning(args, std::to_string(loud) + " samples");
    EXPECT_NE(run.err.find("clipped"), std::string::npos) << run.err;

    args = pass;
    args.insert(args.end(), {(dir / "hot.wav").string(), (dir / "copy.wav").string()});
    const ToolRun floating = run_tool(args);
    EXPECT_EQ(floating.status, 0);
    EXPECT_EQ(floating.err, "") << "a float output keeps them";
}

void write_noise_file(const fs::path& path, const std::vector<float>& samples, int channels = 1) {
    write_sound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, channels, samples);
}

struct StretchCase {
    const char* name;
    std::function<void(std::vector<float>&)> spoil;  // of 3 s of white noise
    const char* words;  // nullptr: no warning
};

class NoiseStretch : public testing::TestWithParam<StretchCase> {};

TEST_P(NoiseStretch, IsWarnedAboutOnlyWhenItIsNotSteadyNoise) {
    const StretchCase& c = GetParam();
    TempDir dir;
    std::vector<float> samples = white_noise(3 * kRate, 0.02, 74);
    c.spoil(samples);
    write_noise_file(dir / "in.wav", samples);
    const std::vector<std::string> args{"--learn-noise", "0:3", (dir / "in.wav").string(), (dir / "out.wav").string()};
    if (!c.words) {
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        return;
    }
    const ToolRun run = expect_one_warning(args, "does not look like steady noise");
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Stretches, NoiseStretch,
    testing::Values(StretchCase{"SteadyNoise", [](std::vector<float>&) {}, nullptr},
                    StretchCase{"SpeechLikeBursts",
                                [](std::vector<float>& x) {
                                    for (std::size_t i = 0; i < x.size(); ++i) {
                                        if ((i / 12000) % 3 == 1) x[i] *= 20.0f;
                                    }
                                },
                                "short-time level varies"},
                    StretchCase{"DigitalSilenceInside",
                                [](std::vector<float>& x) { std::fill(x.begin() + kRate, x.begin() + 2 * kRate, 0.0f); },
                                "digital silence"}),
    [](const testing::TestParamInfo<StretchCase>& info) { return info.param.name; });

TEST(NoiseStretch, WhollySilentChannelIsRefused) {
    TempDir dir;
    std::vector<float> samples = white_noise(2 * 3 * kRate, 0.02, 75);
    for (std::size_t i = 1; i < samples.size(); i += 2) samples[i] = 0.0f;
    write_noise_file(dir / "in.wav", samples, 2);
    const ToolRun run = run_tool({"--learn-noise", "0:3", (dir / "in.wav").string(), (dir / "out.wav").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("channel 2"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("digital silence"), std::string::npos) << run.err;
}

std::string line_of(const std::string& text, const std::string& start) {
    const std::size_t at = text.find(start);
    return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

// Left white noise, right the same noise 20 dB louder and falling 20 dB per
// decade: each channel gets its own level and shape, and since each
// instance filters with its own model, both lose about as much.
TEST(NoisePerChannel, EachChannelIsFittedAndFilteredOnItsOwn) {
    TempDir dir;
    const std::vector<float> white = white_noise(3 * kRate, 0.01, 76);
    const std::vector<float> other = white_noise(3 * kRate, 0.01, 77);
    std::vector<float> samples(2 * white.size());
    double state = 0.0;
    for (std::size_t i = 0; i < white.size(); ++i) {
        state = 0.999 * state + other[i];
        samples[2 * i] = white[i];
        samples[2 * i + 1] = static_cast<float>(state * 0.5);
    }
    write_noise_file(dir / "in.wav", samples, 2);
    const ToolRun run =
        run_tool({"--quiet", "--learn-noise", "0:3", (dir / "in.wav").string(), (dir / "out.wav").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string left = line_of(run.out, "  channel 1:");
    const std::string right = line_of(run.out, "  channel 2:");
    ASSERT_NE(left, "") << run.out;
    ASSERT_NE(right, "") << run.out;
    EXPECT_NEAR(value_after(left, "noise shape:"), 0.0, 1.0) << left;
    EXPECT_NEAR(value_after(right, "noise shape:"), 20.0, 3.0) << right;
    EXPECT_GT(value_after(right, "noise level:"), value_after(left, "noise level:") + 10.0) << run.out;

    const Sound in = read_sound(dir / "in.wav");
    const Sound out = read_sound(dir / "out.wav");
    const std::size_t from = kRate, to = 3 * kRate;
    const double left_drop = rms_db(in, 0, from, to) - rms_db(out, 0, from, to);
    const double right_drop = rms_db(in, 1, from, to) - rms_db(out, 1, from, to);
    RecordProperty("left_drop_db", std::to_string(left_drop));
    RecordProperty("right_drop_db", std::to_string(right_drop));
    // Measured: 8.8 dB and 6.9 dB. Either channel's model on both leaves one
    // of them at 0.0 dB or 3.7 dB.
    EXPECT_GT(left_drop, 5.0);
    EXPECT_GT(right_drop, 5.0);
    EXPECT_NEAR(left_drop, right_drop, 3.0);
}

// Standard error on a terminal, as a user sees it: what the tool writes there
// until it exits (the terminal's reader gets EIO once no one holds it open).
class Terminal {
public:
    Terminal() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no terminal");
        path_ = ptsname(master_);
    }
    ~Terminal() { close(master_); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    const fs::path& path() const { return path_; }
    std::string read_all() const {
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = read(master_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }

private:
    int master_;
    fs::path path_;
};

// On a terminal a file over 5 s gets a progress bar; a warning then starts
// on a line of its own.
TEST(ProgressBar, EndsItsLineBeforeAWarning) {
    TempDir dir;
    std::vector<float> samples = white_noise(8 * kRate, 0.05, 79);
    samples[4 * kRate] = 2.0f;
    write_noise_file(dir / "hot.wav", samples);
    Terminal terminal;
    RunOptions options;
    options.stderr_file = terminal.path();
    std::string shown;
    std::thread reader([&] { shown = terminal.read_all(); });
    const ToolRun run = run_tool({"--manual", "--reduction", "0", (dir / "hot.wav").string(), (dir / "hot.flac").string()},
                                 options);
    reader.join();  // ends once the tool, the terminal's last writer, has exited
    EXPECT_EQ(run.status, 0);
    const std::size_t warning = shown.find("murmex-denoise: warning:");
    ASSERT_NE(warning, std::string::npos) << shown;
    EXPECT_NE(shown.find("100.0%"), std::string::npos) << "the bar was drawn: " << shown;
    ASSERT_GT(warning, 0u);
    EXPECT_EQ(shown[warning - 1], '\n') << shown.substr(0, warning + 40);
}

// The tool writes into a FIFO that is not drained, so it cannot finish
// before the signal; the first bytes show it is past setting up.
TEST(Interrupt, CtrlCSaysInterrupted) {
    TempDir dir;
    write_noise_file(dir / "long.wav", white_noise(20 * kRate, 0.05, 78));
    const fs::path fifo = dir / "stream";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    StartedTool tool({"--format", "au", (dir / "long.wav").string(), fifo.string()});
    const int reader = open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    char first = 0;
    ASSERT_EQ(read(reader, &first, 1), 1);
    ASSERT_EQ(kill(tool.pid(), SIGINT), 0);
    const ToolRun run = tool.wait();
    close(reader);
    EXPECT_EQ(run.status, 128 + SIGINT);
    EXPECT_EQ(run.err, "murmex-denoise: interrupted\n");
}

}  // namespace
}  // namespace denoise_test
