// --picture through the built tool: a valid PNG of the picture's size beside
// an OUTPUT that is the same as without it, for any channel; names that
// gnuplot or a shell would read as commands drawn to as plain names; the
// refusals before any work; and OUTPUT written, with exit status 3 and one
// line saying why, when gnuplot is missing or fails. The README's examples
// run as written.
#include "tool_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace denoise_test {
namespace {

constexpr int kRate = 48000;
constexpr std::size_t kFrames = 96000;
constexpr int kPictureNotDrawn = 3;
constexpr std::uint32_t kPictureWidth = 1400;
constexpr std::uint32_t kPictureHeight = 1700;

bool have_gnuplot() { return std::string(MURMEX_GNUPLOT) != ""; }

#define SKIP_WITHOUT_GNUPLOT() \
    if (!have_gnuplot()) GTEST_SKIP() << "no gnuplot (make deps-test installs it)"

// Noise with a tone in its second half, so the picture has something to show.
std::vector<float> noisy_tone(double tone_amplitude, unsigned seed) {
    std::vector<float> samples = white_noise(kFrames, 0.02, seed);
    for (std::size_t i = kFrames / 2; i < kFrames; ++i) {
        samples[i] += static_cast<float>(tone_amplitude * std::sin(2.0 * M_PI * 1000.0 * i / kRate));
    }
    return samples;
}

std::vector<float> interleaved(const std::vector<float>& left, const std::vector<float>& right) {
    std::vector<float> both;
    for (std::size_t i = 0; i < left.size(); ++i) {
        both.push_back(left[i]);
        both.push_back(right[i]);
    }
    return both;
}

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::uint32_t crc32(const std::string& bytes, std::size_t first, std::size_t count) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = first; i < first + count; ++i) {
        crc ^= static_cast<unsigned char>(bytes[i]);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

struct PngFacts {
    std::string problem;  // empty when the file is a whole PNG
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The signature, then chunks each with a correct CRC, IHDR first and IEND last.
PngFacts png_facts(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return {"no file " + path.string()};
    const std::string bytes = read_text(path);
    if (bytes.substr(0, 8) != std::string("\x89PNG\r\n\x1a\n", 8)) return {"no PNG signature"};
    PngFacts facts;
    std::size_t at = 8;
    std::string last;
    while (at + 12 <= bytes.size()) {
        const std::uint32_t length = big_endian(bytes, at);
        if (at + 12 + length > bytes.size()) return {"a chunk runs past the end"};
        const std::string type = bytes.substr(at + 4, 4);
        if (crc32(bytes, at + 4, 4 + length) != big_endian(bytes, at + 8 + length)) return {"bad CRC in " + type};
        if (at == 8) {
            if (type != "IHDR") return {"the first chunk is " + type};
            facts.width = big_endian(bytes, at + 8);
            facts.height = big_endian(bytes, at + 12);
        }
        last = type;
        at += 12 + length;
    }
    if (last != "IEND" || at != bytes.size()) return {"no IEND at the end"};
    return facts;
}

void expect_picture(const fs::path& path) {
    const PngFacts facts = png_facts(path);
    EXPECT_EQ(facts.problem, "");
    EXPECT_EQ(facts.width, kPictureWidth);
    EXPECT_EQ(facts.height, kPictureHeight);
}

// The samples of OUTPUT written without --picture, to compare with.
std::vector<float> plain_output(const fs::path& input, std::vector<std::string> options = {}) {
    TempDir dir;
    options.insert(options.end(), {input.string(), (dir / "plain.wav").string()});
    const ToolRun run = run_tool(options);
    EXPECT_EQ(run.status, 0) << run.err;
    return read_sound(dir / "plain.wav").samples;
}

struct DrawCase {
    const char* name;
    int channels;
    std::vector<std::string> options;   // before --picture
    std::vector<std::string> controls;  // the plugin's, after those
};

class PictureDrawn : public testing::TestWithParam<DrawCase> {};

TEST_P(PictureDrawn, IsAValidPngOfItsSizeAndLeavesOutputAsWithout) {
    SKIP_WITHOUT_GNUPLOT();
    const DrawCase& c = GetParam();
    TempDir dir;
    const fs::path input = dir / "in.wav";
    const std::vector<float> first = noisy_tone(0.3, 7);
    write_sound(input, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, c.channels,
                c.channels == 1 ? first : interleaved(first, white_noise(kFrames, 0.01, 8)));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), c.controls.begin(), c.controls.end());
    args.insert(args.end(), {"--picture", (dir / "picture.png").string(), input.string(), (dir / "out.wav").string()});
    const ToolRun run = run_tool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    expect_picture(dir / "picture.png");
    EXPECT_EQ(read_sound(dir / "out.wav").samples, plain_output(input, c.controls));
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.wav", "out.wav", "picture.png"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureDrawn,
                         testing::Values(DrawCase{"Mono", 1, {}, {}}, DrawCase{"StereoFirstChannel", 2, {}, {}},
                                         DrawCase{"StereoSecondChannel", 2, {"--picture-channel", "2"}, {}},
                                         DrawCase{"AttachedValues", 2, {"--picture-channel=2"}, {"--reduction=18"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder holding only a stand-in gnuplot made of `script`.
fs::path fake_gnuplot(const TempDir& dir, const std::string& script) {
    const fs::path bin = dir / "bin";
    fs::create_directory(bin);
    write_text(bin / "gnuplot", "#!/bin/sh\n" + script);
    fs::permissions(bin / "gnuplot", fs::perms::owner_all);
    return bin;
}

// gnuplot as the tool runs it, with its words and the tables it is given
// kept in `keep`.
RunOptions keeping_gnuplot(const TempDir& tools, const fs::path& keep) {
    RunOptions options;
    options.env["PATH"] =
        fake_gnuplot(tools, "/bin/cp *.dat \"$KEEP\"/ && printf '%s\\n' \"$@\" > \"$KEEP/words\" && exec " +
                                std::string(MURMEX_GNUPLOT) + " \"$@\"\n")
            .string();
    options.env["KEEP"] = keep.string();
    return options;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The input and output levels of levels.dat, in dB.
std::vector<std::array<double, 2>> levels_of(const fs::path& table) {
    std::vector<std::array<double, 2>> levels;
    std::istringstream stream(read_text(table));
    for (double seconds, in, out; stream >> seconds >> in >> out;) levels.push_back({in, out});
    return levels;
}

// The channel named is the one drawn, before and after the plugin; gnuplot
// gets the script, the numbers and the title as words of their own.
TEST(PictureChannel, DrawsTheChannelNamed) {
    SKIP_WITHOUT_GNUPLOT();
    TempDir dir;
    TempDir tools;
    const std::vector<float> silence(kFrames, 0.0f);
    write_sound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 2, interleaved(noisy_tone(0.3, 11), silence));
    for (const std::string& channel : {std::string("1"), std::string("2")}) {
        SCOPED_TRACE("channel " + channel);
        const fs::path keep = dir / ("keep-" + channel);
        fs::create_directory(keep);
        const ToolRun run = run_tool({"--picture", (dir / "p.png").string(), "--picture-channel", channel,
                                      (dir / "in.wav").string(), (dir / "out.wav").string()},
                                     keeping_gnuplot(tools, keep));
        ASSERT_EQ(run.status, 0) << run.err;
        expect_picture(dir / "p.png");
        const auto levels = levels_of(keep / "levels.dat");
        ASSERT_EQ(levels.size(), kFrames / (kRate / 50));
        for (const auto& [in, out] : levels) {
            if (channel == "2") {
                EXPECT_EQ(in, -150.0);
                EXPECT_EQ(out, -150.0);
            } else {
                EXPECT_GT(in, -40.0);
                EXPECT_GT(out, -60.0);
            }
        }
        const std::vector<std::string> words = lines_of(read_text(keep / "words"));
        ASSERT_EQ(words.size(), 7u);
        EXPECT_EQ(words[0], "-c");
        EXPECT_EQ(words[1], "picture.gp");
        EXPECT_EQ(words[3], "2");   // seconds
        EXPECT_EQ(words[4], "24");  // kHz at the top
        EXPECT_EQ(words[5], "20");  // ms per level window
        EXPECT_NE(words[6].find("in.wav, channel " + channel + " of 2, default settings: "), std::string::npos)
            << words[6];
    }
}

// Names that a shell or gnuplot would run ("|cmd", "$(cmd)", quotes,
// backquotes, gnuplot's system()) are only ever names: the PNG lands
// exactly where it was asked, the title shows INPUT's name as it is, and
// nothing runs.
TEST(PictureNames, AreNeverRunAsCommands) {
    SKIP_WITHOUT_GNUPLOT();
    TempDir dir;
    TempDir tools;
    const std::string input = "in '); system(\"touch $MARK\"); x=(' `touch $MARK` $(touch $MARK).wav";
    write_sound(dir / input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, noisy_tone(0.3, 3));
    const std::string picture = "|touch $MARK '\"; system(\"touch $MARK\") @x.png";
    RunOptions options = keeping_gnuplot(tools, tools.path());
    options.folder = dir.path();
    options.env["MARK"] = (dir / "ran").string();
    const ToolRun run = run_tool({"--picture", picture, input, "out.wav"}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    expect_picture(dir / picture);
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{input, "out.wav", picture}));
    const std::vector<std::string> words = lines_of(read_text(tools / "words"));
    ASSERT_EQ(words.size(), 7u);
    EXPECT_TRUE(words[6].starts_with("murmex-denoise, " + input + ", default settings: ")) << words[6];
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;  // in the scene folder, which holds in.wav (stereo)
    std::string words;              // in the one line on standard error
    int status = 1;                 // 2 where the command line is wrong in itself
};

class PictureRefused : public testing::TestWithParam<RefusalCase> {};

TEST_P(PictureRefused, BeforeAnyWork) {
    const RefusalCase& c = GetParam();
    TempDir dir;
    write_sound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2,
                interleaved(noisy_tone(0.3, 1), noisy_tone(0.3, 2)));
    fs::create_directory(dir / "folder.png");
    fs::copy_file(dir / "in.wav", dir / "sound.png");
    fs::create_symlink("/dev/null", dir / "device.png");
    write_text(dir / "locked.png", "old");
    fs::permissions(dir / "locked.png", fs::perms::owner_read);
    RunOptions options;
    options.folder = dir.path();
    const ToolRun run = run_tool(c.args, options);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(line_count(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    EXPECT_EQ(dir.listing(),
              (std::vector<std::string>{"device.png", "folder.png", "in.wav", "locked.png", "sound.png"}));
    EXPECT_EQ(read_text(dir / "locked.png"), "old");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureRefused,
    testing::Values(
        RefusalCase{"NotPng", {"--picture", "p.jpg", "in.wav", "out.wav"}, "ending in .png", 2},
        RefusalCase{"NoValue", {"in.wav", "out.wav", "--picture"}, "--picture needs a value", 2},
        RefusalCase{"Folder", {"--picture", "folder.png", "in.wav", "out.wav"}, "it is a folder"},
        RefusalCase{"FolderMissing", {"--picture", "nowhere/p.png", "in.wav", "out.wav"}, "does not exist"},
        RefusalCase{"StandardOutput", {"--picture", "-", "in.wav", "out.wav"}, "ending in .png", 2},
        RefusalCase{"Device", {"--picture", "device.png", "in.wav", "out.wav"}, "not a character device"},
        RefusalCase{"IsInput", {"--picture", "sound.png", "sound.png", "out.wav"}, "INPUT or OUTPUT"},
        RefusalCase{"IsOutput", {"--picture", "out.png", "in.wav", "out.png", "--format", "wav"}, "INPUT or OUTPUT"},
        RefusalCase{"WriteProtected", {"--picture", "locked.png", "in.wav", "out.wav"}, "give --force"},
        RefusalCase{"ChannelMissing",
                    {"--picture", "p.png", "--picture-channel", "3", "in.wav", "out.wav"},
                    "INPUT has 2 channels"},
        RefusalCase{"ChannelZero",
                    {"--picture", "p.png", "--picture-channel", "0", "in.wav", "out.wav"},
                    "not a channel number"},
        RefusalCase{"ChannelFraction",
                    {"--picture", "p.png", "--picture-channel", "1.5", "in.wav", "out.wav"},
                    "not a channel number"},
        RefusalCase{"ChannelWithoutPicture",
                    {"--picture-channel", "2", "in.wav", "out.wav"},
                    "--picture-channel needs --picture"}),
    [](const auto& info) { return std::string(info.param.name); });

struct UndrawnCase {
    const char* name;
    std::optional<std::string> gnuplot;  // a stand-in's script, or none on PATH at all
    std::string words;
    std::size_t frames = kFrames;
};

class PictureNotDrawn : public testing::TestWithParam<UndrawnCase> {};

// Whatever keeps the picture from being drawn, OUTPUT is written whole and
// the same as without --picture, the status is 3, one line says why, and no
// PNG (nor anything else) is left.
TEST_P(PictureNotDrawn, StillWritesOutputAndSaysWhy) {
    const UndrawnCase& c = GetParam();
    TempDir dir;
    TempDir tools;
    const fs::path input = dir / "in.wav";
    std::vector<float> samples = noisy_tone(0.3, 5);
    samples.resize(c.frames);
    write_sound(input, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 1, samples);
    RunOptions options;
    options.env["PATH"] = c.gnuplot ? fake_gnuplot(tools, *c.gnuplot).string() : (tools / "empty").string();
    const ToolRun run =
        run_tool({"--picture", (dir / "p.png").string(), input.string(), (dir / "out.wav").string()}, options);
    EXPECT_EQ(run.status, kPictureNotDrawn) << run.err;
    EXPECT_EQ(line_count(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("cannot draw " + (dir / "p.png").string()), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    EXPECT_NE(run.err.find((dir / "out.wav").string() + " was written"), std::string::npos) << run.err;
    EXPECT_EQ(read_sound(dir / "out.wav").samples, plain_output(input));
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureNotDrawn,
    testing::Values(UndrawnCase{"GnuplotMissing", std::nullopt, "gnuplot, which draws it, is not on PATH"},
                    UndrawnCase{"GnuplotFails", "exit 4\n", "gnuplot failed (exit status 4)"},
                    UndrawnCase{"GnuplotWritesNoPng", "echo not-a-png > picture.png\n", "gnuplot wrote no PNG"},
                    UndrawnCase{"ShorterThanAFrame", "exit 0\n", "shorter than one spectrogram frame", 2000}),
    [](const auto& info) { return std::string(info.param.name); });

// Standard output carries the sound: gnuplot's own output must not get into it.
TEST(PictureWithStandardOutput, KeepsTheSoundStreamClean) {
    TempDir dir;
    TempDir tools;
    const fs::path input = dir / "in.wav";
    write_sound(input, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 1, noisy_tone(0.3, 9));
    RunOptions options;
    // A stand-in that talks on standard output, then fails.
    options.env["PATH"] = fake_gnuplot(tools, "echo chatter\nexit 1\n").string();
    const ToolRun run =
        run_tool({"--picture", (dir / "p.png").string(), "--format", "au", input.string(), "-"}, options);
    EXPECT_EQ(run.status, kPictureNotDrawn) << run.err;
    EXPECT_EQ(read_sound_bytes(run.out).samples, plain_output(input));
    EXPECT_NE(run.err.find("standard output was written"), std::string::npos) << run.err;
}

// The README's --picture examples, run as written in a folder that holds
// the files they name.
TEST(PictureReadme, ExamplesRunAsWritten) {
    SKIP_WITHOUT_GNUPLOT();
    std::ifstream readme(MURMEX_README);
    std::vector<std::string> examples;
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with("    murmex-denoise ") && line.find("--picture") != std::string::npos) {
            examples.push_back(line.substr(4));
        }
    }
    ASSERT_FALSE(examples.empty()) << "no --picture example in " << MURMEX_README;
    for (const std::string& example : examples) {
        SCOPED_TRACE(example);
        std::istringstream words(example);
        std::vector<std::string> parts;
        for (std::string word; words >> word;) parts.push_back(word);
        ASSERT_GE(parts.size(), 5u);
        const std::string input = parts[parts.size() - 2];
        const std::string output = parts.back();
        const auto picture = std::find(parts.begin(), parts.end(), "--picture");
        ASSERT_NE(picture, parts.end());
        TempDir dir;
        const int format =
            input.ends_with(".flac") ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16 : SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        write_sound(dir / input, format, kRate, 2, interleaved(noisy_tone(0.3, 21), noisy_tone(0.1, 22)));
        const ToolRun run = run_shell("cd '" + dir.path().string() + "' && \"$TOOL\"" + example.substr(14));
        ASSERT_EQ(run.status, 0) << run.err;
        expect_picture(dir / *(picture + 1));
        EXPECT_EQ(read_sound(dir / output).info.frames, static_cast<sf_count_t>(kFrames));
    }
}

}  // namespace
}  // namespace denoise_test
