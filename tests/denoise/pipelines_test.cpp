// The tool inside pipelines, as people build them with ffmpeg and sox: WAV
// and raw audio in and out through pipes, each result checked against the
// same run into a file, sample for sample; the bytes of the WAV the tool
// writes into a pipe; and the README's pipe examples, run as written.
#include "readme_examples.h"
#include "tool_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace denoise_test {
namespace {

// Both numbers describe every in.wav made here, and kRate also reaches the scripts as $R, so a raw
// stage is told the rate the file really has. 30000 frames at 48000 Hz last 0.625 s.
constexpr int kRate = 48000;
constexpr std::size_t kFrames = 30000;

// Shell words every pipeline script starts with, in the scene folder.
std::string script_prelude(const TempDir& dir, int channels) {
    // Functions and variables end with the shell that defines them, so each run_shell call needs
    // this text again. It ends in "&& ", so a script is simply appended, and a cd that fails stops
    // everything before a file is written elsewhere. A pipe binds tighter than &&, so the
    // definitions run first and each stage of the pipeline inherits them. "$TOOL" and "$PLUGIN"
    // are left for the shell to expand, while the folder stands in single quotes and so must not
    // contain one.
    return "cd '" + dir.path().string() + "' && R=" + std::to_string(kRate) + " C=" + std::to_string(channels) +
           " && denoise() { \"$TOOL\" --plugin \"$PLUGIN\" \"$@\"; }"
           " && ff() { ffmpeg -nostdin -loglevel error -y \"$@\"; } && ";
}

// The samples are interleaved, one value per channel in each frame: two channels take 60000 values
// for 30000 frames.
fs::path noisy_input(const TempDir& dir, int format, int channels) {
    const fs::path input = dir / "in.wav";
    write_sound(input, format, kRate, channels, white_noise(kFrames * static_cast<std::size_t>(channels), 0.05, 29));
    return input;
}

// The first sample at which two sounds differ, or none.
std::optional<std::size_t> first_difference(const Sound& a, const Sound& b, float tolerance) {
    // Only the stretch both sounds have is compared by value, so neither vector is read past its
    // end.
    const std::size_t count = std::min(a.samples.size(), b.samples.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Written as "not within tolerance" so that a NaN on either side counts as a difference; a
        // plain "greater than" would let it pass. With a tolerance of 0 the values must be equal.
        if (!(std::fabs(a.samples[i] - b.samples[i]) <= tolerance)) return i;
    }
    // When one sound is a prefix of the other, the difference is where the shorter one ends: 60000
    // samples against 59998 give 59998.
    if (a.samples.size() != b.samples.size()) return count;
    return std::nullopt;
}

// The checks are EXPECTs, so a wrong rate or channel count is reported together with the first
// differing sample instead of hiding it.
void expect_same_audio(const Sound& out, const Sound& reference, float tolerance) {
    EXPECT_EQ(out.info.frames, reference.info.frames);
    EXPECT_EQ(out.info.samplerate, reference.info.samplerate);
    EXPECT_EQ(out.info.channels, reference.info.channels);
    const auto differs = first_difference(out, reference, tolerance);
    // gtest evaluates the streamed message only when the check fails, and then differs holds a
    // value, so dereferencing it here is fine.
    EXPECT_FALSE(differs) << "first different sample: " << *differs;
}

// The two members with defaults stand last, so a case may leave them out and be compared exactly
// with one plain run into a file. The name becomes part of the gtest name and so must be unique in
// the suite and made of letters, digits and underscores.
struct PipelineCase {
    const char* name;
    int format;  // of in.wav
    int channels;
    const char* script;  // makes out.wav from in.wav
    // The same run into files, making ref.wav.
    const char* reference = "denoise in.wav ref.wav";
    // sox holds samples as 32-bit integers and reads a float to 25 bits.
    float tolerance = 0.0f;
};

class Pipelines : public testing::TestWithParam<PipelineCase> {};

// Two shells run in the same folder: the first makes ref.wav with files only, the second makes
// out.wav through the pipeline, both from one in.wav. Whatever the tool does to the sound is thus
// in both, and a difference can come only from the way the audio travelled.
TEST_P(Pipelines, DeliverWhatTheSameRunIntoAFileHolds) {
    const PipelineCase& c = GetParam();
    if (!have_ffmpeg_and_sox()) GTEST_SKIP() << "no ffmpeg or sox";
    TempDir dir;
    noisy_input(dir, c.format, c.channels);
    const std::string prelude = script_prelude(dir, c.channels);
    const ToolRun reference = run_shell(prelude + c.reference);
    // Without ref.wav there is nothing to compare with, so this stops the test, while a failure of
    // the pipeline below lets the remaining checks add their detail.
    ASSERT_EQ(reference.status, 0) << reference.err;
    const ToolRun run = run_shell(prelude + c.script);
    EXPECT_EQ(run.status, 0) << run.err;
    // A stage that fails midway shows only on standard error: sh has no pipefail.
    EXPECT_EQ(run.err.find("murmex-denoise"), std::string::npos) << run.err;
    expect_same_audio(read_sound(dir / "out.wav"), read_sound(dir / "ref.wav"), c.tolerance);
}

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// "-c:a copy" hands the samples on without converting them. The raw cases that are not 16-bit name
// a codec for out.wav, because ffmpeg would otherwise write 16-bit samples into a WAV. Where the
// tool feeds itself the sound is denoised twice, so the reference makes two runs too, through
// once.wav. In the FIFO case cat must run in the background, since opening a FIFO for writing
// blocks until a reader opens it, and "wait" keeps the shell from ending before cat has finished
// out.wav.
INSTANTIATE_TEST_SUITE_P(
    Cases, Pipelines,
    testing::Values(
        PipelineCase{"WavFromFfmpegToFfmpeg", kWav16, 2,
                     "ff -i in.wav -c:a copy -f wav - | denoise - - | ff -f wav -i - -c:a copy out.wav"},
        PipelineCase{"FloatWavFromFfmpegToFfmpeg", kWavFloat, 2,
                     "ff -i in.wav -c:a copy -f wav - | denoise - - | ff -f wav -i - -c:a copy out.wav"},
        // ffmpeg writes WAVE_FORMAT_EXTENSIBLE, with a channel mask, for three channels.
        PipelineCase{"ThreeChannel24BitWavFromFfmpegToFfmpeg", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 3,
                     "ff -i in.wav -c:a copy -f wav - | denoise - - | ff -f wav -i - -c:a copy out.wav"},
        PipelineCase{"WavFromAFileToFfmpeg", kWav16, 1, "denoise in.wav - | ff -f wav -i - -c:a copy out.wav"},
        PipelineCase{"RawFromFfmpegToFfmpeg", kWav16, 2,
                     "ff -i in.wav -f s16le - | denoise --raw-rate $R --raw-channels $C --raw-encoding signed "
                     "--raw-bits 16 - - | ff -f s16le -ar $R -ac $C -i - out.wav"},
        PipelineCase{"BigEndianFloatRawFromFfmpegToFfmpeg", kWavFloat, 1,
                     "ff -i in.wav -f f32be - | denoise --raw-rate $R --raw-channels $C --raw-encoding float "
                     "--raw-bits 32 --raw-endian big - - | ff -f f32be -ar $R -ac $C -i - -c:a pcm_f32le out.wav"},
        PipelineCase{"UnsignedRawFromFfmpegToFfmpeg", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2,
                     "ff -i in.wav -f u8 - | denoise --raw-rate $R --raw-channels $C --raw-encoding unsigned "
                     "--raw-bits 8 - - | ff -f u8 -ar $R -ac $C -i - -c:a pcm_u8 out.wav"},
        PipelineCase{"RawFromAWavToFfmpeg", kWavFloat, 2,
                     "denoise --format raw in.wav - | ff -f f32le -ar $R -ac $C -i - -c:a pcm_f32le out.wav"},
        PipelineCase{"WavToSox", kWav16, 2, "denoise in.wav - | sox -V1 -t wav - out.wav"},
        PipelineCase{"Wav24ToSox", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, "denoise in.wav - | sox -V1 -t wav - out.wav"},
        PipelineCase{"FloatWavToSox", kWavFloat, 1, "denoise in.wav - | sox -V1 -t wav - out.wav",
                     "denoise in.wav ref.wav", 1e-7f},
        // sox marks a WAV of unknown length with 0x7FFFF000 bytes of data.
        PipelineCase{"WavOfUnknownLengthFromSox", kWav16, 2,
                     "sox in.wav -t raw - | sox -V1 -t raw -r $R -c $C -e signed -b 16 - -t wav - | "
                     "denoise - out.wav"},
        PipelineCase{"WavFromTheToolToItself", kWavFloat, 2, "denoise in.wav - | denoise - out.wav",
                     "denoise in.wav once.wav && denoise once.wav ref.wav"},
        PipelineCase{"RawFromTheToolToItself", kWav16, 2,
                     "denoise --format raw in.wav - | denoise --raw-rate $R --raw-channels $C --raw-encoding signed "
                     "--raw-bits 16 - out.wav",
                     "denoise in.wav once.wav && denoise once.wav ref.wav"},
        PipelineCase{"WavIntoAFifo", kWav16, 2,
                     "mkfifo stream && { cat stream > out.wav & denoise in.wav stream; wait; }"}),
    [](const testing::TestParamInfo<PipelineCase>& info) { return info.param.name; });

// RIFF chunks, walked as the readers walk them.
struct Chunk {
    // All four bytes, padding included, so the format chunk has to be looked up as "fmt " with its
    // space.
    std::string name;
    std::uint32_t size;   // as the header says
    std::size_t payload;  // offset of its bytes
};

// Needs four bytes from "at" on; the index is not checked. Going from the last byte to the first
// puts the last one on top: the bytes 24 08 00 00 (hex) give 0x00000824, which is 2084.
std::uint32_t little_endian_32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    // The cast to unsigned char matters where char is signed: a byte 0xFF would otherwise widen to
    // -1 and set every higher bit.
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// The chunks after "WAVE" up to and with "data" (whose size may be unknown).
std::vector<Chunk> wav_chunks(const std::string& bytes) {
    std::vector<Chunk> chunks;
    // The first chunk starts at 12, after "RIFF", the four-byte size and "WAVE". The condition
    // asks for a whole eight-byte chunk header, so the name and the size are read within the
    // bytes; a payload may still reach past the end.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const Chunk chunk{bytes.substr(at, 4), little_endian_32(bytes, at + 4), at + 8};
        chunks.push_back(chunk);
        // The walk must end here: with a data size of 0xFFFFFFFF there is no next chunk to step
        // to.
        if (chunk.name == "data") break;
        // RIFF pads a chunk of odd size with one byte that the size leaves out: a payload at 20
        // with size 5 puts the next chunk at 26, not 25.
        at = chunk.payload + chunk.size + (chunk.size & 1);
    }
    return chunks;
}

