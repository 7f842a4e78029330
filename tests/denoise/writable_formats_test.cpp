// The formats murmex-denoise offers are the ones it writes and reads back:
// every extension it names as writable turns a tone into a file that the tool
// itself reads again with the rate, channels, length and level it was given.
#include "tool_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <regex>
#include <sstream>

namespace denoise_test {
namespace {

struct WritableCase {
    const char* extension;
    int container;  // what OUTPUT reads back as
    int codec;      // its subtype, where the extension chooses one; else 0
    int rate;       // one the container keeps
    int channels;   // as many as it keeps, up to two
};

// Each container at a rate and channel count it keeps: HTK counts its sample
// period in 100 ns steps, WVE is 8 kHz mono, XI 44.1 kHz mono.
const WritableCase kWritable[] = {
    {"aif", SF_FORMAT_AIFF, 0, 48000, 2},
    {"aifc", SF_FORMAT_AIFF, 0, 48000, 2},
    {"aiff", SF_FORMAT_AIFF, 0, 48000, 2},
    {"au", SF_FORMAT_AU, 0, 48000, 2},
    {"avr", SF_FORMAT_AVR, 0, 48000, 2},
    {"caf", SF_FORMAT_CAF, 0, 48000, 2},
    {"flac", SF_FORMAT_FLAC, 0, 48000, 2},
    {"htk", SF_FORMAT_HTK, 0, 16000, 1},
    {"iff", SF_FORMAT_SVX, 0, 48000, 1},
    {"mat", SF_FORMAT_MAT4, 0, 48000, 2},
    {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, 48000, 2},
    {"oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS, 48000, 2},
    {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS, 48000, 2},
    {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, 48000, 2},
    {"paf", SF_FORMAT_PAF, 0, 48000, 2},
    {"pvf", SF_FORMAT_PVF, 0, 48000, 2},
    {"raw", SF_FORMAT_RAW, 0, 48000, 2},
    {"rf64", SF_FORMAT_RF64, 0, 48000, 2},
    {"sds", SF_FORMAT_SDS, 0, 48000, 1},
    {"sf", SF_FORMAT_IRCAM, 0, 48000, 2},
    {"snd", SF_FORMAT_AU, 0, 48000, 2},
    {"voc", SF_FORMAT_VOC, 0, 48000, 2},
    {"w64", SF_FORMAT_W64, 0, 48000, 2},
    {"wav", SF_FORMAT_WAV, 0, 48000, 2},
    {"wave", SF_FORMAT_WAV, 0, 48000, 2},
    {"wve", SF_FORMAT_WVE, 0, 8000, 1},
    {"xi", SF_FORMAT_XI, 0, 44100, 1},
};

// The extensions listed after "one of " in a refusal.
std::vector<std::string> offered_extensions(const std::string& refusal) {
    std::smatch match;
    if (!std::regex_search(refusal, match, std::regex("one of ((?:[a-z0-9]+, )*[a-z0-9]+)"))) return {};
    std::istringstream list(match[1].str());
    std::vector<std::string> names;
    for (std::string name; std::getline(list >> std::ws, name, ',');) names.push_back(name);
    return names;
}

std::vector<std::string> tested_extensions() {
    std::vector<std::string> names;
    for (const WritableCase& c : kWritable) names.emplace_back(c.extension);
    std::ranges::sort(names);
    return names;
}

// Both refusals that list the formats, --format's and OUTPUT's name's, list
// exactly those tested here: none that then fails, none left out.
TEST(WritableFormats, TheListOfferedIsTheListTested) {
    TempDir dir;
    write_sound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, white_noise(4800, 0.05, 41));
    const ToolRun by_option = run_tool({"--format", "bogus", (dir / "in.wav").string(), (dir / "out.wav").string()});
    ASSERT_EQ(by_option.status, 2);
    EXPECT_EQ(offered_extensions(by_option.err), tested_extensions()) << by_option.err;
    const ToolRun by_name = run_tool({(dir / "in.wav").string(), (dir / "out.m4a").string()});
    ASSERT_EQ(by_name.status, 1);
    EXPECT_EQ(offered_extensions(by_name.err), tested_extensions()) << by_name.err;
}

constexpr double kToneDb = -12.0;

// A 440 Hz tone at kToneDb over faint noise, on every channel.
std::vector<float> noisy_tone(int rate, int channels, std::size_t frames) {
    const std::vector<float> noise = white_noise(frames * static_cast<std::size_t>(channels), 0.002, 42);
    const double amplitude = std::sqrt(2.0) * std::pow(10.0, kToneDb / 20.0);
    std::vector<float> samples(noise.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i / static_cast<std::size_t>(channels)) / rate;
        samples[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 440.0 * t)) + noise[i];
    }
    return samples;
}

// A headerless file read as what it was written as.
Sound read_raw(const fs::path& path, int rate, int channels) {
    Sound sound;
    sound.info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16;
    sound.info.samplerate = rate;
    sound.info.channels = channels;
    const SoundFile file(sf_open(path.c_str(), SFM_READ, &sound.info));
    if (!file) return sound;
    sound.samples.resize(static_cast<std::size_t>(sound.info.frames * channels));
    sf_readf_float(file.get(), sound.samples.data(), sound.info.frames);
    return sound;
}

class WritableFormat : public testing::TestWithParam<WritableCase> {};

TEST_P(WritableFormat, WritesAFileTheToolReadsBack) {
    const WritableCase& c = GetParam();
    TempDir dir;
    const auto frames = static_cast<std::size_t>(c.rate);  // one second
    write_sound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.rate, c.channels,
                noisy_tone(c.rate, c.channels, frames));
    const fs::path output = dir / (std::string("out.") + c.extension);
    const ToolRun written = run_tool({(dir / "in.wav").string(), output.string()});
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.err, "");

    Sound back;
    if (c.container == SF_FORMAT_RAW) {
        // Read without a header to say what it holds, as it was written.
        back = read_raw(output, c.rate, c.channels);
    } else {
        const SF_INFO info = read_sound_info(output);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.container) << std::hex << info.format;
        if (c.codec != 0) {
            EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.codec) << std::hex << info.format;
        }
        const ToolRun reread = run_tool({output.string(), (dir / "back.wav").string()});
        ASSERT_EQ(reread.status, 0) << reread.err;
        back = read_sound(dir / "back.wav");
    }
    EXPECT_EQ(back.info.samplerate, c.rate);
    ASSERT_EQ(back.info.channels, c.channels);
    // An MP3 decodes with the encoder's padding besides.
    if (c.container == SF_FORMAT_MPEG) {
        EXPECT_GE(back.info.frames, static_cast<sf_count_t>(frames));
    } else {
        EXPECT_EQ(back.info.frames, static_cast<sf_count_t>(frames));
    }
    for (std::size_t channel = 0; channel < static_cast<std::size_t>(c.channels); ++channel) {
        EXPECT_NEAR(rms_db(back, channel, frames / 4, frames * 3 / 4), kToneDb, 1.5) << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P(Extensions, WritableFormat, testing::ValuesIn(kWritable),
                         [](const testing::TestParamInfo<WritableCase>& info) { return info.param.extension; });

}  // namespace
}  // namespace denoise_test
