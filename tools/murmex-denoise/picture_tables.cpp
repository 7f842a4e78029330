/*
 * Turns the sketches of the sound before and after denoising into the text tables gnuplot plots,
 * and returns the figures that go with them. Mean powers become decibel levels once per sketch;
 * the three spectrogram tables share those levels, and a fourth table holds the level over time.
 * The noise floor and the summary rank columns or windows by the input's power, so the output is
 * judged over the same stretches as the input.
 */
#include "picture_tables.h"

#include "failure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <numeric>
#include <vector>

namespace murmex_denoise {

namespace fs = std::filesystem;

namespace {

// The share of the picture's columns or windows taken as its quiet (or its
// loud) part: the noise floor and the summary are read there, whatever the
// recording, where a demonstration would know its noise-only stretch.
constexpr double kPartShare = 0.1;

// The cast comes first so that the division keeps its fraction. At a rate of 48000, the bin at
// half of kSketchFrame lies at 24 kHz.
double bin_khz(std::size_t bin, int rate) { return static_cast<double>(bin) * rate / kSketchFrame / 1000.0; }

std::vector<std::vector<double>> column_levels(const SoundSketch& sketch) {
    std::vector<std::vector<double>> columns;
    for (std::size_t c = 0; c < sketch.spectrum().size(); ++c) {
        std::vector<double> levels = sketch.spectrum().mean(c);
        std::ranges::transform(levels, levels.begin(), power_db);
        columns.push_back(std::move(levels));
    }
    return columns;
}

void check_written(const std::ofstream& file, const fs::path& path) {
    // A failed open, write or close stays recorded in the stream, so one test after closing covers
    // the whole file.
    if (!file) throw Failure("cannot write " + path.string() + " for the picture");
}

using Cell = std::function<double(std::size_t column, std::size_t bin)>;

// The sketch supplies the time and frequency axes and cell the value, which may come from another
// sketch.
void write_cells(const fs::path& path, const SoundSketch& sketch, std::size_t columns, const Cell& cell) {
    std::ofstream file(path);
    for (std::size_t c = 0; c < columns; ++c) {
        const double seconds = sketch.column_seconds(c);
        for (std::size_t k = 0; k < kSketchBins; ++k) {
            file << seconds << ' ' << bin_khz(k, sketch.rate()) << ' ' << cell(c, k) << '\n';
        }
        // The blank line ends a column; gnuplot needs it to tell one scan of a grid from the next.
        file << '\n';
    }
    file.close();
    check_written(file, path);
}

std::vector<double> level_powers(const SoundSketch& sketch, std::size_t windows) {
    std::vector<double> powers(windows);
    // These stay powers rather than decibels because level_summary adds them up.
    for (std::size_t w = 0; w < windows; ++w) powers[w] = sketch.levels().mean(w).front();
    return powers;
}

void write_levels(const fs::path& path, const SoundSketch& sketch, const std::vector<double>& before,
                  const std::vector<double>& after) {
    std::ofstream file(path);
    for (std::size_t w = 0; w < before.size(); ++w) {
        file << sketch.level_seconds(w) << ' ' << power_db(before[w]) << ' ' << power_db(after[w]) << '\n';
    }
    file.close();
    check_written(file, path);
}

// How many of `count` items make up a part: a tenth, at least one.
std::size_t part_size(std::size_t count) {
    // The product is cut to a whole number: 25 items give 2, and 7 give 0, raised to 1. With a
    // count of 0 the part would exceed the list, so both callers return early on an empty one.
    return std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(count) * kPartShare));
}

