// The plugin beside its floor and its peers, measured so that a busy machine
// cannot tilt a ratio: every round times, for each case and signal, the
// floor, the plugin, speexdsp and WebRTC one right after the other on the same
// few seconds of audio, and a ratio is formed only within a round. The table
// gives the median of the per-round ratios and their range over the rounds.
//
// Every processor streams on across rounds (the signal is looped), so each
// timing sees the steady state; a pass before the rounds covers allocation,
// warm-up and the first model estimate.
#include "bench_support.h"
#include "peers.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace murmex::bench {

namespace {

constexpr std::size_t kSignalSeconds = 4;

test::Controls adaptive_controls_for(std::size_t frame_size, bool fast, bool automatic) {
    test::Controls controls = controls_for(frame_size, fast, automatic);
    controls.adaptive = 1.0f;
    return controls;
}

struct Signal {
    const char* name;
    std::vector<float> samples;
};

struct Case {
    long frame_size;
    bool fast;
    bool automatic;
};

// The costs of one case on one signal, CPU microseconds per second of
// audio, one entry per round.
struct Row {
    Case what;
    const Signal* signal;
    std::unique_ptr<Host> plugin;
    std::unique_ptr<Host> adaptive;  // the same controls with "Adaptive gains" on
    std::unique_ptr<Floor> floor;
    std::unique_ptr<SpeexDenoiser> speex;
    std::unique_ptr<WebRtcSuppressor> webrtc;
    std::vector<double> plugin_us, adaptive_us, floor_us, speex_us, webrtc_us;
};

// CPU microseconds per second of audio that `work` takes for the signal.
double cost_per_second(const std::function<void()>& work, const std::vector<float>& signal) {
    const double start = thread_cpu_seconds();
    work();
    benchmark::ClobberMemory();
    const double seconds = static_cast<double>(signal.size()) / static_cast<double>(kSampleRate);
    return 1e6 * (thread_cpu_seconds() - start) / seconds;
}

struct Spread {
    double median, low, high;
};

Spread spread_of(std::vector<double> values) {
    std::ranges::sort(values);
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    return {median, values.front(), values.back()};
}

std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) r[i] = a[i] / b[i];
    return r;
}

std::string shown(const Spread& s) {
    char text[64];
    std::snprintf(text, sizeof text, "%5.2f (%4.2f-%4.2f)", s.median, s.low, s.high);
    return text;
}

void run_round(Row& row, std::vector<float>& out) {
    const std::vector<float>& in = row.signal->samples;
    row.floor_us.push_back(cost_per_second([&] { row.floor->run(in.size()); }, in));
    row.plugin_us.push_back(cost_per_second([&] { process(*row.plugin, in, out); }, in));
    row.adaptive_us.push_back(cost_per_second([&] { process(*row.adaptive, in, out); }, in));
    row.speex_us.push_back(cost_per_second([&] { row.speex->process(in, out); }, in));
    row.webrtc_us.push_back(cost_per_second([&] { row.webrtc->process(in, out); }, in));
}

void print_table(const std::vector<Row>& rows, int rounds) {
    std::printf(
        "\nAlternated comparison, %d rounds of %zu s of 48 kHz mono audio per case and signal, host blocks\n"
        "of %zu samples; the plugin's CPU microseconds per second of audio (median), and the median of\n"
        "its per-round ratios to the floor (five real-data transforms per hop), to speexdsp's\n"
        "preprocessor (denoiser only) and to WebRTC's noise suppression, each timed right beside it, and\n"
        "the same with \"Adaptive gains\" on, against the plugin with it off and against the floor.\n"
        "Ranges are the lowest and highest per-round ratio.\n\n",
        rounds, kSignalSeconds, kBlockLength);
    std::printf("%6s %-6s %-9s %-11s %8s  %-18s  %-18s  %-18s  %-18s  %-18s\n", "N", "mode", "model", "signal", "us/s",
                "x floor", "x speexdsp", "x WebRTC", "adaptive x plain", "adaptive x floor");
    for (const Row& row : rows) {
        std::printf("%6ld %-6s %-9s %-11s %8.0f  %-18s  %-18s  %-18s  %-18s  %-18s\n", row.what.frame_size,
                    row.what.fast ? "fast" : "normal", row.what.automatic ? "automatic" : "manual", row.signal->name,
                    spread_of(row.plugin_us).median, shown(spread_of(ratios(row.plugin_us, row.floor_us))).c_str(),
                    shown(spread_of(ratios(row.plugin_us, row.speex_us))).c_str(),
                    shown(spread_of(ratios(row.plugin_us, row.webrtc_us))).c_str(),
                    shown(spread_of(ratios(row.adaptive_us, row.plugin_us))).c_str(),
                    shown(spread_of(ratios(row.adaptive_us, row.floor_us))).c_str());
    }
    std::printf(
        "\nThe peers themselves (median over every timing of the run), us per second of audio, and beside\n"
        "the floor at the default frame size (N = 8192, normal) timed in the same rounds:\n");
    for (const Row& row : rows) {
        if (row.what.frame_size != 8192 || row.what.fast || !row.what.automatic) continue;
        std::printf("  %-11s speexdsp %6.0f  x floor %s;  WebRTC %6.0f  x floor %s\n", row.signal->name,
                    spread_of(row.speex_us).median, shown(spread_of(ratios(row.speex_us, row.floor_us))).c_str(),
                    spread_of(row.webrtc_us).median, shown(spread_of(ratios(row.webrtc_us, row.floor_us))).c_str());
    }
}

}  // namespace

void run_alternated_comparison(int rounds, long only_frame_size) {
    const std::size_t count = kSignalSeconds * kSampleRate;
    const std::vector<Signal> signals = {{"white noise", white_noise(count, 0.25f, 11)},
                                         {"speech mix", speech_mix(count, 12)}};
    std::vector<Row> rows;
    for (const long n : kFrameSizes) {
        if (only_frame_size != 0 && n != only_frame_size) continue;
        for (const bool fast : {false, true}) {
            for (const bool automatic : {true, false}) {
                for (const Signal& signal : signals) {
                    Row row{{n, fast, automatic},
                            &signal,
                            std::make_unique<Host>(controls_for(static_cast<std::size_t>(n), fast, automatic)),
                            std::make_unique<Host>(adaptive_controls_for(static_cast<std::size_t>(n), fast, automatic)),
                            std::make_unique<Floor>(static_cast<std::size_t>(n), fast),
                            std::make_unique<SpeexDenoiser>(),
                            std::make_unique<WebRtcSuppressor>(),
                            {},
                            {},
                            {},
                            {},
                            {}};
                    rows.push_back(std::move(row));
                }
            }
        }
    }
    std::vector<float> out(count);
    for (Row& row : rows) run_round(row, out);  // warm-up, not kept
    for (Row& row : rows) {
        row.plugin_us.clear(), row.adaptive_us.clear(), row.floor_us.clear(), row.speex_us.clear(),
            row.webrtc_us.clear();
    }
    for (int round = 0; round < rounds; ++round) {
        for (Row& row : rows) run_round(row, out);
    }
    print_table(rows, rounds);
}

}  // namespace murmex::bench
