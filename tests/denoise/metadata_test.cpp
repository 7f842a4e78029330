// What a file says about itself survives the tool: every text field
// libsndfile exposes, the BWF bext chunk (field-recorder timecode included),
// cue points and the instrument chunk; what OUTPUT's format cannot hold is
// named in one warning.
#include "tool_harness.h"

#include <gtest/gtest.h>

#include <cstring>

namespace denoise_test {
namespace {

struct StringField {
    int kind;
    const char* text;
};

constexpr StringField kStrings[] = {
    {SF_STR_TITLE, "Interview, take 3"}, {SF_STR_COPYRIGHT, "(c) The Recordists"}, {SF_STR_SOFTWARE, "FieldRec 2.1"},
    {SF_STR_ARTIST, "A. Speaker"},       {SF_STR_COMMENT, "lav mic, windy"},       {SF_STR_DATE, "2026-12-01"},
    {SF_STR_ALBUM, "Oral history"},      {SF_STR_LICENSE, "CC-BY-4.0"},            {SF_STR_TRACKNUMBER, "3"},
    {SF_STR_GENRE, "Speech"},
};

// Five hours and a bit after midnight at 48 kHz: more than 32 bits of samples.
constexpr std::uint64_t kTimeReference = 48000ull * 3600 * 25 + 12345;

void fill_bext(SF_BROADCAST_INFO& bext) {
    std::strcpy(bext.description, "Scene 12 take 3");
    std::strcpy(bext.originator, "Recorder XY");
    std::strcpy(bext.originator_reference, "REF0001");
    std::memcpy(bext.origination_date, "2026-12-01", 10);
    std::memcpy(bext.origination_time, "10:20:30", 8);
    bext.time_reference_low = static_cast<std::uint32_t>(kTimeReference & 0xffffffffu);
    bext.time_reference_high = static_cast<std::uint32_t>(kTimeReference >> 32);
    bext.version = 1;
}

void write_tagged(const fs::path& path, int format) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = format;
    SoundFile file(sf_open(path.c_str(), SFM_WRITE, &info));
    ASSERT_TRUE(file) << sf_strerror(nullptr);
    for (const StringField& field : kStrings) ASSERT_EQ(sf_set_string(file.get(), field.kind, field.text), 0);
    SF_BROADCAST_INFO bext{};
    fill_bext(bext);
    ASSERT_EQ(sf_command(file.get(), SFC_SET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
    SF_CUES cues{};
    cues.cue_count = 2;
    cues.cue_points[0] = {1, 1000, 0x61746164, 0, 0, 1000, "start"};
    cues.cue_points[1] = {2, 20000, 0x61746164, 0, 0, 20000, "cough"};
    ASSERT_EQ(sf_command(file.get(), SFC_SET_CUE, &cues, sizeof cues), SF_TRUE);
    SF_INSTRUMENT instrument{};
    instrument.basenote = 60;
    instrument.gain = 1;
    instrument.velocity_hi = 127;
    instrument.key_hi = 127;
    ASSERT_EQ(sf_command(file.get(), SFC_SET_INSTRUMENT, &instrument, sizeof instrument), SF_TRUE);
    const std::vector<float> samples = white_noise(30000, 0.05, 61);
    ASSERT_EQ(sf_writef_float(file.get(), samples.data(), 30000), 30000);
}

SoundFile open_read(const fs::path& path) {
    SF_INFO info{};
    return SoundFile(sf_open(path.c_str(), SFM_READ, &info));
}

TEST(Metadata, WavToWavKeepsStringsBextCuesAndInstrument) {
    TempDir dir;
    write_tagged(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    const ToolRun run = run_tool({(dir / "in.wav").string(), (dir / "out.wav").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "nothing is left out";

    const SoundFile out = open_read(dir / "out.wav");
    ASSERT_TRUE(out);
    for (const StringField& field : kStrings) {
        // libsndfile's WAV writer has no field for a license.
        if (field.kind == SF_STR_LICENSE) continue;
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
    EXPECT_EQ(std::string(bext.origination_date, 10), "2026-12-01");
    EXPECT_EQ(std::string(bext.origination_time, 8), "10:20:30");
    EXPECT_EQ((std::uint64_t{bext.time_reference_high} << 32) | bext.time_reference_low, kTimeReference);

    SF_CUES cues{};
    ASSERT_EQ(sf_command(out.get(), SFC_GET_CUE, &cues, sizeof cues), SF_TRUE);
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
    EXPECT_EQ(line_count(run.err), 1u) << run.err;
    EXPECT_TRUE(run.err.starts_with("murmex-denoise: warning: ")) << run.err;
    EXPECT_NE(run.err.find("bext"), std::string::npos) << run.err;

    const SoundFile out = open_read(dir / "out.flac");
    ASSERT_TRUE(out);
    for (const int kind : {SF_STR_TITLE, SF_STR_ARTIST, SF_STR_COMMENT, SF_STR_DATE, SF_STR_ALBUM}) {
        const char* text = sf_get_string(out.get(), kind);
        EXPECT_NE(text, nullptr) << "FLAC holds string kind " << kind;
    }
}

}  // namespace
}  // namespace denoise_test
