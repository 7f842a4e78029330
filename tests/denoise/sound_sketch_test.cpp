// The numbers behind --picture, from the tool's own operations: columns that
// merge in pairs keep every item's share, a full-scale sine reads 0 dB in
// its bin at any length, and the tables' floor, removed cells and summary
// follow from sounds whose levels are known.
#include "sound_sketch.h"
#include "picture_tables.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

namespace murmex_denoise {
namespace {

namespace fs = std::filesystem;

struct MergeCase {
    std::size_t items;
    std::size_t max_columns;
    std::size_t span;
    std::size_t columns;
};

class Merging : public testing::TestWithParam<MergeCase> {};

// Item i is {i, 1}: a column's mean is the mean of the indices it covers.
TEST_P(Merging, KeepsEachItemInItsColumnsMean) {
    const MergeCase& c = GetParam();
    MergingColumns columns(2, c.max_columns);
    for (std::size_t i = 0; i < c.items; ++i) {
        const double item[2] = {static_cast<double>(i), 1.0};
        columns.add(item);
    }
    ASSERT_EQ(columns.span(), c.span);
    ASSERT_EQ(columns.size(), c.columns);
    for (std::size_t column = 0; column < c.columns; ++column) {
        const std::size_t first = column * c.span;
        const std::size_t last = std::min(first + c.span, c.items) - 1;
        EXPECT_DOUBLE_EQ(columns.mean(column)[0], (static_cast<double>(first) + static_cast<double>(last)) / 2.0);
        EXPECT_DOUBLE_EQ(columns.mean(column)[1], 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Merging,
                         testing::Values(MergeCase{3, 4, 1, 3}, MergeCase{4, 4, 1, 4}, MergeCase{5, 4, 2, 3},
                                         MergeCase{8, 4, 2, 4}, MergeCase{9, 4, 4, 3}, MergeCase{1000, 8, 128, 8},
                                         MergeCase{1024, 8, 128, 8}, MergeCase{1025, 8, 256, 5}));

constexpr int kRate = 48000;

std::vector<float> sine(std::size_t count, double amplitude, std::size_t bin) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * static_cast<double>(bin * i) / kSketchFrame));
    }
    return samples;
}

struct SineCase {
    std::size_t seconds;
    std::size_t columns;  // expected
};

class SketchOfASine : public testing::TestWithParam<SineCase> {};

TEST_P(SketchOfASine, ReadsFullScaleInItsBinAtAnyLength) {
    const SineCase& c = GetParam();
    const std::size_t count = c.seconds * kRate;
    const std::vector<float> samples = sine(count, 1.0, 64);
    SoundSketch sketch(kRate);
    // Fed in uneven pieces, as blocks arrive.
    for (std::size_t at = 0; at < count; at += 3001)
        sketch.add(samples.data() + at, std::min<std::size_t>(3001, count - at), 1);
    EXPECT_EQ(sketch.spectrum().size(), c.columns);
    EXPECT_DOUBLE_EQ(sketch.seconds(), static_cast<double>(c.seconds));
    for (const std::size_t column : {std::size_t{0}, c.columns / 2, c.columns - 1}) {
        const std::vector<double> power = sketch.spectrum().mean(column);
        EXPECT_NEAR(power_db(power[64]), 0.0, 0.01);
        EXPECT_LT(power_db(power[200]), -100.0);
    }
    // The level of a full-scale sine: half its peak power, -3 dB.
    for (std::size_t w = 0; w < sketch.levels().size(); ++w) {
        EXPECT_NEAR(power_db(sketch.levels().mean(w)[0]), 10.0 * std::log10(0.5), 0.05);
    }
    EXPECT_LE(sketch.levels().size(), 4096u);
}

// 1 s: (48000 - 2048) / 512 + 1 frames, one column each; 600 s: 56247
// frames merge to 64 a column.
INSTANTIATE_TEST_SUITE_P(Cases, SketchOfASine, testing::Values(SineCase{1, 90}, SineCase{600, 879}));

