// What cannot work is refused before any work, with the true reason: an
// OUTPUT (or noise profile) on a read-only file system, whatever --force
// says, or with a name longer than its file system takes; an INPUT that is
// empty, text or a device is said to be so, not told to convert itself.
#include "tool_harness.h"

#include <gtest/gtest.h>

namespace denoise_test {
namespace {

constexpr int kRate = 48000;

// --learn-noise prints what it learned before the file is filtered: a run
// refused before any work prints nothing.
const std::vector<std::string> kLearning{"--learn-noise", "0:0.5"};

struct ReadOnlyCase {
    const char* name;
    const char* existing;  // in the read-only folder besides in.wav, or none
    std::string args;      // shell words; RO is the read-only folder
};

class ReadOnlyFileSystem : public testing::TestWithParam<ReadOnlyCase> {};

// A tmpfs mounted in a mount namespace of the test's own and remounted
// read-only: the superuser, who may write into any folder, still cannot.
TEST_P(ReadOnlyFileSystem, IsRefusedBeforeAnyWorkAndNotSentToForce) {
    const ReadOnlyCase& c = GetParam();
    TempDir dir;
    write_sound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, white_noise(kRate, 0.01, 181));
    fs::create_directory(dir / "ro");
    const std::string existing = c.existing ? std::string(c.existing) : "";
    write_text(dir / "inner.sh", "RO='" + (dir / "ro").string() +
                                     "'\n"
                                     "{ mount -t tmpfs murmex-test \"$RO\" && cp in.wav \"$RO/\" && " +
                                     (existing.empty() ? "" : "echo previous > \"$RO/" + existing + "\" && ") +
                                     "mount -o remount,ro \"$RO\"; } 2>/dev/null || exit 99\n"
                                     "\"$TOOL\" --plugin \"$PLUGIN\" --learn-noise 0:0.5 " +
                                     c.args +
                                     "\n"
                                     "status=$?\n" +
                                     (existing.empty() ? "" : "cat \"$RO/" + existing + "\" >&2\n") + "exit $status\n");
    const std::string script =
        "cd '" + dir.path().string() +
        "' && { unshare --mount true 2>/dev/null || exit 99; } && exec unshare --mount sh inner.sh";
    const ToolRun run = run_shell(script);
    if (run.status == 99) GTEST_SKIP() << "cannot mount a read-only tmpfs here (needs unshare and mount rights)";
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("is on a read-only file system"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("--force"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << "refused before learning";
    if (c.existing) {
        EXPECT_NE(run.err.find("previous"), std::string::npos) << "left as it was: " << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, ReadOnlyFileSystem,
                         testing::Values(ReadOnlyCase{"ExistingOutput", "out.wav", "in.wav \"$RO/out.wav\""},
                                         ReadOnlyCase{"ExistingOutputForced", "out.wav",
                                                      "--force in.wav \"$RO/out.wav\""},
                                         ReadOnlyCase{"NewOutput", nullptr, "in.wav \"$RO/new.wav\""},
                                         ReadOnlyCase{"InPlace", nullptr, "--in-place \"$RO/in.wav\" \"$RO/in.wav\""},
                                         ReadOnlyCase{"NoiseProfile", "room.noise",
                                                      "--force --save-noise \"$RO/room.noise\" in.wav out.wav"}),
                         [](const testing::TestParamInfo<ReadOnlyCase>& info) { return info.param.name; });

// One byte over the file system's limit for a name: refused at once, where
// it used to fail only when the finished file was put in place.
TEST(LongName, OverTheFileSystemsLimitIsRefusedBeforeAnyWork) {
    TempDir dir;
    const fs::path input = dir / "in.wav";
    write_sound(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, white_noise(kRate, 0.01, 182));
    const std::string name = std::string(252, 'n') + ".wav";
    for (const bool profile : {false, true}) {
        std::vector<std::string> args = kLearning;
        if (profile) args.insert(args.end(), {"--save-noise", (dir / name).string()});
        args.insert(args.end(), {input.string(), (dir / (profile ? "out.wav" : name)).string()});
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(line_count(run.err), 1u) << run.err;
        EXPECT_NE(run.err.find("its name is 256 bytes long"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("takes at most 255"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << "refused before learning";
        EXPECT_EQ(dir.listing(), std::vector<std::string>{"in.wav"});
    }
}

struct NoSoundCase {
    const char* name;
    const char* input;    // in the scene folder unless absolute
    const char* content;  // written to it, unless none
    const char* words;    // the reason given
};

class NoSoundInput : public testing::TestWithParam<NoSoundCase> {};

TEST_P(NoSoundInput, IsSaidToBeSoAndNotToldToConvertItself) {
    const NoSoundCase& c = GetParam();
    TempDir dir;
    const fs::path input = fs::path(c.input).is_absolute() ? fs::path(c.input) : dir / c.input;
    if (c.content) write_text(input, c.content);
    const ToolRun run = run_tool({input.string(), (dir / "out.wav").string()});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "murmex-denoise: cannot read " + input.string() + ": " + c.words + "\n");
    EXPECT_EQ(run.err.find("ffmpeg"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(".flac"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Inputs, NoSoundInput,
                         testing::Values(NoSoundCase{"Empty", "take.wav", "", "it is empty"},
                                         NoSoundCase{"Text", "notes.wav", "Take 3: good\r\n\tkeep\n",
                                                     "it holds text, not sound"},
                                         NoSoundCase{"Utf8Text", "notes.txt",
                                                     "Aufnahme \xc3\xbc"
                                                     "ber Nacht\n",
                                                     "it holds text, not sound"},
                                         NoSoundCase{"DevNull", "/dev/null", nullptr, "Format not recognised."}),
                         [](const testing::TestParamInfo<NoSoundCase>& info) { return info.param.name; });

}  // namespace
}  // namespace denoise_test