// Gives the first chunk of that name, or null if there is none. The pointer leads into the
// caller's vector, so that vector must outlive it and stay unchanged; a temporary would leave it
// dangling.
const Chunk* find_chunk(const std::vector<Chunk>& chunks, std::string_view name) {
    const auto found = std::ranges::find(chunks, name, &Chunk::name);
    return found == chunks.end() ? nullptr : &*found;
}

struct HeaderCase {
    const char* name;
    int format;
    int channels;
};

class PipedWav : public testing::TestWithParam<HeaderCase> {};

// Into a pipe the sizes are unknown; all else is what the file gets: the
// same format chunk, the same sample bytes, the same text fields.
TEST_P(PipedWav, IsTheFileWithItsSizesUnknown) {
    const HeaderCase& c = GetParam();
    TempDir dir;
    const fs::path input = dir / "in.wav";
    {
        // Written with libsndfile directly because the file needs a title. The inner block ends
        // the handle's life before the shell opens in.wav.
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = c.channels;
        info.format = c.format;
        const SoundFile file(sf_open(input.c_str(), SFM_WRITE, &info));
        ASSERT_TRUE(file) << sf_strerror(nullptr);
        // Set before any samples are written, since libsndfile places such strings ahead of the
        // audio.
        sf_set_string(file.get(), SF_STR_TITLE, "Take 3");
        const std::vector<float> samples = white_noise(kFrames * static_cast<std::size_t>(c.channels), 0.05, 7);
        // sf_writef_float counts frames, not values: with six channels it gets 180000 values and
        // returns 30000.
        ASSERT_EQ(sf_writef_float(file.get(), samples.data(), kFrames), static_cast<sf_count_t>(kFrames));
    }
    // The "| cat" makes the tool's standard output a real pipe; with a plain redirection it would
    // be a file, which the tool can seek in. The second run turns the same input into the file to
    // compare with.
    const ToolRun run =
        run_shell(script_prelude(dir, c.channels) + "denoise in.wav - | cat > piped.wav && denoise in.wav file.wav");
    ASSERT_EQ(run.status, 0) << run.err;
    // The status of the first pipeline is that of cat, so a complaint from the tool there shows
    // only as text on standard error.
    EXPECT_EQ(run.err, "");
    const std::string piped = read_text(dir / "piped.wav");
    const std::string file = read_text(dir / "file.wav");
    // Guards the substr calls below, which throw when they start past the end of the string.
    ASSERT_GE(piped.size(), 12u);
    EXPECT_EQ(piped.substr(0, 4), "RIFF");
    EXPECT_EQ(little_endian_32(piped, 4), 0xFFFFFFFFu) << "RIFF size";
    EXPECT_EQ(piped.substr(8, 4), "WAVE");
    const std::vector<Chunk> piped_chunks = wav_chunks(piped);
    const std::vector<Chunk> file_chunks = wav_chunks(file);
    const Chunk* piped_data = find_chunk(piped_chunks, "data");
    const Chunk* file_data = find_chunk(file_chunks, "data");
    ASSERT_TRUE(piped_data && file_data);
    EXPECT_EQ(piped_data->size, 0xFFFFFFFFu) << "data size";
    // The piped size says nothing, so everything up to the end of the stream is taken, while the
    // file's own size cuts off whatever follows its data chunk. Equality therefore also shows that
    // the pipe got nothing after the last sample.
    EXPECT_EQ(piped.substr(piped_data->payload), file.substr(file_data->payload, file_data->size));
    const Chunk* piped_format = find_chunk(piped_chunks, "fmt ");
    const Chunk* file_format = find_chunk(file_chunks, "fmt ");
    ASSERT_TRUE(piped_format && file_format);
    EXPECT_EQ(piped.substr(piped_format->payload, piped_format->size),
              file.substr(file_format->payload, file_format->size));
    // The chunk is not required, but if it is there its first four bytes are the sample count,
    // which must be marked unknown like the other sizes.
    if (const Chunk* fact = find_chunk(piped_chunks, "fact")) {
        EXPECT_EQ(little_endian_32(piped, fact->payload), 0xFFFFFFFFu) << "a stream's sample count is unknown too";
    }
    EXPECT_FALSE(find_chunk(piped_chunks, "PEAK")) << "the peaks are known only at the end";
    SF_INFO info{};
    // Beyond comparing bytes, this shows that libsndfile itself opens a WAV with such sizes and
    // finds the text in it.
    const SoundFile back(sf_open((dir / "piped.wav").c_str(), SFM_READ, &info));
    ASSERT_TRUE(back) << sf_strerror(nullptr);
    // sf_get_string returns null when there is no title; the check then fails against an empty
    // string.
    const char* title = sf_get_string(back.get(), SF_STR_TITLE);
    EXPECT_STREQ(title ? title : "", "Take 3");
}

