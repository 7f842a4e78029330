// Noise that does not fill the whole band, through the built module at the
// port defaults: the automatic model must reduce it as much as the same noise
// at full band. Material made by ffmpeg (resampling, MP3, Ogg Vorbis) is
// generated into the build tree at test time.
#include "band_limits.h"
#include "ladspa_host.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

namespace murmex::test {
namespace {

constexpr std::size_t kLength = std::size_t{1} << 18;  // 5.5 s at 48 kHz
constexpr float kNoiseRms = 0.02f;                      // -34 dBFS
constexpr double kSettledFrom = 2.0;                    // seconds
constexpr double kTolerance = 1.0;                      // dB
// At filter length 512 (N = 1024, 47 Hz per bin) a high-pass corner leaves
// two to six bins below it, too few to find it in every frame, and a
// telephone band holds only about 65 bins to fit.
constexpr double kFewBinsTolerance = 1.5;  // dB
constexpr float kFewBinsFilterLength = 512.0f;

struct Colour {
    const char* name;
    float fall;  // dB per decade
};

struct Setting {
    Colour colour;
    float filter_length;
};

std::string setting_name(const testing::TestParamInfo<Setting>& info) {
    return std::string(info.param.colour.name) + "_" + std::to_string(static_cast<int>(info.param.filter_length));
}

std::vector<float> noise(const Colour& colour, const NoiseShaping& band) {
    NoiseShaping shaping = band;
    shaping.fall = colour.fall;
    return shaped_noise(kLength, shaping, kNoiseRms, 7);
}

struct Passage {
    std::vector<float> in, out;
    std::size_t delay;
};

// Through the plugin at the defaults and the given filter length.
Passage through_plugin(std::vector<float> in, float filter_length) {
    HostInstance plugin;
    plugin.controls[length_port] = filter_length;
    plugin.connect_controls();
    std::vector<float> out = plugin.process(in, 1024);
    return {std::move(in), std::move(out), static_cast<std::size_t>(plugin.latency)};
}

// Steady-state attenuation in dB; measured through `band` when one is given,
// so that full-band noise is judged on the part of it that a band-limited
// copy keeps (most of brown noise's power lies below 80 Hz).
double attenuation(const Passage& run, const NoiseShaping* band = nullptr) {
    const std::size_t whole = std::bit_floor(run.in.size());  // what band_filtered takes
    const std::vector<float> head_in(run.in.begin(), run.in.begin() + whole);
    const std::vector<float> head_out(run.out.begin(), run.out.begin() + whole);
    const std::vector<float> in = band ? band_filtered(head_in, *band) : head_in;
    const std::vector<float> out = band ? band_filtered(head_out, *band) : head_out;
    const auto from = static_cast<std::size_t>(kSettledFrom * kMaterialRate);
    const std::size_t count = in.size() - run.delay - from;
    return decibels(rms(std::span(in).subspan(from, count)) / rms(std::span(out).subspan(from + run.delay, count)));
}

struct Material {
    const char* name;
    NoiseShaping band;
    bool dither;

    bool high_passed() const { return band.high_pass_hz > 0.0; }
};

// Steep enough to stand for converters' anti-alias filters (-100 dB at
// 24 kHz for 20 kHz); the high-passes fall at 160 dB/decade below their
// corners, like the steep filters of a voice chain.
const Material kInProcessMaterial[] = {
    {"low-pass 20 kHz", {0, 20000, 64, 0, 0}, false},
    {"low-pass 16 kHz", {0, 16000, 32, 0, 0}, false},
    {"low-pass 20 kHz + 16-bit dither", {0, 20000, 64, 0, 0}, true},
    {"high-pass 80 Hz", {0, 0, 0, 80, 8}, false},
    {"high-pass 300 Hz", {0, 0, 0, 300, 8}, false},
    {"telephone 300-3400 Hz", {0, 3400, 32, 300, 8}, false},
};

class BandLimitedNoise : public testing::TestWithParam<Setting> {};

TEST_P(BandLimitedNoise, IsReducedAsMuchAsAtFullBand) {
    const Setting s = GetParam();
    const Passage full = through_plugin(noise(s.colour, {}), s.filter_length);
    std::printf("%s L=%g full band: %.2f dB\n", s.colour.name, s.filter_length, attenuation(full));
    for (const Material& material : kInProcessMaterial) {
        std::vector<float> in = noise(s.colour, material.band);
        if (material.dither) in = dithered_to_16_bits(in, 8);
        const double measured = attenuation(through_plugin(std::move(in), s.filter_length), &material.band);
        const double reference = attenuation(full, &material.band);
        std::printf("%s L=%g %s: %.2f dB (full band %.2f)\n", s.colour.name, s.filter_length, material.name, measured,
                    reference);
        // A known limit: brown noise's top stands only about 24 dB above the
        // dither floor, too little to tell from noise that falls steeply.
        if (material.dither && s.colour.fall >= 20.0f) continue;
        const bool few_bins = material.high_passed() && s.filter_length == kFewBinsFilterLength;
        EXPECT_NEAR(measured, reference, few_bins ? kFewBinsTolerance : kTolerance) << material.name;
    }
}

// ffmpeg's own encoders and resampler, as a user's files come out of them.
struct Conversion {
    const char* name;
    const char* encode;  // ffmpeg output options (without a suffix: raw at another rate)
    const char* suffix;
    int rate;            // of the decoded result
    // The shortest filter length at which the reduction comes within 1 dB of
    // full band; below it, at least half of it is asserted.
    float tight_from;
};

constexpr float kNever = std::numeric_limits<float>::infinity();

const Conversion kConversions[] = {
    // ffmpeg's default resampler falls only about 7 dB toward 22 kHz: no edge
    // rule can tell that from noise, and white noise loses about 2 dB.
    {"resampled to 44.1 kHz", "", "", 44100, kNever},
    // soxr cuts steeply, but at N = 1024 the window's leakage lifts the top
    // eight bins to within 30-32 dB of the band in one frame of eight, where
    // the edge needs 33: white noise then loses about 1.7 dB.
    {"resampled to 44.1 kHz by soxr", "-af aresample=resampler=soxr", "", 44100, 4096},
    {"MP3 128 kb/s", "-c:a libmp3lame -b:a 128k", ".mp3", 48000, 0},
    {"Ogg Vorbis", "-c:a libvorbis", ".ogg", 48000, 0},
};

// Judged above 100 Hz, where the conversions keep brown noise's power.
const NoiseShaping kAbove100Hz{0, 0, 0, 100, 8};

void write_raw(const std::string& path, const std::vector<float>& x) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(x.data()), x.size() * sizeof(float));
}

