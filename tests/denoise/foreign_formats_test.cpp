// Formats libsndfile cannot handle: an OUTPUT named for one, or for one it
// only reads (MPEG Layer II), is refused before anything is written, naming
// the formats that can be written; an INPUT in one gets the ffmpeg command
// that converts it.
#include "tool_harness.h"

#include <gtest/gtest.h>

namespace denoise_test {
namespace {

// One output name the tool must refuse. `options` go before the two paths on the command line, and
// whether they are empty also decides the expected exit status: 1 for a bad OUTPUT name, 2 for a
// bad option.
struct RefusedName {
    const char* name;
    std::vector<std::string> options;
    const char* output;
    const char* words;  // in the one error line
};

// The plain TEST further down can share this name: gtest registers the parameterized tests under
// the prefix given at instantiation, as Extensions/UnwritableOutput.
class UnwritableOutput : public testing::TestWithParam<RefusedName> {};

// The input is a valid WAV file, so the refusal can only come from the output name or the --format
// option.
TEST_P(UnwritableOutput, IsRefusedBeforeAnythingIsWritten) {
    const RefusedName& c = GetParam();
    TempDir dir;
    write_sound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, white_noise(20000, 0.05, 91));
    // GetParam() is const, so the options are copied before the paths are appended.
    std::vector<std::string> args = c.options;
    args.push_back((dir / "in.wav").string());
    args.push_back((dir / c.output).string());
    const ToolRun run = run_tool(args);
    // A --format that names no writable format is a wrong command line.
    EXPECT_EQ(run.status, c.options.empty() ? 1 : 2);
    EXPECT_EQ(line_count(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    // Whatever format was asked for, the same line must offer these four as alternatives.
    for (const char* writable : {"flac", "wav", "ogg", "aiff"}) {
        EXPECT_NE(run.err.find(writable), std::string::npos) << writable << " is named: " << run.err;
    }
    // The whole listing is compared, so a temporary or half-written file left behind fails the
    // test as much as a finished output would.
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"in.wav"}) << "nothing is written";
}

// OUT.M4A shows that the case of the extension does not matter. The two --format cases use
// out.wav, a name that is fine by itself, so the option alone must cause the refusal.
INSTANTIATE_TEST_SUITE_P(Extensions, UnwritableOutput,
                         testing::Values(RefusedName{"M4a", {}, "out.m4a", "does not write M4A"},
                                         RefusedName{"UpperCaseM4a", {}, "OUT.M4A", "does not write M4A"},
                                         RefusedName{"Aac", {}, "out.aac", "does not write AAC"},
                                         RefusedName{"Wma", {}, "out.wma", "does not write WMA"},
                                         RefusedName{"Matroska", {}, "out.mka", "does not write Matroska"},
                                         RefusedName{"WavPack", {}, "out.wv", "does not write WavPack"},
                                         RefusedName{"Musepack", {}, "out.mpc", "does not write Musepack"},
                                         RefusedName{"MpegLayerTwo", {}, "out.mp2", "does not write MPEG Layer II"},
                                         RefusedName{"MpegLayerOne", {}, "out.m1a", "does not write MPEG Layer I"},
                                         RefusedName{"SoundDesigner", {}, "out.sd2", "does not write SD2"},
                                         RefusedName{"FormatOption", {"--format", "m4a"}, "out.wav", "--format m4a"},
                                         RefusedName{"FormatOptionDecodedOnly",
                                                     {"--format", "mp2"},
                                                     "out.wav",
                                                     "--format mp2: not a format this tool writes"}),
                         [](const testing::TestParamInfo<RefusedName>& info) { return info.param.name; });

// A name that stands for no sound format is no request for one.
TEST(UnwritableOutput, NameOfNoSoundFormatKeepsTheInputsFormat) {
    TempDir dir;
    write_sound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, white_noise(20000, 0.05, 92));
    const ToolRun run = run_tool({(dir / "in.wav").string(), (dir / "take.v2").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // The whole format word is compared, container and sample encoding together: a 16-bit WAV
    // input must give a 16-bit WAV output.
    EXPECT_EQ(read_sound(dir / "take.v2").info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

// `bytes` is a std::string because the contents hold zero bytes, at which a C string would end.
// Every entry of `words` must occur in the error, in whatever order.
struct UnreadableCase {
    const char* name;
    const char* file;
    std::string bytes;
    std::vector<std::string> words;
};

class UnreadableInput : public testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableInput, SaysHowToConvertIt) {
    const UnreadableCase& c = GetParam();
    TempDir dir;
    const fs::path input = dir / c.file;
    write_text(input, c.bytes);
    const ToolRun run = run_tool({input.string(), (dir / "out.wav").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(line_count(run.err), 1u) << run.err;
    for (const std::string& words : c.words) EXPECT_NE(run.err.find(words), std::string::npos) << run.err;
    // The conversion is only suggested, not carried out: neither out.wav nor the .flac file named
    // in the message may appear.
    EXPECT_EQ(dir.listing(), std::vector<std::string>{c.file});
}

// The start of an MP4 file: its "ftyp" box.
const std::string kMp4Start = std::string(
                                  "\0\0\0\x20"
                                  "ftypM4A \0\0\0\0M4A mp42isom\0\0\0\0",
                                  32) +
                              std::string(64, '\0');

// The M4A name has a space in it, so its words pin the shell quoting: "voice memo.m4a' '" is the
// end of the quoted input, a blank and the opening quote of the next argument. The explicit length
// of the unknown bytes keeps the leading zero byte, which would otherwise end the string at once.
INSTANTIATE_TEST_SUITE_P(
    Inputs, UnreadableInput,
    testing::Values(UnreadableCase{"M4a",
                                   "voice memo.m4a",
                                   kMp4Start,
                                   {"does not read M4A", "ffmpeg -i '", "voice memo.m4a' '", "voice memo.flac'"}},
                    UnreadableCase{
                        "Wma", "talk.wma", std::string(64, '\x30'), {"does not read WMA", "ffmpeg -i ", "talk.flac"}},
                    // Bytes that no text holds: sound in a format libsndfile does not know, maybe.
                    UnreadableCase{"UnknownBytes",
                                   "take.bin",
                                   std::string("\x00\x01\x02\x03 not a sound\n", 16),
                                   {"Format not recognised", "ffmpeg -i ", "take.flac"}}),
    [](const testing::TestParamInfo<UnreadableCase>& info) { return info.param.name; });

// A real AAC file as ffmpeg makes it.
TEST(UnreadableInput, AacFromFfmpegSaysHowToConvertIt) {
    TempDir dir;
    write_sound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, white_noise(20000, 0.05, 93));
    const auto made = run_ffmpeg({"-i", (dir / "in.wav").string(), "-c:a", "aac", (dir / "in.m4a").string()});
    // run_ffmpeg gives an empty result where there is no ffmpeg; one that runs and fails is an
    // error in the setup, caught by the status check below.
    if (!made) GTEST_SKIP() << "no ffmpeg";
    ASSERT_EQ(made->status, 0) << made->err;
    const ToolRun run = run_tool({(dir / "in.m4a").string(), (dir / "out.wav").string()});
    EXPECT_EQ(run.status, 1);
    // The suggested file stands beside the input with the extension replaced, in.flac for in.m4a,
    // and does not follow OUTPUT's name. The paths are expected bare, so this holds only while the
    // temporary folder's path needs no shell quoting.
    EXPECT_NE(run.err.find("ffmpeg -i " + (dir / "in.m4a").string() + " " + (dir / "in.flac").string()),
              std::string::npos)
        << run.err;
}

}  // namespace
}  // namespace denoise_test
