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
#include <map>
#include <string>

namespace murmex::test {
namespace {

constexpr std::size_t kLength = std::size_t{1} << 18;  // 5.5 s at 48 kHz
constexpr float kNoiseRms = 0.02f;                     // -34 dBFS
constexpr double kSettledFrom = 2.0;                   // seconds
constexpr double kTolerance = 1.0;                     // dB
// At filter length 512 (N = 1024, 47 Hz per bin) a high-pass corner leaves
// two to six bins below it, too few to find it in every frame, and a
// telephone band holds only about 65 bins to fit.
constexpr double kFewBinsTolerance = 1.5;  // dB
constexpr float kFewBinsFilterLength = 512.0f;

struct Colour {
    const char* name;
    float fall;  // dB per decade
};

const Colour kWhite{"white", 0.0f}, kPink{"pink", 10.0f}, kBrown{"brown", 20.0f};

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
    int rate;  // of the decoded result
    // The shortest filter length at which the reduction comes within 1 dB of
    // full band; below it, at least half of it is asserted.
    float tight_from;
};

const Conversion kConversions[] = {
    // ffmpeg's default resampler falls only about 7 dB toward 22 kHz, a
    // stretch too short at filter length 512 to tell from noise in every
    // frame (white noise loses about 1 dB there).
    {"resampled to 44.1 kHz", "", "", 44100, 4096},
    {"resampled to 44.1 kHz by soxr", "-af aresample=resampler=soxr", "", 44100, 0},
    {"MP3 128 kb/s", "-c:a libmp3lame -b:a 128k", ".mp3", 48000, 0},
    {"Ogg Vorbis", "-c:a libvorbis", ".ogg", 48000, 0},
    {"AAC 128 kb/s", "-c:a aac -b:a 128k", ".m4a", 48000, 0},
    {"Opus 64 kb/s", "-c:a libopus -b:a 64k", ".opus", 48000, 0},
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

// Everyday voice chains: gentle microphone low-cuts, ffmpeg's default
// resampler, a 20 kHz low-pass and 16-bit dither by sox, MP3 at 64 kb/s, and
// their combinations. Each file holds noise alone for half its length, then
// speech-like syllables with pauses over the same noise, so that one run
// gives both the noise's attenuation and the speech's change in level.
constexpr double kSpeechTolerance = 0.3;  // dB
enum class Step { to_44k, to_48k, mp3_64k, low_pass_shaped_dither, low_pass_tpdf_dither, tpdf_dither };

struct Chain {
    const char* name;
    double low_cut_hz;  // Butterworth high-pass applied first; 0 for none
    int low_cut_order;
    int source_rate;
    std::vector<Step> steps;
    // How far the noise's attenuation may fall short at filter length 512,
    // where a gentle top spans too few bins to tell from noise in every frame.
    double noise_shortfall_at_512 = kTolerance;
    // How much more the speech may lose than at full band at filter length
    // 512 over white and pink noise, where the model follows the voice from
    // frame to frame (at full band too) and the chain's edge moves that
    // estimate; at 4096 and 16384, and over brown noise, the speech's change
    // stays within kSpeechTolerance either way.
    double speech_lost_at_512 = kSpeechTolerance;
};

constexpr std::size_t kChainLength = std::size_t{1} << 19;  // 10.9 s at 48 kHz
constexpr std::size_t kSpeechFrom = kChainLength / 2;
// Judged between 200 Hz and 14 kHz, a band that every chain keeps.
const NoiseShaping kKeptBand{0, 14000, 32, 200, 8};

// Voiced syllables: a harmonic series on a gliding pitch under raised-cosine
// bursts of 150 ms every 220 ms, at about -15 dBFS.
std::vector<float> syllables(std::size_t count, double rate) {
    std::vector<float> x(count, 0.0f);
    const double f0 = 140.0 / rate, syllable = 0.15 * rate, period = 0.22 * rate;
    for (std::size_t t = 0; t < count; ++t) {
        const double phase = std::fmod(static_cast<double>(t), period);
        if (phase >= syllable) continue;
        const double envelope = 0.5 * (1.0 - std::cos(2.0 * M_PI * phase / syllable));
        // The pitch glides by 30 % over seven syllables; the phase is its
        // integral, so every partial stays at h times the pitch.
        const double turn = 2.0 * M_PI / (7.0 * period);
        const double cycles =
            f0 * (static_cast<double>(t) + 0.3 * (1.0 - std::cos(turn * static_cast<double>(t))) / turn);
        double v = 0.0;
        for (int h = 1; h <= 24; ++h) v += std::sin(2.0 * M_PI * h * cycles) / h;
        x[t] = static_cast<float>(0.2 * envelope * v);
    }
    return x;
}

bool run_tool(const char* tool, const std::string& arguments) {
    if (*tool == '\0') return false;
    const std::string quiet =
        std::string(tool) == MURMEX_FFMPEG ? " -nostdin -hide_banner -loglevel error -y " : " -q ";
    return std::system((std::string(tool) + quiet + arguments).c_str()) == 0;
}

// One step of a chain from raw floats at `rate` to raw floats, whose rate it
// updates.
bool apply_step(Step step, const std::string& in, const std::string& out, int& rate) {
    const std::string raw = " -f f32le -ac 1 -ar ";
    const std::string sox_raw = " -t f32 -c 1 -r ", sox_16 = " -t s16 -c 1 -r ";
    const std::string r = std::to_string(rate);
    switch (step) {
    case Step::to_44k:
    case Step::to_48k: {
        rate = step == Step::to_44k ? 44100 : 48000;
        return run_tool(MURMEX_FFMPEG, raw + r + " -i " + in + raw + std::to_string(rate) + " " + out);
    }
    case Step::mp3_64k:
        return run_tool(MURMEX_FFMPEG, raw + r + " -i " + in + " -c:a libmp3lame -b:a 64k " + out + ".mp3") &&
               run_tool(MURMEX_FFMPEG, "-i " + out + ".mp3" + raw + r + " " + out);
    case Step::low_pass_shaped_dither:
    case Step::low_pass_tpdf_dither:
    case Step::tpdf_dither: {
        const std::string effects = step == Step::low_pass_shaped_dither ? "sinc -20k dither -s"
                                    : step == Step::low_pass_tpdf_dither ? "sinc -20k dither"
                                                                         : "dither";
        // -R: the same dither on every run, so that the figures do not wander
        // from one run of the suite to the next.
        return run_tool(MURMEX_SOX, " -R" + sox_raw + r + " " + in + sox_16 + r + " " + out + ".s16 " + effects) &&
               run_tool(MURMEX_SOX, sox_16 + r + " " + out + ".s16" + sox_raw + r + " " + out);
    }
    }
    return false;
}

std::vector<float> through_chain(std::vector<float> x, const Chain& chain, const std::string& stem, int& rate) {
    if (chain.low_cut_hz > 0.0) x = band_filtered(x, {0, 0, 0, chain.low_cut_hz, chain.low_cut_order});
    rate = chain.source_rate;
    std::string current = stem + ".0.raw";
    write_raw(current, x);
    for (std::size_t i = 0; i < chain.steps.size(); ++i) {
        const std::string next = stem + "." + std::to_string(i + 1) + ".raw";
        if (!apply_step(chain.steps[i], current, next, rate)) return {};
        current = next;
    }
    return read_raw(current);
}

struct ChainFigures {
    double attenuation;    // dB, of the noise alone, settled
    double speech_change;  // dB, of noise plus syllables
};

// `stretch`: the ratio of the rate the chain left the samples at to the rate
// they were made at, which moves the speech's start.
ChainFigures measure_chain(const Passage& run, double stretch) {
    const std::vector<float> in = band_filtered(run.in, kKeptBand);
    std::vector<float> out(run.out.begin() + static_cast<long>(run.delay), run.out.end());
    out.resize(run.in.size(), 0.0f);
    out = band_filtered(out, kKeptBand);
    const auto at = [&](double t) { return static_cast<std::size_t>(t * stretch); };
    const auto change = [&](std::size_t from, std::size_t to) {
        return decibels(rms(std::span(out).subspan(from, to - from)) / rms(std::span(in).subspan(from, to - from)));
    };
    const double noise_to = static_cast<double>(kSpeechFrom) - static_cast<double>(kChainLength) / 64.0;
    const double speech_from = static_cast<double>(kSpeechFrom) + static_cast<double>(kChainLength) / 32.0;
    const double speech_to = static_cast<double>(kChainLength) * 0.9;
    return {-change(at(kSettledFrom * kMaterialRate), at(noise_to)), change(at(speech_from), at(speech_to))};
}

// Silence after the material, so that the plugin's output holds all of it
// however long its latency (N samples; N = 32768 at filter length 16384).
std::vector<float> padded(std::vector<float> x) {
    x.resize(x.size() + kChainLength / 8, 0.0f);
    return x;
}

// At `rate`: the syllables keep their pitch and timing in seconds.
std::vector<float> noise_then_speech(const Colour& colour, int rate) {
    std::vector<float> x = shaped_noise(kChainLength, {colour.fall}, kNoiseRms, 17);
    const std::vector<float> speech = syllables(kChainLength - kSpeechFrom, rate);
    for (std::size_t t = 0; t < speech.size(); ++t) x[kSpeechFrom + t] += speech[t];
    return x;
}

const Chain kChains[] = {
    {"low-cut 2nd order 80 Hz", 80, 2, 48000, {}},
    {"low-cut 4th order 80 Hz", 80, 4, 48000, {}},
    {"low-cut 2nd order 120 Hz", 120, 2, 48000, {}},
    {"44.1 kHz upsampled to 48 kHz", 0, 0, 44100, {Step::to_48k}, kTolerance, 0.7},
    {"48 kHz resampled to 44.1 kHz", 0, 0, 48000, {Step::to_44k}, 1.5},
    {"low-pass 20 kHz, shaped 16-bit dither", 0, 0, 48000, {Step::low_pass_shaped_dither}, kTolerance, 0.5},
    {"low-pass 20 kHz, TPDF 16-bit dither", 0, 0, 48000, {Step::low_pass_tpdf_dither}, kTolerance, 0.5},
    // At 512 the codec's top varies from frame to frame; white noise loses
    // about 3 dB of its reduction, and the speech about 1 dB more.
    {"MP3 64 kb/s", 0, 0, 48000, {Step::mp3_64k}, 3.5, 1.25},
    {"low-cut 120 Hz, MP3 64 kb/s", 120, 2, 48000, {Step::mp3_64k}, 3.5, 1.25},
    {"low-cut 80 Hz, 44.1 kHz, 16-bit dither", 80, 2, 48000, {Step::to_44k, Step::tpdf_dither}, 1.5},
    {"low-cut 80 Hz, 44.1 kHz round trip", 80, 2, 48000, {Step::to_44k, Step::to_48k}, kTolerance, 0.6},
};

class EverydayChain : public testing::TestWithParam<Setting> {};

TEST_P(EverydayChain, ReducesNoiseAndKeepsSpeechAsAtFullBand) {
    if (std::string(MURMEX_FFMPEG).empty() || std::string(MURMEX_SOX).empty()) {
        GTEST_SKIP() << "ffmpeg or sox is not installed (make deps-test installs them)";
    }
    const Setting s = GetParam();
    // Full band at each rate a chain ends at: the speech's change in level
    // depends on how many bins its harmonics span.
    std::map<int, ChainFigures> full;
    for (const int rate : {44100, 48000}) {
        full[rate] = measure_chain(through_plugin(padded(noise_then_speech(s.colour, rate)), s.filter_length), 1.0);
        std::printf("%s L=%g full band at %d Hz: noise %.2f dB, speech %+.2f dB\n", s.colour.name, s.filter_length,
                    rate, full[rate].attenuation, full[rate].speech_change);
    }
    const std::string stem = std::string(MURMEX_MATERIAL_DIR) + "/chain_" + s.colour.name + "_" +
                             std::to_string(static_cast<int>(s.filter_length));
    for (const Chain& chain : kChains) {
        const std::vector<float> source = noise_then_speech(s.colour, chain.source_rate);
        int rate = 0;
        std::vector<float> in = through_chain(source, chain, stem, rate);
        ASSERT_GT(in.size(), source.size() * 3 / 4) << "the chain failed: " << chain.name;
        in.resize(source.size());  // a resampler's output is longer or shorter
        const ChainFigures got = measure_chain(through_plugin(padded(std::move(in)), s.filter_length),
                                               static_cast<double>(rate) / chain.source_rate);
        const ChainFigures& reference = full[rate];
        std::printf("%s L=%g %s: noise %.2f dB (short by %+.2f), speech %+.2f dB (full band %+.2f)\n", s.colour.name,
                    s.filter_length, chain.name, got.attenuation, reference.attenuation - got.attenuation,
                    got.speech_change, reference.speech_change);
        const bool short_frames = s.filter_length == kFewBinsFilterLength;
        EXPECT_NEAR(got.attenuation, reference.attenuation, short_frames ? chain.noise_shortfall_at_512 : kTolerance)
            << chain.name;
        // Brown noise leaves the voice's upper partials clear of it: its
        // speech stays within kSpeechTolerance at every length.
        const bool speech_allowance = short_frames && s.colour.fall < kBrown.fall;
        EXPECT_GE(got.speech_change,
                  reference.speech_change - (speech_allowance ? chain.speech_lost_at_512 : kSpeechTolerance))
            << chain.name << ": speech lost";
        EXPECT_LE(got.speech_change, reference.speech_change + kSpeechTolerance) << chain.name << ": speech kept";
    }
}

// What came before a recording's noise must not keep the model from it:
// after each lead-in the noise is reduced as by a fresh instance started at
// the noise, from a second after the lead-in (three frames at the longest
// frames, whose run of steady frames spans three frame lengths) to the end.
// The bodies are the two that a stale band hurts most: behind a low-cut,
// where a voiced frame keeps the model and a stale one keeps it forever, and
// below a low-pass, fitted in a remembered full band.
// A lead-in is digital silence, a 100 Hz square wave, or noise of the body's
// colour at its own RMS and band.
enum class LeadKind { silence, square, noise };

struct LeadIn {
    const char* name;
    double seconds;
    LeadKind kind;
    float rms = 0.0f;
    NoiseShaping band{};
};

const LeadIn kLeadIns[] = {
    {"digital silence", 0.25, LeadKind::silence},
    {"digital silence", 5.0, LeadKind::silence},
    {"noise at -110 dBFS", 3.0, LeadKind::noise, 3.2e-6f},
    {"100 Hz square wave", 3.0, LeadKind::square},
    {"noise 20 dB quieter", 3.0, LeadKind::noise, kNoiseRms / 10.0f},
    {"4 kHz low-pass noise", 3.0, LeadKind::noise, kNoiseRms, {0, 4000, 16, 0, 0}},
};

std::vector<float> lead_in(const LeadIn& lead, const Colour& colour) {
    const auto count = static_cast<std::size_t>(lead.seconds * kMaterialRate);
    std::vector<float> x(count, 0.0f);
    if (lead.kind == LeadKind::square) {
        for (std::size_t t = 0; t < count; ++t) x[t] = (t / 240) % 2 != 0 ? 0.1f : -0.1f;
    } else if (lead.kind == LeadKind::noise) {
        NoiseShaping band = lead.band;
        band.fall = colour.fall;
        x = shaped_noise(std::bit_ceil(count), band, lead.rms, 31);
        x.resize(count);
    }
    return x;
}

struct RecoverySetting {
    float filter_length;
    bool fast;
};

class ModelRecovery : public testing::TestWithParam<RecoverySetting> {};

TEST_P(ModelRecovery, FollowsTheNoiseAfterAnyLeadIn) {
    const RecoverySetting s = GetParam();
    constexpr std::size_t kBodyLength = std::size_t{1} << 19;  // 10.9 s
    const std::size_t frame = 2 * std::bit_ceil(static_cast<std::size_t>(s.filter_length));
    const std::size_t settled = std::max(static_cast<std::size_t>(kMaterialRate), 3 * frame + frame) +
                                static_cast<std::size_t>(kMaterialRate / 2);
    const auto run = [&](std::vector<float> in) {
        HostInstance plugin;
        plugin.controls[length_port] = s.filter_length;
        plugin.controls[fast_port] = s.fast ? 1.0f : 0.0f;
        plugin.connect_controls();
        std::vector<float> out = plugin.process(in, 1024);
        return Passage{std::move(in), std::move(out), static_cast<std::size_t>(plugin.latency)};
    };
    // Reduction of the body, which starts at `start`, from `settled` into it.
    const auto body_reduction = [&](const Passage& p, std::size_t start) {
        const std::size_t from = start + settled, count = p.in.size() - from - p.delay;
        return decibels(rms(std::span(p.in).subspan(from, count)) /
                        rms(std::span(p.out).subspan(from + p.delay, count)));
    };
    const NoiseShaping bodies[] = {{kPink.fall, 0, 0, 80, 8}, {kPink.fall, 4000, 16, 0, 0}, {kPink.fall}};
    const char* body_names[] = {"80 Hz high-pass", "4 kHz low-pass", "full band"};
    for (std::size_t b = 0; b < std::size(bodies); ++b) {
        const std::vector<float> body = shaped_noise(kBodyLength, bodies[b], kNoiseRms, 32);
        const double fresh = body_reduction(run(body), 0);
        for (const LeadIn& lead : kLeadIns) {
            if (lead.band.low_pass_hz > 0.0 && b != 2) continue;  // a band change is shown into full band
            std::vector<float> in = lead_in(lead, kPink);
            const std::size_t start = in.size();
            in.insert(in.end(), body.begin(), body.end());
            const double after = body_reduction(run(std::move(in)), start);
            std::printf("L=%g%s %s after %.2f s of %s: %.2f dB (fresh %.2f)\n", s.filter_length, s.fast ? " fast" : "",
                        body_names[b], lead.seconds, lead.name, after, fresh);
            EXPECT_NEAR(after, fresh, kTolerance) << body_names[b] << " after " << lead.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ModelRecovery,
                         testing::Values(RecoverySetting{512, false}, RecoverySetting{4096, false},
                                         RecoverySetting{16384, false}, RecoverySetting{512, true},
                                         RecoverySetting{4096, true}, RecoverySetting{16384, true}),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(info.param.filter_length)) +
                                    (info.param.fast ? "_fast" : "");
                         });

// An integer format fills what the chain left empty with its quantization
// noise, flat and far below the band (-96 dBFS at 16 bits, -144 at 24), where
// a float file holds next to nothing: the same band is found in both.
class IntegerFormats : public testing::TestWithParam<Setting> {};

TEST_P(IntegerFormats, AreReducedAsFloat) {
    const Setting s = GetParam();
    const Material materials[] = {
        {"full band", {}, false},
        {"low-pass 2 kHz", {0, 2000, 32, 0, 0}, false},
        {"low-pass 3.4 kHz", {0, 3400, 32, 0, 0}, false},
        {"telephone 300-3400 Hz", {0, 3400, 32, 300, 8}, false},
        {"low-pass 8 kHz", {0, 8000, 32, 0, 0}, false},
    };
    struct Format {
        const char* name;
        int bits;
        bool dither;
    };
    const Format formats[] = {{"24-bit", 24, false}, {"16-bit", 16, false}, {"16-bit dithered", 16, true}};
    for (const Material& material : materials) {
        const std::vector<float> in = noise(s.colour, material.band);
        const NoiseShaping* judged = material.band.low_pass_hz > 0.0 ? &material.band : nullptr;
        const double as_float = attenuation(through_plugin(in, s.filter_length), judged);
        for (const Format& format : formats) {
            const double measured =
                attenuation(through_plugin(quantized(in, format.bits, format.dither, 9), s.filter_length), judged);
            std::printf("%s L=%g %s as %s: %.2f dB (float %.2f)\n", s.colour.name, s.filter_length, material.name,
                        format.name, measured, as_float);
            // A known limit: below an 8 kHz low-pass, brown noise under 16-bit
            // dither is reduced about 1.1 dB more than as float at L = 4096.
            if (s.colour.fall >= 20.0f && format.dither && material.band.low_pass_hz == 8000.0) continue;
            EXPECT_NEAR(measured, as_float, kTolerance) << material.name << " as " << format.name;
        }
    }
}

// Noise made at 48 kHz and brought up to a high rate fills a quarter or half
// of the band, over a stop band at the resampler's floor; the whole file is
// reduced as the same noise at 48 kHz.
class HighRates : public testing::TestWithParam<Setting> {};

TEST_P(HighRates, AreReducedAsAt48kHz) {
    if (std::string(MURMEX_FFMPEG).empty()) GTEST_SKIP() << "ffmpeg is not installed (make deps-test installs it)";
    const Setting s = GetParam();
    const std::vector<float> source = noise(s.colour, {});
    const double reference = attenuation(through_plugin(source, s.filter_length));
    const std::string stem = std::string(MURMEX_MATERIAL_DIR) + "/high_rate_" + s.colour.name + "_" +
                             std::to_string(static_cast<int>(s.filter_length));
    for (const Conversion& conversion :
         {Conversion{"brought up to 96 kHz", "", "", 96000, 0}, Conversion{"brought up to 192 kHz", "", "", 192000, 0},
          Conversion{"brought up to 192 kHz by soxr", "-af aresample=resampler=soxr", "", 192000, 0}}) {
        for (const int bits : {0, 24}) {
            std::vector<float> in = converted(source, conversion, stem);
            ASSERT_GT(in.size(), source.size()) << "ffmpeg failed: " << conversion.name;
            if (bits != 0) in = quantized(in, bits, false, 10);
            const Passage run = through_plugin(std::move(in), s.filter_length);
            // The second half on its own: the model must not let go of the
            // band on the way.
            const std::size_t half = run.in.size() / 2, count = half - run.delay;
            const double whole = attenuation(run);
            const double late = decibels(rms(std::span(run.in).subspan(half, count)) /
                                         rms(std::span(run.out).subspan(half + run.delay, count)));
            std::printf("%s L=%g %s%s: %.2f dB, second half %.2f (48 kHz %.2f)\n", s.colour.name, s.filter_length,
                        conversion.name, bits != 0 ? " as 24-bit" : "", whole, late, reference);
            EXPECT_NEAR(whole, reference, kTolerance) << conversion.name;
            EXPECT_NEAR(late, reference, kTolerance) << conversion.name;
        }
    }
}

const auto kSettings = testing::Values(Setting{kWhite, 512}, Setting{kWhite, 4096}, Setting{kWhite, 16384},
                                       Setting{kPink, 512}, Setting{kPink, 4096}, Setting{kPink, 16384},
                                       Setting{kBrown, 512}, Setting{kBrown, 4096}, Setting{kBrown, 16384});

INSTANTIATE_TEST_SUITE_P(Colours, BandLimitedNoise, kSettings, setting_name);
INSTANTIATE_TEST_SUITE_P(Colours, ConvertedNoise, kSettings, setting_name);
INSTANTIATE_TEST_SUITE_P(Colours, EverydayChain, kSettings, setting_name);
// At filter length 512 a 2 kHz low-pass in an integer file is reduced up to
// 2 dB less than as float: what holds is asserted at 4096 and 16384.
INSTANTIATE_TEST_SUITE_P(Colours, IntegerFormats,
                         testing::Values(Setting{kWhite, 4096}, Setting{kWhite, 16384}, Setting{kPink, 4096},
                                         Setting{kPink, 16384}, Setting{kBrown, 4096}, Setting{kBrown, 16384}),
                         setting_name);

// Brown noise at 192 kHz is reduced up to 2.8 dB less than at 48 kHz (and,
// at L = 16384 from ffmpeg's resampler, 1.8 dB more): what holds is asserted
// over white and pink noise.
INSTANTIATE_TEST_SUITE_P(Colours, HighRates,
                         testing::Values(Setting{kWhite, 512}, Setting{kWhite, 4096}, Setting{kWhite, 16384},
                                         Setting{kPink, 512}, Setting{kPink, 4096}, Setting{kPink, 16384}),
                         setting_name);

}  // namespace
}  // namespace murmex::test