TEST(SketchOfInterleaved, TakesEveryStrideSample) {
    // Channel 2 of a stereo block: a sine beside silence.
    const std::vector<float> tone = sine(8192, 0.5, 32);
    std::vector<float> stereo;
    for (const float sample : tone) {
        stereo.push_back(0.0f);
        stereo.push_back(sample);
    }
    SoundSketch left(kRate);
    SoundSketch right(kRate);
    left.add(stereo.data(), tone.size(), 2);
    right.add(stereo.data() + 1, tone.size(), 2);
    EXPECT_EQ(left.spectrum().mean(0)[32], 0.0);
    EXPECT_NEAR(power_db(right.spectrum().mean(0)[32]), 20.0 * std::log10(0.5), 0.01);
}

struct Folder {
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "sketch-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

std::vector<std::vector<double>> table(const fs::path& file) {
    std::vector<std::vector<double>> rows;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        std::istringstream words(line);
        std::vector<double> row;
        for (double value; words >> value;) row.push_back(value);
        rows.push_back(row);
    }
    return rows;
}

// The input: quiet noise, then ten times louder; the output: the input
// halved, so every cell has 6.02 dB removed and both tenths change by it.
TEST(PictureTables, FloorRemovedAndSummaryFollowTheLevels) {
    std::vector<float> in(4 * kRate);
    unsigned state = 1;
    for (std::size_t i = 0; i < in.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const double uniform = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
        in[i] = static_cast<float>(uniform * (i < kRate ? 0.01 : 0.1));
    }
    std::vector<float> out(in);
    for (float& sample : out) sample *= 0.5f;
    SoundSketch before(kRate);
    SoundSketch after(kRate);
    before.add(in.data(), in.size(), 1);
    after.add(out.data(), out.size(), 1);
    Folder folder;
    const PictureFacts facts = write_picture_tables(folder.path, before, after);
    EXPECT_EQ(facts.summary, "quietest tenth -6.0 dB, loudest tenth -6.0 dB");
    EXPECT_DOUBLE_EQ(facts.seconds, 4.0);
    EXPECT_DOUBLE_EQ(facts.nyquist_khz, 24.0);
    EXPECT_DOUBLE_EQ(facts.level_window_ms, 20.0);
    // Uniform noise of width 0.01: a bin's mean power relative to full scale.
    const double quiet_bin_db =
        10.0 * std::log10((0.01 * 0.01 / 12.0) * 0.375 * kSketchFrame / (kSketchFrame * kSketchFrame / 16.0));
    EXPECT_NEAR(facts.floor_db, quiet_bin_db, 3.0);
    const auto removed = table(folder.path / "removed.dat");
    const auto cells = table(folder.path / "before.dat");
    ASSERT_EQ(removed.size(), before.spectrum().size() * kSketchBins);
    ASSERT_EQ(cells.size(), removed.size());
    for (std::size_t i = 0; i < removed.size(); i += 97) {
        EXPECT_EQ(removed[i][0], cells[i][0]);
        EXPECT_EQ(removed[i][1], cells[i][1]);
        EXPECT_NEAR(removed[i][2], 20.0 * std::log10(2.0), 0.01);
    }
    const auto levels = table(folder.path / "levels.dat");
    ASSERT_EQ(levels.size(), 200u);
    EXPECT_DOUBLE_EQ(levels.front()[0], 0.01);
    EXPECT_NEAR(levels.front()[1] - levels.front()[2], 20.0 * std::log10(2.0), 0.01);
}

TEST(PictureTables, RefuseASoundShorterThanAFrame) {
    SoundSketch before(kRate);
    SoundSketch after(kRate);
    const std::vector<float> samples(kSketchFrame - 1, 0.1f);
    before.add(samples.data(), samples.size(), 1);
    after.add(samples.data(), samples.size(), 1);
    Folder folder;
    EXPECT_THROW(write_picture_tables(folder.path, before, after), std::runtime_error);
}

}  // namespace
}  // namespace murmex_denoise
