// Several files in one call, on several processes, and a file's channels on
// threads of their own: the outputs are the bytes one file at a time gives,
// a failing file stops no other, and no two INPUTs may share an OUTPUT.
#include "ladspa_host.h"
#include "tool_harness.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <sstream>

namespace denoise_test {
namespace {

// The sample rate of every sound made in this file, so frame counts written with it read as
// seconds: kRate / 2 is half a second, 24000 frames, and 60 * kRate is a minute.
constexpr int kRate = 48000;
constexpr int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// Noise whose channels differ, so that a channel filtered with another's
// instance or block shows.
std::vector<float> channel_noise(std::size_t frames, int channels, unsigned seed) {
    // Samples are interleaved, frame i of channel c at i * channels + c: with two channels, frame
    // 3 of channel 1 is at index 7. Zero frames leave the vector empty, as the Empty case needs.
    std::vector<float> samples(frames * static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        // Both the level and the seed move with c: for seed 40, channel 0 gets 0.02 and 40,
        // channel 2 gets 0.06 and 42. The same arguments must give the same noise on every call,
        // since tests rebuild files to compare them.
        const std::vector<float> noise = white_noise(frames, 0.02 * (c + 1), seed + static_cast<unsigned>(c));
        for (std::size_t i = 0; i < frames; ++i) samples[i * static_cast<std::size_t>(channels) + c] = noise[i];
    }
    return samples;
}

// Undoes the interleaving of channel_noise for one channel. The sample count is divided by the
// channel count, which must not be zero; an empty sound gives an empty vector.
std::vector<float> channel_of(const Sound& sound, int channel) {
    std::vector<float> samples;
    const auto frames = sound.samples.size() / static_cast<std::size_t>(sound.info.channels);
    for (std::size_t i = 0; i < frames; ++i) samples.push_back(sound.at(i, static_cast<std::size_t>(channel)));
    return samples;
}

// One channel as the tool has always filtered it: its own instance at the
// port defaults run over 4096-frame blocks, then over zeros until the
// latency is made up, the latency dropped from the front.
std::vector<float> filtered_alone(const std::vector<float>& in, float filter_length, bool adaptive) {
    constexpr std::size_t kBlock = 4096;
    // A new instance for each call, so that no filter state or noise estimate of one channel
    // reaches the next.
    murmex::test::HostInstance plugin(kRate);
    plugin.controls[murmex::test::length_port] = filter_length;
    plugin.controls[murmex::test::adaptive_port] = adaptive ? 1.0f : 0.0f;
    // LADSPA wants the ports connected and the instance activated before its first run, so both
    // come after the control values are set and before process.
    plugin.connect_controls();
    plugin.activate();
    std::vector<float> out = plugin.process(in, kBlock);
    // The plugin reports its latency through an output control, which it fills while it runs, so
    // the value is read after process and not before. It is a float, rounded here to whole frames.
    const auto latency = static_cast<std::size_t>(std::lround(plugin.latency));
    // Counts the output frames that remain once the latency is dropped, never more than the input
    // had. The sizes are unsigned: with 1000 frames out and a latency of 2500, a plain subtraction
    // would wrap to a huge number and end the loop at once, where this gives 0.
    const auto written = [&] { return std::min(in.size(), out.size() > latency ? out.size() - latency : 0); };
    const std::vector<float> zeros(kBlock, 0.0f);
    while (written() < in.size()) {
        // Asks only for the frames still missing, and never for more than zeros holds. With 1000
        // frames in and a latency of 2500, out grows from 1000 to 2000, 3000 and then 3500, the
        // last block being 500 frames.
        std::vector<float> block(std::min(kBlock, in.size() - written()));
        plugin.run(zeros.data(), block.data(), block.size());
        out.insert(out.end(), block.begin(), block.end());
    }
    // An empty input never enters the loop, so out may be shorter than the latency here. Capping
    // both ends at out.size() keeps the iterators inside the vector, and the result is then empty.
    return {out.begin() + static_cast<std::ptrdiff_t>(std::min(latency, out.size())),
            out.begin() + static_cast<std::ptrdiff_t>(std::min(latency + in.size(), out.size()))};
}

// One row of the table below. The name becomes part of the test's name, so GoogleTest needs it
// unique and made of letters, digits and underscores. The format is libsndfile's container and
// sample encoding joined in one word.
struct ChannelCase {
    const char* name;
    int channels;
    std::size_t frames;
    int format;
    float filter_length;
    bool adaptive = false;  // --adaptive given
};

class ChannelThreads : public testing::TestWithParam<ChannelCase> {};

// Every thread count writes the same file, and each channel of a float
// file is what the plugin gives that channel alone.
TEST_P(ChannelThreads, GiveTheBytesOfOneThreadAndEachChannelAsAlone) {
    const ChannelCase& c = GetParam();
    TempDir dir;
    const fs::path input = dir / "in.wav";
    write_sound(input, c.format, kRate, c.channels, channel_noise(c.frames, c.channels, 40));
    // Runs the tool on the one input with a given job count. ASSERT_EQ returns from this lambda
    // only, which is why it returns nothing; the test itself goes on after a failed run has been
    // recorded.
    auto denoise = [&](const std::string& jobs, const fs::path& out) {
        // The length goes through int so that 4096.0f reaches the command line as 4096 and not as
        // 4096.000000.
        std::vector<std::string> args{"--filter-length", std::to_string(static_cast<int>(c.filter_length)),
                                      "--jobs",          jobs,
                                      input.string(),    out.string()};
        if (c.adaptive) args.insert(args.begin(), "--adaptive");
        const ToolRun run = run_tool(args);
        ASSERT_EQ(run.status, 0) << run.err;
    };
    denoise("1", dir / "one.wav");
    const Sound one_thread = read_sound(dir / "one.wav");
    // The submask drops the container and leaves the sample encoding: WAV joined with PCM_24
    // becomes PCM_24, which is not float.
    const bool is_float = (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
    // The counts fall below, on and above the channel counts of the cases: two threads share six
    // channels evenly, three are more than a stereo file has channels, and sixteen exceed every
    // case but the one with twenty.
    for (const char* jobs : {"2", "3", "16"}) {
        const fs::path out = dir / (std::string("jobs") + jobs + ".wav");
        denoise(jobs, out);
        // A float WAV's PEAK chunk holds the second it was written in.
        if (!is_float) {
            // Compared inside EXPECT_TRUE because EXPECT_EQ would print the contents of both files
            // when they differ.
            EXPECT_TRUE(read_text(out) == read_text(dir / "one.wav")) << "--jobs " << jobs;
        }
        const Sound threaded = read_sound(out);
        EXPECT_EQ(threaded.info.format, one_thread.info.format);
        // Exact equality without a tolerance. For float files, whose bytes are not compared, this
        // and the format are what holds the threaded output to that of one thread.
        EXPECT_TRUE(threaded.samples == one_thread.samples) << "--jobs " << jobs;
    }

    // libsndfile's integer samples do not go through float and back
    // unchanged, so only a float file's channels are held to the plugin's.
    if (!is_float) return;
    // The input is read back from disk, so the plugin is given the samples that the tool read.
    const Sound source = read_sound(input);
    // Checking the output of one thread is enough, because the loop above has already held every
    // other job count to the same samples.
    for (int channel = 0; channel < c.channels; ++channel) {
        EXPECT_TRUE(channel_of(one_thread, channel) ==
                    filtered_alone(channel_of(source, channel), c.filter_length, c.adaptive))
            << "channel " << channel;
    }
}

// Lengths around the rounds of sixteen 4096-frame blocks and the latency.
INSTANTIATE_TEST_SUITE_P(
    Files, ChannelThreads,
    testing::Values(ChannelCase{"MonoOverSeveralRounds", 1, 2 * 16 * 4096 + 123, kFloatWav, 4096},
                    ChannelCase{"StereoOverSeveralRounds", 2, 2 * 16 * 4096 + 123, kFloatWav, 4096},
                    ChannelCase{"SixChannelsOfPcm", 6, 3 * kRate, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 4096},
                    ChannelCase{"StereoPcmBytes", 2, 16 * 4096 + 5, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4096},
                    ChannelCase{"ShorterThanTheLatency", 3, 1000, kFloatWav, 4096},
                    ChannelCase{"TwentyChannelsInShorterRounds", 20, 13 * 4096 + 9, kFloatWav, 4096},
                    ChannelCase{"WholeRoundsAtTheLongestFilter", 2, 16 * 4096, kFloatWav, 16384},
                    ChannelCase{"StereoAdaptive", 2, 2 * 16 * 4096 + 123, kFloatWav, 4096, true},
                    ChannelCase{"Empty", 2, 0, kFloatWav, 4096}),
    [](const testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

// Read from a pipe, one block at a time, the threads give the file's bytes.
TEST(ChannelThreads, FromAPipeGiveTheBytesOfAFile) {
    TempDir dir;
    const fs::path input = dir / "in.au";
    // 5 * 4096 + 7 frames are 20487, so the sound does not end on a block boundary and the last 7
    // frames must come through the pipe as well.
    write_sound(input, SF_FORMAT_AU | SF_FORMAT_FLOAT, kRate, 4, channel_noise(5 * 4096 + 7, 4, 41));
    const ToolRun file = run_tool({"--jobs", "1", input.string(), (dir / "file.au").string()});
    ASSERT_EQ(file.status, 0) << file.err;
    // A lone - makes the tool read standard input. The shell reports the status of a pipeline's
    // last command, so the status checked is the tool's and not cat's. The paths stand in single
    // quotes and must hold none themselves.
    const ToolRun piped = run_shell("cat '" + input.string() + "' | \"$TOOL\" --plugin \"$PLUGIN\" -j 4 - '" +
                                    (dir / "pipe.au").string() + "'");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(read_sound(dir / "pipe.au").samples == read_sound(dir / "file.au").samples);
}

// Makes the tool run inside the given folder, so that relative arguments such as in/a.wav are
// looked up there.
RunOptions in_folder(const fs::path& folder) {
    RunOptions options;
    options.folder = folder;
    return options;
}

// Three short stereo files in `folder`, named a.wav, b.wav, c.wav.
std::vector<fs::path> three_inputs(const fs::path& folder) {
    fs::create_directories(folder);
    std::vector<fs::path> inputs;
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        inputs.push_back(folder / name);
        // The path is pushed before the size is read, so the seeds are 1, 2 and 3: the three files
        // differ from one another but come out the same on every call. Clashes relies on this to
        // tell whether an input was changed.
        write_sound(inputs.back(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2,
                    channel_noise(kRate / 2, 2, static_cast<unsigned>(inputs.size())));
    }
    return inputs;
}

// Puts the INPUTs after the options. The head is taken by value, so the caller's list is left as
// it was.
std::vector<std::string> words(std::vector<std::string> head, const std::vector<fs::path>& files) {
    for (const fs::path& file : files) head.push_back(file.string());
    return head;
}

TEST(Batch, WritesEachOutputAsOneFileAloneWould) {
    TempDir dir;
    const std::vector<fs::path> inputs = three_inputs(dir / "in");
    // The folder must be there before the run, since --output-dir with a folder that does not
    // exist is refused, as the MissingFolder case shows.
    fs::create_directory(dir / "out");
    const ToolRun run = run_tool(words({"-j", "2", "-o", (dir / "out").string()}, inputs));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("3 files written"), std::string::npos) << run.err;
    for (const fs::path& input : inputs) {
        const fs::path alone = dir / "alone.wav";
        // Each pass writes alone.wav again, so it has to be compared before the next input is run.
        // The inputs are 16-bit PCM, which lets whole files be compared byte for byte.
        ASSERT_EQ(run_tool({input.string(), alone.string()}).status, 0);
        EXPECT_TRUE(read_text(dir / "out" / input.filename()) == read_text(alone)) << input;
    }
    // Counts everything in the folder, so a temporary file left beside the three outputs would
    // fail the test too.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 3);
}

// A file that cannot be read, one whose OUTPUT is write-protected and one
// whose OUTPUT is a folder fail on their own; the rest are written, and the
// summary names each failure with its cause.
TEST(Batch, OneFailingFileStopsNoOtherAndTheSummarySaysWhy) {
    TempDir dir;
    // The order decides what each index stands for below: 0 is written, 1 meets a write-protected
    // OUTPUT, 2 meets a folder and 3 is no sound file. The outputs take the names of the inputs,
    // so b.wav and c.wav run into what is put in their place.
    std::vector<fs::path> inputs = three_inputs(dir / "in");
    write_text(dir / "in" / "notes.wav", "not a sound file");
    inputs.push_back(dir / "in" / "notes.wav");
    fs::create_directory(dir / "out");
    write_text(dir / "out" / "b.wav", "kept");
    chmod((dir / "out" / "b.wav").c_str(), 0444);
    fs::create_directory(dir / "out" / "c.wav");
    const ToolRun run = run_tool(words({"--quiet", "--output-dir", (dir / "out").string()}, inputs));
    // Status 1 means that some file failed, while a wrong command line gives 2, as the tests
    // further down check.
    EXPECT_EQ(run.status, 1);
    EXPECT_NO_THROW(read_sound(dir / "out" / "a.wav"));
    EXPECT_EQ(read_text(dir / "out" / "b.wav"), "kept");
    const std::size_t summary = run.err.find("1 of 4 files written; 3 failed:");
    ASSERT_NE(summary, std::string::npos) << run.err;
    // Searching only from the summary on keeps the messages printed during the run from standing
    // in for its lines.
    const std::string tail = run.err.substr(summary);
    for (const std::string& line :
         {"  " + inputs[1].string() + ": OUTPUT " + (dir / "out" / "b.wav").string() +
              " is write-protected; give --force",
          "  " + inputs[2].string() + ": cannot write " + (dir / "out" / "c.wav").string() + ": it is a folder",
          "  " + inputs[3].string() + ": cannot read " + inputs[3].string()}) {
        EXPECT_NE(tail.find(line), std::string::npos) << line << "\nin\n" << run.err;
    }
    // Each failure is also said as it happens, before the summary.
    EXPECT_NE(run.err.find("murmex-denoise: " + inputs[3].string() + ": cannot read"), std::string::npos) << run.err;

    // The same write-protected b.wav is now replaced. It held the plain text "kept", so being able
    // to read it as sound shows that a new file is there.
    const ToolRun forced = run_tool(words({"--quiet", "--force", "-o", (dir / "out").string()}, {inputs[1]}));
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NO_THROW(read_sound(dir / "out" / "b.wav"));
}

TEST(Batch, OutputOverItsOwnInputNeedsInPlaceAsForOneFile) {
    TempDir dir;
    const std::vector<fs::path> inputs = three_inputs(dir / "in");
    const std::string before = read_text(inputs[0]);
    // Without --output-dir a pattern is taken from the input's own folder, so {name} turns
    // in/a.wav into in/a.wav: each OUTPUT is its own INPUT. That fails file by file with status 1,
    // unlike an OUTPUT that is some other INPUT, which is refused with status 2.
    const ToolRun refused = run_tool(words({"--output-pattern", "{name}"}, inputs));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("is the input file; give --in-place"), std::string::npos) << refused.err;
    EXPECT_EQ(read_text(inputs[0]), before);
    const ToolRun in_place = run_tool(words({"--in-place", "--output-pattern", "{name}"}, inputs));
    EXPECT_EQ(in_place.status, 0) << in_place.err;
    // Changed bytes show that the filtered sound took the input's place, and the frame count below
    // that its length stayed at 24000.
    EXPECT_NE(read_text(inputs[0]), before);
    EXPECT_EQ(read_sound(inputs[0]).info.frames, kRate / 2);
}

struct Clash {
    const char* name;
    std::vector<std::string> inputs;  // under the test's folder
    // The word OUT is swapped for the path of the test's out folder. Other words go through as
    // written, so "in" after -o is looked up in the folder the tool runs in.
    std::vector<std::string> options;
    const char* message;
};

class Clashes : public testing::TestWithParam<Clash> {};

// Refused before any work: nothing is written, not even the files that
// clash with nothing.
TEST_P(Clashes, AreRefusedBeforeAnyWork) {
    const Clash& c = GetParam();
    TempDir dir;
    three_inputs(dir / "in");
    three_inputs(dir / "other");
    fs::create_directory(dir / "out");
    // A relative link target is resolved from the link's own folder, so link.wav leads to
    // in/a.wav. With -o in, other/a.wav would be written to in/a.wav, a clash seen only when the
    // link of the first INPUT is followed.
    fs::create_symlink("a.wav", dir / "in" / "link.wav");
    // For in/c.wav the pattern ../other/{stem}-clean.{ext} gives in/../other/c-clean.wav, which is
    // this file under another spelling. It has to exist because it is also given as the second
    // INPUT.
    fs::copy_file(dir / "in" / "c.wav", dir / "other" / "c-clean.wav");
    std::vector<std::string> args = c.options;
    for (std::string& word : args) {
        if (word == "OUT") word = (dir / "out").string();
    }
    for (const std::string& input : c.inputs) args.push_back((dir / input).string());
    const ToolRun run = run_tool(args, in_folder(dir.path()));
    EXPECT_EQ(run.status, 2) << "a wrong command line";
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing was written"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    // Makes the same three files again, which gives the bytes in/c.wav began with. This has to
    // come before the comparison below, which reads the new c.wav.
    EXPECT_EQ(three_inputs(dir / "fresh").size(), 3u);
    EXPECT_EQ(read_text(dir / "in" / "c.wav"), read_text(dir / "fresh" / "c.wav")) << "an INPUT was changed";
}

// The first three rows give two INPUTs one OUTPUT: in/a.wav and other/a.wav both become out/a.wav,
// and x.wav without a field is the same for every file. The last two make an OUTPUT of one file
// the INPUT of another.
INSTANTIATE_TEST_SUITE_P(
    Batches, Clashes,
    testing::Values(
        Clash{"TheSameInputTwice", {"in/a.wav", "in/b.wav", "in/a.wav"}, {"-o", "OUT"}, "would both be"},
        Clash{"OneNameFromTwoFolders", {"in/a.wav", "other/a.wav"}, {"-o", "OUT"}, "would both be"},
        Clash{"APatternWithoutAField",
              {"in/a.wav", "in/b.wav"},
              {"-o", "OUT", "--output-pattern", "x.wav"},
              "would both be"},
        Clash{"AnOutputThatIsAnotherInput",
              {"in/c.wav", "other/c-clean.wav"},
              {"--output-pattern", "../other/{stem}-clean.{ext}"},
              "is also INPUT"},
        Clash{"AnOutputThatIsWhereAnotherInputLinks", {"in/link.wav", "other/a.wav"}, {"-o", "in"}, "is also INPUT"}),
    [](const testing::TestParamInfo<Clash>& info) { return std::string(info.param.name); });

struct Naming {
    const char* name;
    std::vector<std::string> options;
    const char* input;   // in the test's folder in/
    const char* output;  // relative to the test's folder
};

class BatchNames : public testing::TestWithParam<Naming> {};

TEST_P(BatchNames, FollowTheFolderAndThePattern) {
    const Naming& c = GetParam();
    TempDir dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out" / "sub");
    write_sound(dir / "in" / c.input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, white_noise(4800, 0.05, 3));
    std::vector<std::string> args = c.options;
    for (std::string& word : args) {
        // "ABSOLUTE/" is nine characters and substr(8) keeps the slash, so ABSOLUTE/{stem}.flac
        // becomes the out folder's path followed by /{stem}.flac.
        if (word.starts_with("ABSOLUTE/")) word = (dir / "out").string() + word.substr(8);
    }
    args.push_back("in/" + std::string(c.input));
    const ToolRun run = run_tool(args, in_folder(dir.path()));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir / c.output)) << c.output;
    EXPECT_NO_THROW(read_sound(dir / c.output));
}

// {name} is the whole file name and {stem} the name without its extension, so t.wav under
// sub/{name}.{ext} becomes sub/t.wav.wav. An input called take has no extension, and
// {stem}-clean.{ext} then gives take-clean without a trailing dot, even with --format wav.
INSTANTIATE_TEST_SUITE_P(
    Batches, BatchNames,
    testing::Values(
        Naming{"FolderKeepsTheName", {"-o", "out"}, "take.wav", "out/take.wav"},
        Naming{"AttachedShortForm", {"-oout"}, "take.wav", "out/take.wav"},
        Naming{"LongFormWithEquals", {"--output-dir=out"}, "take.wav", "out/take.wav"},
        Naming{"FormatGivesTheExtension", {"-o", "out", "--format", "flac"}, "take.wav", "out/take.flac"},
        Naming{"PatternBesideTheInput", {"--output-pattern", "{stem}-clean.{ext}"}, "take.wav", "in/take-clean.wav"},
        Naming{"PatternInAFolder", {"-o", "out", "--output-pattern", "sub/{name}.{ext}"}, "t.wav", "out/sub/t.wav.wav"},
        Naming{"NoExtensionDropsItsDot",
               {"--output-pattern", "{stem}-clean.{ext}", "--format", "wav"},
               "take",
               "in/take-clean"},
        Naming{"AbsolutePatternWithoutAFolder",
               {"--output-pattern", "ABSOLUTE/{stem}.flac"},
               "take.wav",
               "out/take.flac"}),
    [](const testing::TestParamInfo<Naming>& info) { return std::string(info.param.name); });

struct Refusal {
    const char* name;
    std::vector<std::string> args;
    const char* message;
    int status = 2;  // a wrong command line; 1 for what the file system says
};

class BatchRefusals : public testing::TestWithParam<Refusal> {};

TEST_P(BatchRefusals, SayWhatIsWrongInOneLine) {
    const Refusal& c = GetParam();
    TempDir dir;
    three_inputs(dir / "in");
    // An empty file that exists but is no folder, for the FolderThatIsAFile case.
    write_text(dir / "file", "");
    const ToolRun run = run_tool(c.args, in_folder(dir.path()));
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Exactly one line, so neither a usage text nor a second complaint may follow the message.
    EXPECT_EQ(line_count(run.err), 1u) << run.err;
}

// Giving --output-dir is enough to count as a batch: --picture is refused there even with the
// single INPUT in/a.wav. Rows with -o in and in/a.wav would also write over their own INPUT, but
// only the message named in the row may appear.
INSTANTIATE_TEST_SUITE_P(
    Batches, BatchRefusals,
    testing::Values(
        Refusal{
            "ThreeFilesWithoutAFolder", {"in/a.wav", "in/b.wav", "in/c.wav"}, "give --output-dir or --output-pattern"},
        Refusal{"NoInput", {"-o", "in"}, "no INPUT given"},
        Refusal{"StandardInput", {"-o", "in", "-", "in/a.wav"}, "standard input cannot be one of several INPUTs"},
        Refusal{"MissingFolder", {"-o", "nowhere", "in/a.wav"}, "--output-dir nowhere does not exist", 1},
        Refusal{"FolderThatIsAFile", {"-o", "file", "in/a.wav"}, "--output-dir file is not a folder", 1},
        Refusal{"OnePictureForSeveralFiles",
                {"--picture", "p.png", "-o", "in", "in/a.wav"},
                "--picture goes with one INPUT and its OUTPUT, not with several"},
        Refusal{"OneProfileKeptForSeveralFiles",
                {"-l", "0:0.2", "--save-noise", "n.noise", "-o", "in", "in/a.wav", "in/b.wav"},
                "--save-noise goes with one INPUT and its OUTPUT"},
        Refusal{"UnknownField", {"--output-pattern", "{base}.wav", "in/a.wav"}, "no field {base}"},
        Refusal{"UnclosedField", {"--output-pattern", "{stem.wav", "in/a.wav"}, "a { without its }"},
        Refusal{"AbsolutePatternInAFolder",
                {"-o", "in", "--output-pattern", "/tmp/{name}", "in/a.wav"},
                "cannot go with --output-dir"},
        Refusal{"NoJobs", {"-j", "0", "-o", "in", "in/a.wav"}, "--jobs wants a whole number of at least 1, not '0'"},
        Refusal{"JobsNotANumber", {"--jobs=two", "in/a.wav", "out.wav"}, "not 'two'"},
        Refusal{"JobsWithoutValue", {"in/a.wav", "out.wav", "-j"}, "--jobs needs a value"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(Batch, LearnedNoiseIsReportedUnderEachFilesName) {
    TempDir dir;
    const std::vector<fs::path> inputs = three_inputs(dir / "in");
    fs::create_directory(dir / "out");
    // The span from 0 to 0.4 s lies inside the half second each input lasts. The report is
    // expected on standard output although --quiet is given.
    const ToolRun run = run_tool(words({"--quiet", "--learn-noise", "0:0.4", "-o", (dir / "out").string()}, inputs));
    ASSERT_EQ(run.status, 0) << run.err;
    for (const fs::path& input : inputs) {
        const std::size_t heading = run.out.find(input.string() + ":\nNoise from 0 s to 0.4 s");
        ASSERT_NE(heading, std::string::npos) << run.out;
        // The search starts at this file's heading, so lines above it do not count. Channels are
        // numbered from 1, which makes channel 2 the last of a stereo file.
        EXPECT_NE(run.out.find("channel 2: noise level:", heading), std::string::npos) << run.out;
    }
}

// One room's noise, kept from one take, applied to every file of a batch:
// each is what it is alone with that profile.
TEST(Batch, AKeptNoiseProfileIsAppliedToEveryFile) {
    TempDir dir;
    const std::vector<fs::path> inputs = three_inputs(dir / "in");
    fs::create_directory(dir / "out");
    const fs::path profile = dir / "room.noise";
    // Only the profile of this run is used later; its sound goes to first.wav, outside the batch's
    // folder.
    const ToolRun learned = run_tool(
        {"--quiet", "-l", "0:0.4", "--save-noise", profile.string(), inputs[0].string(), (dir / "first.wav").string()});
    ASSERT_EQ(learned.status, 0) << learned.err;
    const ToolRun batch =
        run_tool(words({"--quiet", "--load-noise", profile.string(), "-o", (dir / "out").string()}, inputs));
    ASSERT_EQ(batch.status, 0) << batch.err;
    for (const fs::path& input : inputs) {
        EXPECT_NE(batch.out.find(input.string() + ":\n"), std::string::npos) << batch.out;
        const ToolRun alone =
            run_tool({"--quiet", "--load-noise", profile.string(), input.string(), (dir / "alone.wav").string()});
        ASSERT_EQ(alone.status, 0) << alone.err;
        EXPECT_TRUE(read_text(dir / "out" / input.filename()) == read_text(dir / "alone.wav")) << input;
    }
}

// Linux lists in this file the child processes started by one thread, separated by spaces. The
// main thread's id equals the process id, hence the pid twice. If the process is gone the file
// does not open and the result is empty.
std::vector<int> children_of(int pid) {
    std::vector<int> children;
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (int child = 0; file >> child;) children.push_back(child);
    return children;
}

// A signal to the tool reaches the files under way: when it has stopped,
// so have they, and every file in the folder is a whole one.
TEST(Batch, AStopSignalEndsEveryFileUnderWayAndLeavesNoPart) {
    TempDir dir;
    fs::create_directories(dir / "in");
    fs::create_directory(dir / "out");
    std::vector<fs::path> inputs;
    // Four one-minute files with two jobs: two are under way and two still wait when the signal
    // comes. They must last long enough for the signal to find the jobs at work.
    for (int i = 0; i < 4; ++i) {
        inputs.push_back(dir / "in" / ("long" + std::to_string(i) + ".wav"));
        write_sound(inputs.back(), kFloatWav, kRate, 2, channel_noise(60 * kRate, 2, 50));
    }
    StartedTool tool(words({"-j", "2", "-o", (dir / "out").string()}, inputs));
    std::vector<int> children;
    // Looks every 5 ms and gives up after 6000 tries, about 30 seconds, so a tool that never
    // starts its jobs fails the test instead of hanging it.
    for (int tries = 0; children.size() < 2 && tries < 6000; ++tries) {
        children = children_of(tool.pid());
        if (children.size() < 2) usleep(5000);
    }
    ASSERT_EQ(children.size(), 2u) << "the two jobs never started";
    ASSERT_EQ(kill(tool.pid(), SIGTERM), 0);
    const ToolRun run = tool.wait();
    // The shell's convention for a process ended by a signal: SIGTERM is 15, so the status is 143.
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    // Signal 0 sends nothing and only asks whether the process exists. One that has ended but has
    // not been waited for still counts as existing, so the jobs must have been collected too.
    for (const int child : children) EXPECT_NE(kill(child, 0), 0) << "job " << child << " still runs";
    // No output need be finished when the signal comes, and an empty folder passes. Whatever is
    // there must hold all 2,880,000 frames.
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".murmex-")) << entry.path();
        EXPECT_EQ(read_sound(entry.path()).info.frames, 60 * kRate) << entry.path();
    }
}

// The README's batch examples, run as written from a folder that holds
// what they name.
TEST(Readme, BatchExamplesRunAsWritten) {
    const std::string readme = read_text(MURMEX_README);
    // These must match the README character for character. The first makes its own folder, since
    // --output-dir wants one that exists; the second writes beside its inputs.
    const std::string examples[] = {
        "mkdir -p clean && murmex-denoise -o clean recordings/*.wav",
        "murmex-denoise --output-pattern '{stem}-clean.{ext}' --jobs 4 day1/*.flac",
    };
    TempDir dir;
    fs::create_directories(dir / "recordings");
    fs::create_directories(dir / "day1");
    for (const char* name : {"one", "two", "three"}) {
        write_sound(dir / "recordings" / (std::string(name) + ".wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2,
                    channel_noise(kRate / 4, 2, 60));
        write_sound(dir / "day1" / (std::string(name) + ".flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kRate, 1,
                    white_noise(kRate / 4, 0.05, 61));
    }
    for (const std::string& example : examples) {
        // The four spaces and the line break make the example a whole indented line of the README,
        // not a piece of a longer one.
        EXPECT_NE(readme.find("    " + example + "\n"), std::string::npos) << "README lacks: " << example;
        // The built tool finds the plugin beside itself.
        const ToolRun run =
            run_shell("cd '" + dir.path().string() + "' && PATH=\"$(dirname \"$TOOL\"):$PATH\" && " + example);
        EXPECT_EQ(run.status, 0) << example << "\n" << run.err;
    }
    for (const char* name : {"one", "two", "three"}) {
        EXPECT_EQ(read_sound(dir / "clean" / (std::string(name) + ".wav")).info.channels, 2) << name;
        EXPECT_EQ(read_sound(dir / "day1" / (std::string(name) + "-clean.flac")).info.frames, kRate / 4) << name;
    }
}

}  // namespace
}  // namespace denoise_test
