// Raw audio in and out, its layout given on the command line: every
// encoding, size and byte order libsndfile reads headerless, each checked
// against the same samples in a file with a header; and the layouts that are
// incomplete or contradictory, each refused in one line.
#include "tool_harness.h"

#include <gtest/gtest.h>

namespace denoise_test {
namespace {

// A headerless file carries no rate, so layout() passes this same number as --raw-rate and the
// readers of raw output get it again.
constexpr int kRate = 44100;
constexpr std::size_t kFrames = 20000;

// The options and raw_format must describe one and the same layout, once for the tool and once for
// libsndfile, which writes in.raw and reads out.raw with it.
struct LayoutCase {
    const char* name;
    std::vector<std::string> options;  // the layout, as given
    int raw_format;                    // what they mean to libsndfile
    int channels;
    int reference_container;  // a headed container with the same sample format
};

class RawLayouts : public testing::TestWithParam<LayoutCase> {};

// The tool's raw output, read as the layout given, holds what the tool
// writes for the same samples with a header; which also shows that the
// input was read as given, in that byte order.
TEST_P(RawLayouts, ReadAndWriteAsGiven) {
    const LayoutCase& c = GetParam();
    TempDir dir;
    const std::vector<float> samples = white_noise(kFrames * static_cast<std::size_t>(c.channels), 0.05, 11);
    // Keeps the sample type and drops container and byte order, so that the headed file uses its
    // container's own order: big-endian raw PCM_16 with AU as the reference becomes AU with
    // PCM_16.
    const int subtype = c.raw_format & SF_FORMAT_SUBMASK;
    write_sound(dir / "in.raw", c.raw_format, kRate, c.channels, samples);
    // Both files are made from the same values in the same sample type, so both runs start from
    // equally rounded samples and may be compared exactly.
    write_sound(dir / "in.headed", c.reference_container | subtype, kRate, c.channels, samples);
    // This run gets no layout options; it learns the format from the header, which makes it
    // independent of what is being tested.
    const ToolRun reference = run_tool({(dir / "in.headed").string(), (dir / "ref.headed").string()});
    ASSERT_EQ(reference.status, 0) << reference.err;

    std::vector<std::string> args = c.options;
    args.insert(args.end(), {(dir / "in.raw").string(), (dir / "out.raw").string()});
    const ToolRun run = run_tool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Sound out = read_raw_sound(dir / "out.raw", c.raw_format, kRate, c.channels);
    const Sound expected = read_sound(dir / "ref.headed");
    // Checked apart from the samples because a wrong sample width shows up first as a wrong
    // length: 16-bit mono audio taken as 8-bit has twice the frames.
    EXPECT_EQ(out.info.frames, static_cast<sf_count_t>(kFrames));
    // Exact equality of the floats, with no tolerance: the two outputs may differ in header and
    // byte order but not in any sample.
    EXPECT_EQ(out.samples, expected.samples);

    // Through standard input and output, a pipe on either side.
    std::string script = "cat '" + (dir / "in.raw").string() + "' | \"$TOOL\" --plugin \"$PLUGIN\"";
    // The options go into the script without quotes, which works as long as no layout word holds a
    // space or a character special to the shell.
    for (const std::string& option : c.options) script += " " + option;
    // A cat on either side makes both ends of the tool real pipes, where a redirection would give
    // it files.
    const ToolRun piped = run_shell(script + " - - | cat > '" + (dir / "piped.raw").string() + "'");
    ASSERT_EQ(piped.status, 0) << piped.err;
    // The status above is that of the last cat, so an empty standard error is what shows that the
    // tool had nothing to complain about.
    EXPECT_EQ(piped.err, "");
    // Raw audio has no header in which sizes could be unknown, so pipe and file must agree byte
    // for byte.
    EXPECT_EQ(read_text(dir / "piped.raw"), read_text(dir / "out.raw"));
}

// An empty bits or endian leaves the whole option out, which is how the cases test the defaults:
// layout("1", "mu-law", "") gives six words, ending in "mu-law".
std::vector<std::string> layout(const std::string& channels, const std::string& encoding, const std::string& bits,
                                const std::string& endian = "") {
    std::vector<std::string> words{"--raw-rate", std::to_string(kRate), "--raw-channels",
                                   channels,     "--raw-encoding",      encoding};
    if (!bits.empty()) words.insert(words.end(), {"--raw-bits", bits});
    if (!endian.empty()) words.insert(words.end(), {"--raw-endian", endian});
    return words;
}

// The byte order is spelled out on both sides, since these formats are what the files are written
// and read with; a sample type is added to them with a bitwise or.
constexpr int kLittle = SF_FORMAT_RAW | SF_ENDIAN_LITTLE;
constexpr int kBig = SF_FORMAT_RAW | SF_ENDIAN_BIG;

// The reference is AU for the big-endian layouts, and for signed 8-bit because 8-bit PCM in a WAV
// is unsigned. Where no byte order is given, the expected format is little-endian.
// "signed-integer" and "floating-point" must mean the same as "signed" and "float", and mu-law is
// accepted without its bits.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RawLayouts,
    testing::Values(
        LayoutCase{"Signed8", layout("1", "signed", "8"), kLittle | SF_FORMAT_PCM_S8, 1, SF_FORMAT_AU},
        LayoutCase{"Signed16LittleByDefault", layout("2", "signed", "16"), kLittle | SF_FORMAT_PCM_16, 2,
                   SF_FORMAT_WAV},
        LayoutCase{"Signed16Big", layout("2", "signed-integer", "16", "big"), kBig | SF_FORMAT_PCM_16, 2, SF_FORMAT_AU},
        LayoutCase{"Signed24Little", layout("1", "signed", "24", "little"), kLittle | SF_FORMAT_PCM_24, 1,
                   SF_FORMAT_WAV},
        LayoutCase{"Signed32Big", layout("3", "signed", "32", "big"), kBig | SF_FORMAT_PCM_32, 3, SF_FORMAT_AU},
        LayoutCase{"Unsigned8", layout("2", "unsigned", "8"), kLittle | SF_FORMAT_PCM_U8, 2, SF_FORMAT_WAV},
        LayoutCase{"Float32", layout("2", "float", "32"), kLittle | SF_FORMAT_FLOAT, 2, SF_FORMAT_WAV},
        LayoutCase{"Float64Big", layout("1", "floating-point", "64", "big"), kBig | SF_FORMAT_DOUBLE, 1, SF_FORMAT_AU},
        LayoutCase{"MuLawWithoutBits", layout("1", "mu-law", ""), kLittle | SF_FORMAT_ULAW, 1, SF_FORMAT_WAV},
        LayoutCase{"ALaw", layout("1", "a-law", "8"), kLittle | SF_FORMAT_ALAW, 1, SF_FORMAT_WAV}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// Raw OUTPUT from a headed INPUT: its sample format unless the options say
// otherwise, always in the byte order given, little-endian by default;
// sample for sample what the tool writes into a WAV file.
TEST(RawOutput, TakesTheEncodingAndByteOrderGiven) {
    // Only the input's sample type varies, as its container is WAV throughout; "format" is the
    // full raw layout the output must turn out to have.
    struct Case {
        int input_subtype;
        std::vector<std::string> options;
        int format;  // to read the output as
    };
    // The second and fourth cases give no --format, so the raw options and the name out.raw must
    // be enough to make the output raw. In the fourth, 32-bit floats go out as 64-bit ones, which
    // hold them exactly, so the comparison can still be exact.
    const Case cases[] = {
        {SF_FORMAT_PCM_24, {"--format", "raw"}, kLittle | SF_FORMAT_PCM_24},
        {SF_FORMAT_PCM_24, {"--raw-endian", "big"}, kBig | SF_FORMAT_PCM_24},
        {SF_FORMAT_FLOAT, {"--format", "raw"}, kLittle | SF_FORMAT_FLOAT},
        {SF_FORMAT_FLOAT,
         {"--raw-encoding", "float", "--raw-bits", "64", "--raw-endian", "big"},
         kBig | SF_FORMAT_DOUBLE},
        {SF_FORMAT_PCM_16,
         {"--raw-encoding", "signed", "--raw-bits", "16", "--format", "raw"},
         kLittle | SF_FORMAT_PCM_16},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so that no out.raw or ref.wav of an earlier one can stand in
        // for a file that was not written.
        TempDir dir;
        write_sound(dir / "in.wav", SF_FORMAT_WAV | c.input_subtype, kRate, 2, white_noise(kFrames * 2, 0.05, 5));
        ASSERT_EQ(run_tool({(dir / "in.wav").string(), (dir / "ref.wav").string()}).status, 0);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {(dir / "in.wav").string(), (dir / "out.raw").string()});
        const ToolRun run = run_tool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const Sound out = read_raw_sound(dir / "out.raw", c.format, kRate, 2);
        // The WAV made without any raw option is the reference. A wrong width or byte order would
        // give other samples here, and the last option is printed to tell which case failed.
        EXPECT_EQ(out.samples, read_sound(dir / "ref.wav").samples) << c.options.back();
    }
}

// Each entry of "words" must occur somewhere in the message, so a case pins down the parts that
// matter and leaves the rest of the wording free.
struct RefusalCase {
    const char* name;
    std::vector<std::string> args;  // INPUT and OUTPUT among them; in.raw and in.wav exist
    std::vector<std::string> words;
    int status = 2;  // a wrong command line, unless a file's contents are at fault
};

class RawRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(RawRefusals, SayWhatIsWrongInOneLine) {
    const RefusalCase& c = GetParam();
    TempDir dir;
    const std::vector<float> samples = white_noise(kFrames, 0.05, 3);
    // Both inputs exist and hold sound, so a refusal comes from the command line or from the
    // mismatch between it and the file, not from a missing file.
    write_sound(dir / "in.raw", kLittle | SF_FORMAT_PCM_16, kRate, 1, samples);
    write_sound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, samples);
    RunOptions options;
    // The arguments are bare names such as in.raw, so the tool has to run inside the scene folder.
    options.folder = dir.path();
    // Given to every case, though only those with "-" as INPUT read it.
    options.stdin_file = dir / "in.raw";
    const ToolRun run = run_tool(c.args, options);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(line_count(run.err), 1u) << run.err;
    for (const std::string& words : c.words) EXPECT_NE(run.err.find(words), std::string::npos) << run.err;
    // The list has to match in full, so neither a finished output nor a partly written or
    // temporary file may be left behind.
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.raw", "in.wav"})) << "nothing written";
}

// Several cases hold more than one fault, and the expected words fix which is reported: "44.1k"
// comes without channels, encoding or bits, yet the message must be about the malformed number.
// The status is 2 where the command line alone is wrong, and 1 in the two cases that depend on
// what the input holds: a WAV read as raw, and headerless sound on standard input without a
// layout.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawRefusals,
    testing::Values(
        RefusalCase{
            "RateAlone",
            {"--raw-rate", "44100", "-", "out.wav"},
            {"reading standard input as raw audio needs", "missing --raw-channels, --raw-encoding and --raw-bits"}},
        RefusalCase{
            "NamedRawWithoutLayout", {"in.raw", "out.wav"}, {"reading in.raw as raw audio needs", "--raw-rate"}},
        RefusalCase{"BitsLeftOut",
                    {"--raw-rate", "44100", "--raw-channels", "1", "--raw-encoding", "signed", "-", "out.wav"},
                    {"missing --raw-bits"}},
        RefusalCase{"FloatIn16Bits",
                    {"--raw-rate", "44100", "--raw-channels", "1", "--raw-encoding", "float", "--raw-bits", "16", "-",
                     "out.wav"},
                    {"--raw-encoding float takes --raw-bits 32 or 64, not 16"}},
        RefusalCase{"Unsigned16Bits",
                    {"--raw-rate", "44100", "--raw-channels", "1", "--raw-encoding", "unsigned", "--raw-bits", "16",
                     "-", "out.wav"},
                    {"--raw-encoding unsigned takes --raw-bits 8, not 16"}},
        RefusalCase{"MuLawIn16Bits",
                    {"--raw-rate", "44100", "--raw-channels", "1", "--raw-encoding", "mu-law", "--raw-bits", "16", "-",
                     "out.wav"},
                    {"takes --raw-bits 8, not 16"}},
        RefusalCase{
            "RateNotWhole", {"--raw-rate", "44.1k", "-", "out.wav"}, {"--raw-rate wants a whole number", "44.1k"}},
        RefusalCase{
            "NoChannels", {"--raw-channels", "0", "-", "out.wav"}, {"--raw-channels wants a whole number from 1"}},
        RefusalCase{"UnknownEncoding", {"--raw-encoding", "pcm", "-", "out.wav"}, {"--raw-encoding wants signed"}},
        RefusalCase{
            "UnknownByteOrder", {"--raw-endian", "native", "-", "out.wav"}, {"--raw-endian wants little or big"}},
        RefusalCase{"HeadedFileAsRaw",
                    {"--raw-rate", "44100", "--raw-channels", "1", "--raw-encoding", "signed", "--raw-bits", "16",
                     "in.wav", "out.wav"},
                    {"cannot read in.wav as raw audio: it is a WAV (Microsoft) file"},
                    1},
        RefusalCase{"NeitherSideRaw",
                    {"--raw-encoding", "float", "--raw-bits", "32", "in.wav", "out.wav"},
                    {"neither INPUT nor OUTPUT is raw"}},
        RefusalCase{
            "BitsWithoutEncoding", {"--raw-bits", "24", "in.wav", "out.raw"}, {"--raw-bits needs --raw-encoding"}},
        RefusalCase{"OutputEncodingWithoutBits",
                    {"--raw-encoding", "float", "--format", "raw", "in.wav", "out.pcm"},
                    {"--raw-encoding float needs --raw-bits (32 or 64)"}},
        RefusalCase{"RawOnStandardInputWithoutLayout",
                    {"-", "out.wav"},
                    {"Format not recognised", "--raw-rate, --raw-channels, --raw-encoding and --raw-bits"},
                    1}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// --learn-noise reads the stretch again, as raw audio too.
TEST(RawInput, LearnsTheNoiseOfARawFile) {
    TempDir dir;
    // Three times the usual length: 60000 frames at 44100 Hz last about 1.36 s, where kFrames
    // alone would last 0.45 s and leave too little for the stretch to learn from.
    write_sound(dir / "in.raw", kLittle | SF_FORMAT_FLOAT, kRate, 1, white_noise(kFrames * 3, 0.01, 9));
    std::vector<std::string> args = layout("1", "float", "32");
    args.insert(args.end(), {"--learn-noise", "0:1", (dir / "in.raw").string(), (dir / "out.raw").string()});
    const ToolRun run = run_tool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // The learned level is reported on standard output, which is free for text here because the
    // audio goes into a file.
    EXPECT_NE(run.out.find("channel 1: noise level"), std::string::npos) << run.out;
    // Input and output are both mono 32-bit float without a header, so equal sizes, 240000 bytes
    // each, mean that no frame was lost or added when the stretch was read twice.
    EXPECT_EQ(fs::file_size(dir / "out.raw"), fs::file_size(dir / "in.raw"));
}

}  // namespace
}  // namespace denoise_test
