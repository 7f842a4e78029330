// Whether OUTPUT's container can count the audio, decided on frame counts
// alone, so that no test needs gigabytes: and one real file beyond 4 GiB in
// the format chosen for it, read back.
#include "output_length.h"
#include "tool_harness.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cstdint>

namespace murmex_denoise {
namespace {

using enum LengthChoice::Outcome;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr int kRate = 48000;
constexpr std::uint64_t kHour = 3600 * kRate;

struct LengthCase {
    const char* name;
    int format;
    int channels;
    std::uint64_t frames;
    LengthChoice::Outcome outcome;
    int chosen;  // the format to write, when not refused
};

class FormatForLength : public testing::TestWithParam<LengthCase> {};

TEST_P(FormatForLength, KeepsPromotesToRf64OrRefuses) {
    const LengthCase& c = GetParam();
    const LengthChoice choice = format_for_length(c.format, c.channels, kRate, c.frames);
    EXPECT_EQ(choice.outcome, c.outcome);
    if (c.outcome != Refused) {
        EXPECT_EQ(choice.format, c.chosen) << std::hex << choice.format;
    }
}

constexpr int kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kAiff16 = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
// The most 16-bit mono frames a WAV header counts here, 4 GiB less 1 MiB
// for the other chunks.
constexpr std::uint64_t kWav16Frames = (4 * kGiB - (1 << 20)) / 2;

INSTANTIATE_TEST_SUITE_P(
    Lengths, FormatForLength,
    testing::Values(LengthCase{"ShortWav", kWav16, 2, kHour, Fits, kWav16},
                    LengthCase{"WavAtItsLimit", kWav16, 1, kWav16Frames, Fits, kWav16},
                    LengthCase{"WavOneFrameBeyond", kWav16, 1, kWav16Frames + 1, Rf64,
                               SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
                    // Seven hours of mono float: 4.8 GB, of which a wrapped header shows 47 minutes.
                    LengthCase{"SevenHourFloatWav", kWavFloat, 1, 7 * kHour, Rf64, SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
                    LengthCase{"WavexBeyond", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 6, 2 * kHour, Rf64,
                               SF_FORMAT_RF64 | SF_FORMAT_PCM_24},
                    LengthCase{"AiffFiveHours", kAiff16, 1, 5 * kHour, Fits, kAiff16},
                    LengthCase{"AiffBeyondItsSignedSizes", kAiff16, 1, 7 * kHour, Refused, 0},
                    LengthCase{"AuBeyond", SF_FORMAT_AU | SF_FORMAT_FLOAT, 1, 7 * kHour, Refused, 0},
                    LengthCase{"Rf64HoldsAnything", SF_FORMAT_RF64 | SF_FORMAT_FLOAT, 8, 1000 * kHour, Fits,
                               SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
                    LengthCase{"W64HoldsAnything", SF_FORMAT_W64 | SF_FORMAT_DOUBLE, 8, 1000 * kHour, Fits,
                               SF_FORMAT_W64 | SF_FORMAT_DOUBLE},
                    LengthCase{"CafHoldsAnything", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 8, 1000 * kHour, Fits,
                               SF_FORMAT_CAF | SF_FORMAT_FLOAT},
                    LengthCase{"FlacCountsNoBytes", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 100 * kHour, Fits,
                               SF_FORMAT_FLAC | SF_FORMAT_PCM_24}),
    [](const testing::TestParamInfo<LengthCase>& info) { return info.param.name; });

TEST(HoldsWhileWriting, CountsBytesPerFrameOfEachSampleFormat) {
    const std::uint64_t limit = 4 * kGiB - (1 << 20);
    EXPECT_TRUE(holds(kWavFloat, 2, limit / 8));
    EXPECT_FALSE(holds(kWavFloat, 2, limit / 8 + 1));
    EXPECT_TRUE(holds(SF_FORMAT_WAV | SF_FORMAT_PCM_24, 3, limit / 9));
    EXPECT_FALSE(holds(SF_FORMAT_WAV | SF_FORMAT_PCM_24, 3, limit / 9 + 1));
    EXPECT_FALSE(holds(SF_FORMAT_AU | SF_FORMAT_ULAW, 1, limit + 1));
    // A codec's size is known only once written; reading back judges it.
    EXPECT_TRUE(holds(SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 100 * limit));
}

// The format chosen for a float WAV just beyond 4 GiB, written for real and
// read back: it counts every frame.
TEST(LongFile, TheFormatChosenBeyondFourGibibytesHoldsIt) {
    const std::uint64_t frames = (4 * kGiB - (1 << 20)) / 4 + (1 << 20);
    const LengthChoice choice = format_for_length(kWavFloat, 1, kRate, frames);
    ASSERT_EQ(choice.outcome, Rf64);
    denoise_test::TempDir dir;
    struct statvfs space {};
    if (statvfs(dir.path().c_str(), &space) != 0 || space.f_bavail * space.f_frsize < 3 * 4 * frames) {
        GTEST_SKIP() << "needs three times 4.3 GB free beside " << dir.path();
    }
    const denoise_test::fs::path path = dir / "long.wav";
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = choice.format;
    {
        denoise_test::SoundFile file(sf_open(path.c_str(), SFM_WRITE, &info));
        ASSERT_TRUE(file) << sf_strerror(nullptr);
        const std::vector<float> block(1 << 20, 0.25f);
        for (std::uint64_t at = 0; at < frames; at += block.size()) {
            const auto count = static_cast<sf_count_t>(std::min<std::uint64_t>(block.size(), frames - at));
            ASSERT_EQ(sf_writef_float(file.get(), block.data(), count), count);
        }
    }
    EXPECT_GT(denoise_test::fs::file_size(path), 4 * kGiB);
    SF_INFO back{};
    const denoise_test::SoundFile file(sf_open(path.c_str(), SFM_READ, &back));
    ASSERT_TRUE(file) << sf_strerror(nullptr);
    EXPECT_EQ(back.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    EXPECT_EQ(static_cast<std::uint64_t>(back.frames), frames);
    float last = 0.0f;
    ASSERT_EQ(sf_seek(file.get(), back.frames - 1, SEEK_SET), back.frames - 1);
    ASSERT_EQ(sf_readf_float(file.get(), &last, 1), 1);
    EXPECT_EQ(last, 0.25f);
}

}  // namespace
}  // namespace murmex_denoise
