// --learn-noise on white noise of standard deviation sigma: a Hann-windowed
// frame of N samples has E|X_b|^2 = sigma^2 * 3N/8, so the level in the
// control's units, 20 log10(|X_b| / (N/4)), is 10 log10(6 sigma^2 / N) in
// every bin, and the shape is flat.
#include "tool_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace denoise_test {
namespace {

struct Calibration {
    const char* name;
    double sigma;
    const char* filter_length;
    double frame_size;  // N the plugin uses for that filter length
    int channels;
};

class LearnNoise : public testing::TestWithParam<Calibration> {};

TEST_P(LearnNoise, WhiteNoiseFitsItsKnownLevelAndAFlatShape) {
    const Calibration& c = GetParam();
    TempDir dir;
    const fs::path input = dir / "noise.wav";
    constexpr int rate = 48000;
    const std::size_t frames = 3 * rate;
    write_sound(input, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, c.channels,
                white_noise(frames * static_cast<std::size_t>(c.channels), c.sigma, 41));

    const ToolRun run = run_tool({"--quiet", "--filter-length", c.filter_length, "--learn-noise", "0.5:3",
                                  input.string(), (dir / "out.wav").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const double level = value_after(run.out, "noise level:");
    const double shape = value_after(run.out, "noise shape:");
    const double expected = 10.0 * std::log10(6.0 * c.sigma * c.sigma / c.frame_size);
    RecordProperty("level_error_db", std::to_string(level - expected));
    RecordProperty("shape_db_per_decade", std::to_string(shape));
    EXPECT_NEAR(level, expected, 1.0) << run.out;
    EXPECT_NEAR(shape, 0.0, 1.0) << run.out;
    EXPECT_NE(run.out.find("of " + std::to_string(static_cast<int>(c.frame_size)) + " samples"), std::string::npos)
        << run.out;
    EXPECT_EQ(read_sound(dir / "out.wav").info.frames, static_cast<sf_count_t>(frames));
}

INSTANTIATE_TEST_SUITE_P(WhiteNoise, LearnNoise,
                         testing::Values(Calibration{"Quiet_N2048", 0.01, "1024", 2048, 1},
                                         Calibration{"Loud_N8192", 0.1, "4096", 8192, 1},
                                         Calibration{"Medium_N32768", 0.03, "16384", 32768, 1},
                                         Calibration{"ShortFilter_N256", 0.05, "100", 256, 1},
                                         Calibration{"Stereo_N4096", 0.02, "1500", 4096, 2}),
                         [](const testing::TestParamInfo<Calibration>& info) { return info.param.name; });

// A noise that falls 20 dB per decade of frequency: the fit follows it.
TEST(LearnNoiseShape, FallingNoiseGivesAPositiveShape) {
    TempDir dir;
    const fs::path input = dir / "brown.wav";
    constexpr int rate = 48000;
    // Integrated white noise, leaky so it stays bounded: -20 dB/decade above
    // the leak's corner (about 8 Hz, below bin 1 for N = 8192 at most).
    std::vector<float> samples = white_noise(3 * rate, 0.01, 42);
    double state = 0.0;
    for (float& sample : samples) {
        state = 0.999 * state + sample;
        sample = static_cast<float>(state * 0.05);
    }
    write_sound(input, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 1, samples);
    const ToolRun run = run_tool({"--quiet", "--learn-noise", "0:3", input.string(), (dir / "out.wav").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const double shape = value_after(run.out, "noise shape:");
    RecordProperty("shape_db_per_decade", std::to_string(shape));
    EXPECT_NEAR(shape, 20.0, 3.0) << run.out;
}

}  // namespace
}  // namespace denoise_test

namespace denoise_test {
namespace {

// Files as voice chains leave them: three seconds of noise, then voiced
// syllables with pauses over the same noise, through ffmpeg's low-cut or its
// MP3 encoder. The shape learned from the noise must stay the noise's own
// (in the control's range), and denoising with it must cost the speech no
// more than the values learned from the untouched original do.
struct LearnChain {
    const char* name;
    const char* filter;  // ffmpeg options between input and output
    const char* suffix;
    const char* filter_length = "4096";
};

constexpr int kRate = 48000;
constexpr std::size_t kNoiseSeconds = 3, kSeconds = 6;

std::vector<float> noise_then_syllables() {
    std::vector<float> x = white_noise(kSeconds * kRate, 0.02, 43);
    const double f0 = 140.0 / kRate, syllable = 0.15 * kRate, period = 0.22 * kRate;
    for (std::size_t t = kNoiseSeconds * kRate; t < x.size(); ++t) {
        const double phase = std::fmod(static_cast<double>(t), period);
        if (phase >= syllable) continue;
        const double envelope = 0.5 * (1.0 - std::cos(2.0 * M_PI * phase / syllable));
        double v = 0.0;
        for (int h = 1; h <= 24; ++h) v += std::sin(2.0 * M_PI * h * f0 * static_cast<double>(t)) / h;
        x[t] += static_cast<float>(0.2 * envelope * v);
    }
    return x;
}

struct Learned {
    double shape;
    double speech_change;  // dB, output against input over the syllables
};

Learned learn_and_denoise(const fs::path& input, const TempDir& dir, const char* filter_length) {
    const fs::path output = dir / (input.stem().string() + ".out.wav");
    const ToolRun run = run_tool(
        {"--quiet", "--filter-length", filter_length, "--learn-noise", "0.5:2.9", input.string(), output.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    const Sound in = read_sound(input), out = read_sound(output);
    const auto rate = static_cast<std::size_t>(in.info.samplerate);
    const std::size_t from = (kNoiseSeconds + 1) * rate, to = (kSeconds - 1) * rate;
    return {value_after(run.out, "noise shape:"), rms_db(out, 0, from, to) - rms_db(in, 0, from, to)};
}

class LearnNoiseOnChains : public testing::TestWithParam<LearnChain> {};

TEST_P(LearnNoiseOnChains, LearnsTheNoisesShapeAndKeepsTheSpeech) {
    if (std::string(MURMEX_FFMPEG).empty()) GTEST_SKIP() << "ffmpeg is not installed (make deps-test installs it)";
    const LearnChain& c = GetParam();
    TempDir dir;
    const fs::path original = dir / "original.wav", coded = dir / (std::string("coded") + c.suffix),
                   chain = dir / "chain.wav";
    write_sound(original, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 1, noise_then_syllables());
    const std::string ffmpeg = std::string(MURMEX_FFMPEG) + " -nostdin -hide_banner -loglevel error -y -i ";
    ASSERT_EQ(std::system((ffmpeg + original.string() + " " + c.filter + " " + coded.string()).c_str()), 0);
    ASSERT_EQ(std::system((ffmpeg + coded.string() + " -c:a pcm_f32le " + chain.string()).c_str()), 0);

    const Learned full = learn_and_denoise(original, dir, c.filter_length),
                  got = learn_and_denoise(chain, dir, c.filter_length);
    RecordProperty("shape_db_per_decade", std::to_string(got.shape));
    RecordProperty("speech_change_db", std::to_string(got.speech_change));
    std::printf("%s: shape %.2f dB/decade (original %.2f), speech %+.2f dB (original %+.2f)\n", c.name, got.shape,
                full.shape, got.speech_change, full.speech_change);
    EXPECT_GE(got.shape, -10.0);
    EXPECT_LE(got.shape, 70.0);
    EXPECT_NEAR(got.shape, full.shape, 3.0);
    EXPECT_GE(got.speech_change, full.speech_change - 0.3);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LearnNoiseOnChains,
    testing::Values(LearnChain{"Mp3_64k", "-c:a libmp3lame -b:a 64k", ".mp3"},
                    LearnChain{"LowCut80Hz", "-af highpass=f=80 -c:a pcm_f32le", ".wav"},
                    LearnChain{"LowCut120HzMp3_64k", "-af highpass=f=120 -c:a libmp3lame -b:a 64k", ".mp3"},
                    LearnChain{"Vorbis", "-c:a libvorbis", ".ogg"},
                    LearnChain{"Opus", "-c:a libopus -b:a 48k", ".opus"},
                    // The empty top of a 16 kHz source in a 16-bit file
                    // (its quantization floor), and 48 kHz material at
                    // 192 kHz.
                    LearnChain{"From16kHzIn16Bit", "-af aresample=16000,aresample=48000 -c:a pcm_s16le", ".wav"},
                    LearnChain{"UpTo192kHz", "-af aresample=192000 -c:a pcm_f32le", ".wav"}),
    [](const testing::TestParamInfo<LearnChain>& info) { return info.param.name; });

}  // namespace
}  // namespace denoise_test