// The set spans integer, floating-point and mu-law samples, because the format chunk differs
// between them. SF_FORMAT_WAVEX asks libsndfile for the extensible header, here with six channels.
INSTANTIATE_TEST_SUITE_P(Formats, PipedWav,
                         testing::Values(HeaderCase{"Pcm16", kWav16, 2},
                                         HeaderCase{"Pcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1},
                                         HeaderCase{"Unsigned8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1},
                                         HeaderCase{"Float", kWavFloat, 2},
                                         HeaderCase{"Double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1},
                                         HeaderCase{"MuLaw", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1},
                                         HeaderCase{"ExtensibleSixChannels", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 6}),
                         [](const testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

// The parameterized tests run as suite "Formats/PipedWav" and the plain ones as "PipedWav", so
// gtest does not see two fixtures in one suite. Here the second run both reads and writes a pipe,
// and must take a header of unknown sizes with no samples after it as zero frames.
TEST(PipedWav, OfNoAudioIsAHeaderThatReadsAsEmpty) {
    TempDir dir;
    write_sound(dir / "in.wav", kWav16, kRate, 1, {});
    const ToolRun run = run_shell(script_prelude(dir, 1) + "denoise in.wav - | denoise - - | cat > out.wav");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_sound(dir / "out.wav").info.frames, 0);
}

// A seekable standard output (a file) still gets a WAV with its sizes.
TEST(PipedWav, StandardOutputRedirectedToAFileGetsTheSizes) {
    TempDir dir;
    noisy_input(dir, kWav16, 1);
    const ToolRun run = run_shell(script_prelude(dir, 1) + "denoise in.wav - > out.wav");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string bytes = read_text(dir / "out.wav");
    // A RIFF size leaves out the eight bytes of "RIFF" and the size field itself: a file of 60044
    // bytes says 60036.
    EXPECT_EQ(little_endian_32(bytes, 4), bytes.size() - 8);
}

TEST(ReadmePipeExamples, RunAsWritten) {
    if (!have_ffmpeg_and_sox()) GTEST_SKIP() << "no ffmpeg or sox";
    std::string examples;
    // The line breaks are put back so that the shell sees separate commands, as a reader would
    // paste them.
    for (const std::string& line : readme_block_after("<!-- pipe and raw examples -->")) examples += line + "\n";
    // If the marker or the block were missing, an empty script would succeed, so the tool's name
    // must occur in it.
    ASSERT_NE(examples.find("murmex-denoise"), std::string::npos) << "no examples found in " << MURMEX_README;
    TempDir dir;
    fs::create_directory(dir / "bin");
    // The README calls the tool by its installed name; the link provides that name, and its folder
    // goes first in PATH while ffmpeg and sox are still found behind it.
    fs::create_symlink(tool_for_shell(), dir / "bin" / "murmex-denoise");
    const std::string prelude = "cd '" + dir.path().string() + "' && PATH='" + (dir / "bin").string() + "':$PATH && ";
    const ToolRun made = run_shell(prelude +
                                   "ffmpeg -nostdin -loglevel error -f lavfi -i anoisesrc=d=2:c=pink:r=48000:a=0.05 "
                                   "-ac 2 -c:a aac talk.mp4");
    ASSERT_EQ(made.status, 0) << made.err;
    write_sound(dir / "take.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kRate, 1, white_noise(kFrames, 0.05, 3));
    // AAC works in blocks and may change the length, so the expected count comes from decoding
    // talk.mp4, not from its two seconds. A frame is two channels of two bytes: 384000 bytes would
    // be 96000 frames.
    const ToolRun decoded = run_shell(prelude + "ffmpeg -nostdin -loglevel error -i talk.mp4 -f s16le -");
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    const auto talk_frames = static_cast<sf_count_t>(decoded.out.size() / 4);

    // With "set -e" the first failing command ends the script; otherwise only the status of the
    // last example would count. A failure early in a pipeline still escapes it, hence the look at
    // standard error below.
    const ToolRun run = run_shell(prelude + "set -e\n" + examples);
    ASSERT_EQ(run.status, 0) << examples << run.err;
    EXPECT_EQ(run.err.find("murmex-denoise"), std::string::npos) << run.err;
    for (const char* name : {"talk-clean.flac", "talk-clean.wav"}) {
        const Sound out = read_sound(dir / name);
        EXPECT_EQ(out.info.frames, talk_frames) << name;
        EXPECT_EQ(out.info.channels, 2) << name;
    }
    const Sound take = read_sound(dir / "take-clean.wav");
    EXPECT_EQ(take.info.frames, static_cast<sf_count_t>(kFrames));
    EXPECT_EQ(read_sound(dir / "take-16k.wav").info.samplerate, 16000);
}

}  // namespace
}  // namespace denoise_test