std::vector<float> read_raw(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    std::vector<float> x(static_cast<std::size_t>(file.tellg()) / sizeof(float));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
    return x;
}

bool run_ffmpeg(const std::string& arguments) {
    const std::string command = std::string(MURMEX_FFMPEG) + " -nostdin -hide_banner -loglevel error -y " + arguments;
    return std::system(command.c_str()) == 0;
}

// `x` through ffmpeg's conversion and back to raw floats; files in the build
// tree, named after the test so that parallel tests never share one.
std::vector<float> converted(const std::vector<float>& x, const Conversion& c, const std::string& stem) {
    const std::string raw_options = " -f f32le -ac 1 -ar ";
    const std::string source = stem + ".raw", coded = stem + c.suffix, back = coded + ".back.raw";
    write_raw(source, x);
    const std::string input = raw_options + "48000 -i " + source;
    const bool ok = *c.suffix == '\0'
                        ? run_ffmpeg(input + " " + c.encode + raw_options + std::to_string(c.rate) + " " + back)
                        : run_ffmpeg(input + " " + c.encode + " " + coded) &&
                              run_ffmpeg("-i " + coded + raw_options + std::to_string(c.rate) + " " + back);
    if (!ok) return {};
    return read_raw(back);
}

class ConvertedNoise : public testing::TestWithParam<Setting> {};

TEST_P(ConvertedNoise, IsReducedAsMuchAsAtFullBand) {
    if (std::string(MURMEX_FFMPEG).empty()) GTEST_SKIP() << "ffmpeg is not installed (make deps-test installs it)";
    const Setting s = GetParam();
    const std::vector<float> source = noise(s.colour, {});
    const double reference = attenuation(through_plugin(source, s.filter_length), &kAbove100Hz);
    const std::string stem = std::string(MURMEX_MATERIAL_DIR) + "/" + s.colour.name + "_" +
                             std::to_string(static_cast<int>(s.filter_length));
    for (const Conversion& conversion : kConversions) {
        std::vector<float> in = converted(source, conversion, stem);
        ASSERT_GT(in.size(), source.size() * 3 / 4) << "ffmpeg failed: " << conversion.name;
        const double measured = attenuation(through_plugin(std::move(in), s.filter_length), &kAbove100Hz);
        std::printf("%s L=%g %s: %.2f dB (full band %.2f)\n", s.colour.name, s.filter_length, conversion.name, measured,
                    reference);
        if (s.filter_length < conversion.tight_from) {
            EXPECT_GT(measured, reference / 2) << conversion.name;
            continue;
        }
        EXPECT_NEAR(measured, reference, kTolerance) << conversion.name;
    }
}

const Colour kWhite{"white", 0.0f}, kPink{"pink", 10.0f}, kBrown{"brown", 20.0f};
const auto kSettings =
    testing::Values(Setting{kWhite, 512}, Setting{kWhite, 4096}, Setting{kWhite, 16384}, Setting{kPink, 512},
                    Setting{kPink, 4096}, Setting{kPink, 16384}, Setting{kBrown, 512}, Setting{kBrown, 4096},
                    Setting{kBrown, 16384});

INSTANTIATE_TEST_SUITE_P(Colours, BandLimitedNoise, kSettings, setting_name);
INSTANTIATE_TEST_SUITE_P(Colours, ConvertedNoise, kSettings, setting_name);

}  // namespace
}  // namespace murmex::test
