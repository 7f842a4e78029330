// What a file says about itself survives the tool: every text field
// libsndfile exposes, the BWF bext chunk (field-recorder timecode included),
// cue points and the instrument chunk; what OUTPUT's format cannot hold is
// named in one warning.
#include "tool_harness.h"

#include <gtest/gtest.h>

#include <cstring>

namespace denoise_test {
namespace {

// `kind` is one of libsndfile's SF_STR_ constants, used both to set the text and to read it back.
struct StringField {
    int kind;
    const char* text;
};

// Written by write_tagged and compared after the WAV round trip, so an entry added here is tested
// in both places.
constexpr StringField kStrings[] = {
    {SF_STR_TITLE, "Interview, take 3"}, {SF_STR_COPYRIGHT, "(c) The Recordists"},
    {SF_STR_SOFTWARE, "FieldRec 2.1"},   {SF_STR_ARTIST, "A. Speaker"},
    {SF_STR_COMMENT, "lav mic, windy"},  {SF_STR_DATE, "2026-12-01"},
    {SF_STR_ALBUM, "Oral history"},      {SF_STR_LICENSE, "CC-BY-4.0"},
    {SF_STR_TRACKNUMBER, "3"},           {SF_STR_GENRE, "Speech"},
};

// Five hours and a bit after midnight at 48 kHz: more than 32 bits of samples.
constexpr std::uint64_t kTimeReference = 48000ull * 3600 * 25 + 12345;

// Expects a zeroed struct: the fields not set here are written as they are.
void fill_bext(SF_BROADCAST_INFO& bext) {
    std::strcpy(bext.description, "Scene 12 take 3");
    std::strcpy(bext.originator, "Recorder XY");
    std::strcpy(bext.originator_reference, "REF0001");
    // Date and time fill their fields to the last byte, 10 and 8, with no room for a terminator.
    // strcpy would write its zero byte past the end of the field.
    std::memcpy(bext.origination_date, "2026-12-01", 10);
    std::memcpy(bext.origination_time, "10:20:30", 8);
    // The chunk stores the 64-bit count as two 32-bit halves. Here 4,320,012,345 is split into a
    // high half of 1 and a low half of 25,045,049, so a tool that drops the high half is caught.
    bext.time_reference_low = static_cast<std::uint32_t>(kTimeReference & 0xffffffffu);
    bext.time_reference_high = static_cast<std::uint32_t>(kTimeReference >> 32);
    bext.version = 1;
}

// Writes a second or less of mono noise with every kind of metadata these tests follow. It returns
// void because the ASSERT macros leave a function with a plain return. The metadata is set before
// the samples, since libsndfile takes the broadcast chunk only before audio data is written.
void write_tagged(const fs::path& path, int format) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = format;
    SoundFile file(sf_open(path.c_str(), SFM_WRITE, &info));
    // After a failed open there is no handle to ask, so the reason comes from
    // sf_strerror(nullptr).
    ASSERT_TRUE(file) << sf_strerror(nullptr);
    // sf_set_string reports success as 0, while the sf_command calls below report it as SF_TRUE.
    for (const StringField& field : kStrings) ASSERT_EQ(sf_set_string(file.get(), field.kind, field.text), 0);
    SF_BROADCAST_INFO bext{};
    fill_bext(bext);
    ASSERT_EQ(sf_command(file.get(), SFC_SET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
    // Both cues lie within the 30000 frames written below, and each has the same number as
    // position and sample offset, so either can be checked after the round trip.
    SF_CUES cues{};
    cues.cue_count = 2;
    cues.cue_points[0] = {1, 1000, 0x61746164, 0, 0, 1000, "start"};
    cues.cue_points[1] = {2, 20000, 0x61746164, 0, 0, 20000, "cough"};
    ASSERT_EQ(sf_command(file.get(), SFC_SET_CUE, &cues, sizeof cues), SF_TRUE);
    // Zeroing leaves the lower key and velocity limits at 0 and the loop count at none, so the
    // instrument covers the full range 0 to 127.
    SF_INSTRUMENT instrument{};
    instrument.basenote = 60;
    instrument.gain = 1;
    instrument.velocity_hi = 127;
    instrument.key_hi = 127;
    ASSERT_EQ(sf_command(file.get(), SFC_SET_INSTRUMENT, &instrument, sizeof instrument), SF_TRUE);
    const std::vector<float> samples = white_noise(30000, 0.05, 61);
    ASSERT_EQ(sf_writef_float(file.get(), samples.data(), 30000), 30000);
}

// The info struct must be zeroed, as sf_open expects a format of 0 when it is to detect the format
// itself. A file that cannot be opened gives an empty handle, which callers have to test before
// use.
SoundFile open_read(const fs::path& path) {
    SF_INFO info{};
    return SoundFile(sf_open(path.c_str(), SFM_READ, &info));
}

TEST(Metadata, WavToWavKeepsStringsBextCuesAndInstrument) {
    TempDir dir;
    write_tagged(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    const ToolRun run = run_tool({(dir / "in.wav").string(), (dir / "out.wav").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // The license causes no warning because it never got into in.wav: the writer that made the
    // input has no place for it, so the tool cannot see that it is missing.
    EXPECT_EQ(run.err, "") << "nothing is left out";

    const SoundFile out = open_read(dir / "out.wav");
    ASSERT_TRUE(out);
    for (const StringField& field : kStrings) {
        // libsndfile's WAV writer has no field for a license.
        if (field.kind == SF_STR_LICENSE) continue;
        // A missing field comes back as a null pointer, from which no std::string may be built;
        // "(none)" stands in, fails the comparison and shows up in the message.
        const char* text = sf_get_string(out.get(), field.kind);
        // It names itself after the software that made the file.
        EXPECT_TRUE(std::string(text ? text : "(none)").starts_with(field.text))
            << "string kind " << field.kind << ": " << (text ? text : "(none)");
    }
    SF_BROADCAST_INFO bext{};
    ASSERT_EQ(sf_command(out.get(), SFC_GET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
    EXPECT_STREQ(bext.description, "Scene 12 take 3");
    EXPECT_STREQ(bext.originator, "Recorder XY");
    EXPECT_STREQ(bext.originator_reference, "REF0001");
    // With no terminator in the field, the length has to be given; a C string comparison would run
    // on into the time.
    EXPECT_EQ(std::string(bext.origination_date, 10), "2026-12-01");
    EXPECT_EQ(std::string(bext.origination_time, 8), "10:20:30");
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. 1 shifted by 32 plus 25,045,049 gives back the reference written.
    EXPECT_EQ((std::uint64_t{bext.time_reference_high} << 32) | bext.time_reference_low, kTimeReference);

    SF_CUES cues{};
    ASSERT_EQ(sf_command(out.get(), SFC_GET_CUE, &cues, sizeof cues), SF_TRUE);
    // Fatal on a mismatch, since the lines below read the first two entries.
    ASSERT_EQ(cues.cue_count, 2u);
    // Positions only: libsndfile keeps no cue labels in WAV.
    EXPECT_EQ(cues.cue_points[0].sample_offset, 1000u);
    EXPECT_EQ(cues.cue_points[1].sample_offset, 20000u);
    EXPECT_EQ(cues.cue_points[1].position, 20000);

    SF_INSTRUMENT instrument{};
    ASSERT_EQ(sf_command(out.get(), SFC_GET_INSTRUMENT, &instrument, sizeof instrument), SF_TRUE);
    EXPECT_EQ(instrument.basenote, 60);
}

TEST(Metadata, WhatTheOutputFormatCannotHoldIsNamedInOneWarning) {
    TempDir dir;
    write_tagged(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const ToolRun run = run_tool({(dir / "in.wav").string(), (dir / "out.flac").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // However many things FLAC output leaves out, they share a single line. Only "bext" is pinned
    // by name, so the line may list others as well.
    EXPECT_EQ(line_count(run.err), 1u) << run.err;
    EXPECT_TRUE(run.err.starts_with("murmex-denoise: warning: ")) << run.err;
    EXPECT_NE(run.err.find("bext"), std::string::npos) << run.err;

    const SoundFile out = open_read(dir / "out.flac");
    ASSERT_TRUE(out);
    // Only the presence of these fields is checked here; their text is compared in the WAV test.
    for (const int kind : {SF_STR_TITLE, SF_STR_ARTIST, SF_STR_COMMENT, SF_STR_DATE, SF_STR_ALBUM}) {
        const char* text = sf_get_string(out.get(), kind);
        EXPECT_NE(text, nullptr) << "FLAC holds string kind " << kind;
    }
}

// Files as ffmpeg and taggers leave them: ffmpeg writes a comment as
// DESCRIPTION in FLAC and Ogg and as TXXX "comment" in MP3, ReplayGain as
// REPLAYGAIN_* tags, and its own name as the software; MP3 taggers write
// comments as ID3 COMM frames. libsndfile exposes none of these but the
// software.
enum class Source { Ffmpeg, Id3Comment };

// `source` decides how the input is made, `input` and `output` name files in the temporary folder.
// An empty `left_out` is a strict expectation: the tool must then print nothing at all on stderr.
struct TagCase {
    const char* name;
    Source source;
    const char* input;  // its extension chooses ffmpeg's format
    const char* output;
    bool comment_kept;
    std::vector<std::string> left_out;  // named in the one warning; none: no warning
};

// Both ways of making an input write this text, and the output's comment is compared with it.
constexpr const char* kComment = "recorded in the hall";

// An ID3v2.3 tag holding one COMM frame (Latin-1, no description).
std::string id3_comment_tag(const std::string& text) {
    // The payload is the encoding byte 0, the language "eng", an empty description ended by a zero
    // byte, then the text. The length 5 is explicit because the literal starts with a zero byte.
    std::string payload = std::string("\0eng\0", 5) + text;
    // Frame sizes in ID3v2.3 are plain big-endian numbers; each cast keeps the low 8 bits.
    auto big32 = [](std::size_t n) {
        return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                           static_cast<char>(n)};
    };
    // The two zero bytes are the frame's flags, and its size counts the payload only. For the 20
    // characters of kComment the payload is 25 bytes and the whole frame 35.
    const std::string frame = "COMM" + big32(payload.size()) + std::string(2, '\0') + payload;
    const std::size_t n = frame.size();
    // Unlike the frame size, the tag size holds 7 bits in each byte, leaving the top bit clear,
    // and does not count the 10-byte tag header. The 35 bytes here give 0, 0, 0, 35; a size of 200
    // would give 0, 0, 1, 72.
    const std::string size{static_cast<char>(n >> 21 & 0x7f), static_cast<char>(n >> 14 & 0x7f),
                           static_cast<char>(n >> 7 & 0x7f), static_cast<char>(n & 0x7f)};
    return std::string("ID3\x03\x00\x00", 6) + size + frame;
}

class UnexposedTags : public testing::TestWithParam<TagCase> {};

// Makes a tagged input with ffmpeg or by hand, runs the tool, then checks both sides: what the
// warning names, and whether the comment can be read from the output.
TEST_P(UnexposedTags, CommentIsCarriedAndOnlyWhatIsLeftOutIsNamed) {
    const TagCase& c = GetParam();
    TempDir dir;
    const fs::path input = dir / c.input;
    if (c.source == Source::Ffmpeg) {
        write_sound(dir / "plain.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, white_noise(30000, 0.05, 62));
        // The three kinds of tag are told apart by the result: the comment is to be carried where
        // the output can hold it, the title is an ordinary field, and ReplayGain is to be named as
        // left out.
        const auto made =
            run_ffmpeg({"-i", (dir / "plain.wav").string(), "-metadata", std::string("comment=") + kComment,
                        "-metadata", "title=Hall", "-metadata", "REPLAYGAIN_TRACK_GAIN=-3.20 dB", "-metadata",
                        "REPLAYGAIN_TRACK_PEAK=0.5", input.string()});
        if (!made) GTEST_SKIP() << "no ffmpeg";
        ASSERT_EQ(made->status, 0) << made->err;
    } else {
        write_sound(dir / "plain.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 48000, 1,
                    white_noise(30000, 0.05, 63));
        // An ID3v2 tag stands at the very start of an MP3 file, so putting it before the encoded
        // bytes is enough.
        write_text(input, id3_comment_tag(kComment) + read_text(dir / "plain.mp3"));
    }
    const ToolRun run = run_tool({input.string(), (dir / c.output).string()});
    ASSERT_EQ(run.status, 0) << run.err;
    if (c.left_out.empty()) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_EQ(line_count(run.err), 1u) << run.err;
    }
    for (const std::string& field : c.left_out) EXPECT_NE(run.err.find(field), std::string::npos) << run.err;
    // ffmpeg signs its files with its own name. Losing that must not be reported, which matters
    // most for the AU output, where the title and comment are dropped and named.
    EXPECT_EQ(run.err.find("software"), std::string::npos) << "nobody set it: " << run.err;
    EXPECT_EQ(run.err.find("ENCODER"), std::string::npos) << "nobody set it: " << run.err;

    const SoundFile out = open_read(dir / c.output);
    ASSERT_TRUE(out);
    // Null when the output has no comment. EXPECT_STREQ accepts null and reports it as a mismatch,
    // so a lost comment fails without a crash.
    const char* comment = sf_get_string(out.get(), SF_STR_COMMENT);
    if (c.comment_kept) {
        EXPECT_STREQ(comment, kComment);
    } else {
        EXPECT_EQ(comment, nullptr);
    }
}

// ReplayGain is expected in the warning even when input and output are the same format, as in FLAC
// to FLAC and MP3 to MP3. AU is the case where the comment is lost as well, so the title and
// comment must join the warning.
INSTANTIATE_TEST_SUITE_P(
    Containers, UnexposedTags,
    testing::Values(TagCase{"FfmpegFlacToWav", Source::Ffmpeg, "in.flac", "out.wav", true, {"the ReplayGain tags"}},
                    TagCase{"FfmpegFlacToFlac", Source::Ffmpeg, "in.flac", "out.flac", true, {"the ReplayGain tags"}},
                    TagCase{"FfmpegOggToFlac", Source::Ffmpeg, "in.ogg", "out.flac", true, {"the ReplayGain tags"}},
                    TagCase{"FfmpegOpusToWav", Source::Ffmpeg, "in.opus", "out.wav", true, {"the ReplayGain tags"}},
                    TagCase{"FfmpegMp3ToWav", Source::Ffmpeg, "in.mp3", "out.wav", true, {"the ReplayGain tags"}},
                    TagCase{"FfmpegMp3ToMp3", Source::Ffmpeg, "in.mp3", "out.mp3", true, {"the ReplayGain tags"}},
                    // ffmpeg's WAV has the comment in its INFO list and no ReplayGain.
                    TagCase{"FfmpegWavToMp3", Source::Ffmpeg, "in.wav", "out.mp3", true, {}},
                    TagCase{"FfmpegFlacToAu",
                            Source::Ffmpeg,
                            "in.flac",
                            "out.au",
                            false,
                            {"the title", "the comment", "the ReplayGain tags"}},
                    TagCase{"Id3CommentToFlac", Source::Id3Comment, "in.mp3", "out.flac", true, {}},
                    TagCase{"Id3CommentToWav", Source::Id3Comment, "in.mp3", "out.wav", true, {}}),
    [](const testing::TestParamInfo<TagCase>& info) { return info.param.name; });

}  // namespace
}  // namespace denoise_test

namespace denoise_test {
namespace {

// FLAC holds ReplayGain tags well; it is libsndfile that writes none, and the
// warning says so rather than blaming the format.
TEST(LeftOutTags, ReplayGainIsBlamedOnTheLibraryNotOnFlac) {
    // FLAC to FLAC, so the container cannot be the reason for the loss.
    TempDir dir;
    write_sound(dir / "plain.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, white_noise(30000, 0.05, 64));
    const auto made = run_ffmpeg({"-i", (dir / "plain.wav").string(), "-metadata", "REPLAYGAIN_TRACK_GAIN=-3.20 dB",
                                  (dir / "in.flac").string()});
    if (!made) GTEST_SKIP() << "no ffmpeg";
    ASSERT_EQ(made->status, 0) << made->err;
    const ToolRun run = run_tool({(dir / "in.flac").string(), (dir / "out.flac").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(
        run.err.find("libsndfile cannot write the ReplayGain tags of " + (dir / "in.flac").string() + " into FLAC"),
        std::string::npos)
        << run.err;
    // The right phrase alone is not enough: no other part of the message may put the blame on the
    // format.
    EXPECT_EQ(run.err.find("FLAC cannot"), std::string::npos) << run.err;
}

// Tags behind a cover picture larger than any fixed amount read from the
// start of the file are still found: the picture is skipped, not read.
enum class Cover {
    FlacPicture,        // as ffmpeg attaches a cover to FLAC: a PICTURE block before the comments
    Id3Picture,         // an ID3 tag whose APIC frame comes before its TXXX frames
    OggCommentPicture,  // Ogg keeps pictures in its comment header, before the other tags
};

// `input` has to fit `cover`, because its extension also chooses the container ffmpeg writes.
struct CoverCase {
    const char* name;
    Cover cover;
    const char* input;
};

// Big-endian, as ID3v2.3 frame sizes are: 5,242,893 becomes the bytes 00 50 00 0D.
std::string big32_bytes(std::size_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// An ID3v2.3 tag of a cover picture of `picture_bytes` and two TXXX frames.
std::string id3_picture_then_tags(std::size_t picture_bytes) {
    auto frame = [](const std::string& id, const std::string& payload) {
        return id + big32_bytes(payload.size()) + std::string(2, '\0') + payload;
    };
    // The picture comes first, so a reader has to get past all of its bytes to reach either TXXX
    // frame. The lengths are explicit because the payloads contain zero bytes: for the picture 1
    // for the encoding, 9 for the type and its terminator, 1 for the kind of picture and 1 for the
    // empty description, 13 in all.
    const std::string frames =
        frame("APIC", std::string("\0image/png\0\x03\0", 13) + std::string(picture_bytes, '\x89')) +
        frame("TXXX", std::string("\0REPLAYGAIN_TRACK_GAIN\0-3.20 dB", 31)) +
        frame("TXXX", std::string("\0STUDIO\0Hall B", 15));
    const std::size_t n = frames.size();
    // Seven bits to a byte again, enough for tags below 256 MiB. With a picture of 5,242,880 bytes
    // the frames take 5,242,969, stored as 2, 64, 0, 89.
    const std::string size{static_cast<char>(n >> 21 & 0x7f), static_cast<char>(n >> 14 & 0x7f),
                           static_cast<char>(n >> 7 & 0x7f), static_cast<char>(n & 0x7f)};
    return std::string("ID3\x03\x00\x00", 6) + size + frames;
}

class TagsBehindACover : public testing::TestWithParam<CoverCase> {};

// Builds an input whose ReplayGain and STUDIO tags lie behind several megabytes of picture, then
// expects both to be named in the one warning. The ID3 variant is put together by hand and needs
// no ffmpeg; the other two are skipped without it.
TEST_P(TagsBehindACover, AreFoundAndNamed) {
    const CoverCase& c = GetParam();
    TempDir dir;
    const fs::path input = dir / c.input;
    constexpr std::size_t kPictureBytes = 5 << 20;
    if (c.cover == Cover::Id3Picture) {
        write_sound(dir / "plain.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 48000, 1,
                    white_noise(30000, 0.05, 66));
        write_text(input, id3_picture_then_tags(kPictureBytes) + read_text(dir / "plain.mp3"));
    } else {
        write_sound(dir / "plain.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, white_noise(30000, 0.05, 65));
        std::vector<std::string> args{"-i", (dir / "plain.wav").string()};
        if (c.cover == Cover::FlacPicture) {
            // Noise does not compress: a PNG of about 5.8 MB.
            const auto cover = run_ffmpeg({"-f", "lavfi", "-i", "color=gray:s=1400x1400,noise=alls=100:allf=u",
                                           "-frames:v", "1", (dir / "cover.png").string()});
            if (!cover) GTEST_SKIP() << "no ffmpeg";
            ASSERT_EQ(cover->status, 0) << cover->err;
            // The sound is input 0 and the cover input 1, and both must be mapped to reach the
            // output. Copying the video stream keeps the PNG at its full size, and the disposition
            // marks it as a cover.
            args.insert(args.end(), {"-i", (dir / "cover.png").string(), "-map", "0", "-map", "1", "-c:v", "copy",
                                     "-disposition:v", "attached_pic"});
        } else {
            // The picture value goes through a metadata file because Linux does not take a single
            // argument of 5 MiB. -map_metadata 1 then takes the tags from that file, the second
            // input.
            write_text(dir / "tags.txt",
                       ";FFMETADATA1\nMETADATA_BLOCK_PICTURE=" + std::string(kPictureBytes, 'A') + "\n");
            args.insert(args.end(), {"-i", (dir / "tags.txt").string(), "-map_metadata", "1"});
        }
        // ffmpeg applies options to the file that follows them, so the tags must come before the
        // output name.
        args.insert(args.end(),
                    {"-metadata", "REPLAYGAIN_TRACK_GAIN=-3.20 dB", "-metadata", "STUDIO=Hall B", input.string()});
        const auto made = run_ffmpeg(args);
        if (!made) GTEST_SKIP() << "no ffmpeg";
        ASSERT_EQ(made->status, 0) << made->err;
    }
    // Guards the setup: if the cover had been dropped or shrunk on the way, the checks below could
    // pass without any large picture to skip.
    ASSERT_GT(fs::file_size(input), kPictureBytes);

    const ToolRun run = run_tool({input.string(), (dir / "out.wav").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(line_count(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("the ReplayGain tags"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the STUDIO tag"), std::string::npos) << run.err;
    // All 30000 frames written to the plain file must come through, with the picture not taken for
    // sound.
    EXPECT_EQ(read_sound(dir / "out.wav").info.frames, 30000);
}

INSTANTIATE_TEST_SUITE_P(Containers, TagsBehindACover,
                         testing::Values(CoverCase{"FlacPicture", Cover::FlacPicture, "in.flac"},
                                         CoverCase{"Id3Picture", Cover::Id3Picture, "in.mp3"},
                                         CoverCase{"OggCommentPicture", Cover::OggCommentPicture, "in.ogg"}),
                         [](const testing::TestParamInfo<CoverCase>& info) { return info.param.name; });

}  // namespace
}  // namespace denoise_test