// The median cell of the quietest tenth of the columns that are not digital
// silence, leaving out each column's DC bin.
double noise_floor(const std::vector<std::vector<double>>& columns, const SoundSketch& sketch) {
    std::vector<std::pair<double, std::size_t>> loudness;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const std::vector<double> power = sketch.spectrum().mean(c);
        const double sum = std::accumulate(power.begin() + 1, power.end(), 0.0);
        // The column number travels with its sum, so the sorted list still leads back to the right
        // entry of columns.
        if (sum > 0.0) loudness.emplace_back(sum, c);
    }
    if (loudness.empty()) return power_db(0.0);
    std::ranges::sort(loudness);
    std::vector<double> cells;
    for (std::size_t i = 0; i < part_size(loudness.size()); ++i) {
        const std::vector<double>& levels = columns[loudness[i].second];
        cells.insert(cells.end(), levels.begin() + 1, levels.end());
    }
    // With an even number of cells this is the upper of the two middle ones: of 4, the third
    // smallest. nth_element puts the right value at this position without sorting the rest.
    const auto middle = cells.begin() + static_cast<std::ptrdiff_t>(cells.size() / 2);
    std::ranges::nth_element(cells, middle);
    return *middle;
}

std::string signed_db(double db) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f dB", db);
    return text;
}

// The level change over the quietest and over the loudest tenth of the
// level windows, picked by the input's level.
std::string level_summary(const std::vector<double>& before, const std::vector<double>& after) {
    std::vector<std::size_t> order;
    for (std::size_t w = 0; w < before.size(); ++w) {
        // Silent windows are left out, or a recording with long digital silence would have a
        // quietest tenth with no sound to compare.
        if (before[w] > 0.0) order.push_back(w);
    }
    if (order.empty()) return "the input is digital silence";
    std::ranges::sort(order, {}, [&](std::size_t w) { return before[w]; });
    const std::size_t part = part_size(order.size());
    // Powers are summed before the conversion, so the result compares total power rather than
    // averaging decibels. Input windows of 1 and 3 that come out as 0.1 and 0.3 go from 4 to 0.4,
    // a tenth of the power.
    auto change = [&](auto first, auto last) {
        double in = 0.0;
        double out = 0.0;
        for (auto w = first; w != last; ++w) {
            in += before[*w];
            out += after[*w];
        }
        return signed_db(power_db(out) - power_db(in));
    };
    const auto quiet_end = order.begin() + static_cast<std::ptrdiff_t>(part);
    // With a single window that is not silent, both parts are that same window and the two figures
    // agree.
    const auto loud_begin = order.end() - static_cast<std::ptrdiff_t>(part);
    return "quietest tenth " + change(order.begin(), quiet_end) + ", loudest tenth " + change(loud_begin, order.end());
}

}  // namespace

PictureFacts write_picture_tables(const fs::path& folder, const SoundSketch& before, const SoundSketch& after) {
    // The sketches may differ in length; the shorter one sets the count, so in[c] and out[c] both
    // exist for every column written.
    const std::size_t columns = std::min(before.spectrum().size(), after.spectrum().size());
    if (columns == 0) {
        throw Failure("the sound is shorter than one spectrogram frame (" + std::to_string(kSketchFrame) + " samples)");
    }
    const auto in = column_levels(before);
    const auto out = column_levels(after);
    write_cells(folder / "before.dat", before, columns, [&](std::size_t c, std::size_t k) { return in[c][k]; });
    // The input's sketch gives the axes here too, so the three grids line up cell by cell.
    write_cells(folder / "after.dat", before, columns, [&](std::size_t c, std::size_t k) { return out[c][k]; });
    // Positive where the level dropped: -40 dB going in and -65 dB coming out give 25.
    write_cells(folder / "removed.dat", before, columns,
                [&](std::size_t c, std::size_t k) { return in[c][k] - out[c][k]; });
    const std::size_t windows = std::min(before.levels().size(), after.levels().size());
    const std::vector<double> level_in = level_powers(before, windows);
    const std::vector<double> level_out = level_powers(after, windows);
    write_levels(folder / "levels.dat", before, level_in, level_out);
    // Half the rate, in kHz, is the top of the frequency axis: 48000 gives 24. The noise floor is
    // read from the input alone.
    return {noise_floor(in, before), before.seconds(), before.rate() / 2000.0, before.level_window_seconds() * 1000.0,
            level_summary(level_in, level_out)};
}

}  // namespace murmex_denoise
