// Sound through pipes, as users pipe it: FLAC (which libsndfile cannot read
// from a pipe), WAV that ffmpeg writes into a pipe with its sizes set to
// "unknown length", WAV into a standard output that is a pipe, and AIFF,
// which needs to seek, refused there.
#include "tool_harness.h"

#include <gtest/gtest.h>

namespace denoise_test {
namespace {

constexpr int kRate = 48000;
constexpr std::size_t kFrames = 40000;

struct PipeCase {
    const char* name;
    const char* input;  // written into the scene folder first
    int format;
    bool through_ffmpeg;  // INPUT is ffmpeg's WAV of it, made with "-f wav -"
    const char* script;   // run in the scene folder; $IN is the file above
    int status;
    std::vector<std::string> words;  // in standard error; none: it is empty
    const char* never = nullptr;     // never in standard error
};

class Pipes : public testing::TestWithParam<PipeCase> {};

TEST_P(Pipes, SayWhatHappensAndNeverCryTruncated) {
    const PipeCase& c = GetParam();
    TempDir dir;
    const fs::path input = dir / c.input;
    write_sound(input, c.format, kRate, 1, white_noise(kFrames, 0.05, 101));
    fs::path piped = input;
    if (c.through_ffmpeg) {
        // ffmpeg cannot seek in a pipe, so its WAV header says 0xFFFFFFFF.
        piped = dir / "from-ffmpeg.wav";
        const auto made = run_ffmpeg({"-i", input.string(), "-f", "wav", "pipe:1"});
        if (!made) GTEST_SKIP() << "no ffmpeg";
        ASSERT_EQ(made->status, 0) << made->err;
        write_text(piped, made->out);
        ASSERT_EQ(made->out.substr(4, 4), std::string("\xff\xff\xff\xff")) << "RIFF size unknown";
    }
    const ToolRun run = run_shell("cd '" + dir.path().string() + "' && IN='" + piped.string() + "' && " + c.script);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.words.empty()) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_EQ(line_count(run.err), 1u) << run.err;
    }
    for (const std::string& words : c.words) EXPECT_NE(run.err.find(words), std::string::npos) << run.err;
    if (c.never) {
        EXPECT_EQ(run.err.find(c.never), std::string::npos) << run.err;
    }
    if (c.status == 0) {
        EXPECT_EQ(read_sound(dir / "out.wav").info.frames, static_cast<sf_count_t>(kFrames));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Pipes,
    testing::Values(PipeCase{"FlacThroughAPipe",
                             "in.flac",
                             SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                             false,
                             "cat \"$IN\" | \"$TOOL\" --plugin \"$PLUGIN\" - out.wav",
                             1,
                             {"cannot read FLAC from a pipe", "ffmpeg -i in.flac -f wav - | murmex-denoise - out.wav"}},
                    PipeCase{"FlacRedirectedFromAFile",
                             "in.flac",
                             SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                             false,
                             "\"$TOOL\" --plugin \"$PLUGIN\" - out.wav < \"$IN\"",
                             0,
                             {}},
                    PipeCase{"FfmpegWavThroughAPipe",
                             "in.wav",
                             SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                             true,
                             "cat \"$IN\" | \"$TOOL\" --plugin \"$PLUGIN\" - out.wav",
                             0,
                             {}},
                    PipeCase{"FfmpegFloatWavThroughAPipe",
                             "in.wav",
                             SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                             true,
                             "cat \"$IN\" | \"$TOOL\" --plugin \"$PLUGIN\" - out.wav",
                             0,
                             {}},
                    PipeCase{"FfmpegWavSavedAsAFile",
                             "in.wav",
                             SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                             true,
                             "\"$TOOL\" --plugin \"$PLUGIN\" \"$IN\" out.wav",
                             0,
                             {}},
                    PipeCase{"WavIntoAPipe",
                             "in.wav",
                             SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                             false,
                             "\"$TOOL\" --plugin \"$PLUGIN\" \"$IN\" - | cat > out.wav",
                             0,
                             {}},
                    PipeCase{
                        "AiffIntoAPipe",
                        "in.wav",
                        SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                        false,
                        "(\"$TOOL\" --plugin \"$PLUGIN\" --format aiff \"$IN\" -; echo $? > status) | cat > /dev/null; "
                        "exit $(cat status)",
                        1,
                        {"cannot write AIFF (Apple/SGI) into standard output: ", "--format (wav, au, flac"},
                        "standard output standard output"}),
    [](const testing::TestParamInfo<PipeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace denoise_test
