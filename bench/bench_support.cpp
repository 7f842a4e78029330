/*
 * Makes the input signals, drives the plugin host and holds the result tables that the benchmark
 * cases share. The signals depend only on their arguments, so repeated runs in one build time the
 * same input. Cases store their figures through frame_costs() and live_figures() while they run,
 * and print_summary() reads both tables, so it has to come after the registered benchmarks.
 */
#include "bench_support.h"

#include "plugin_description.h"

#include <malloc.h>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <random>

namespace murmex::bench {

std::vector<float> white_noise(std::size_t count, float amplitude, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-amplitude, amplitude);
    std::vector<float> x(count);
    for (float& v : x) v = distribution(generator);
    return x;
}

// Works in samples: a syllable lasts 7200 and recurs every 10560, which leaves 3360 samples of
// bare noise between bursts. A count of zero gives an empty signal.
std::vector<float> speech_mix(std::size_t count, std::uint32_t seed) {
    std::vector<float> x = white_noise(count, 0.02f, seed);
    std::mt19937 generator(seed + 1);
    std::uniform_real_distribution<double> pitch(100.0, 240.0);
    const double syllable = 0.15 * kSampleRate, period = 0.22 * kSampleRate;
    double f0 = pitch(generator) / kSampleRate;
    for (std::size_t t = 0; t < count; ++t) {
        const double phase = std::fmod(static_cast<double>(t), period);
        // The period is a whole number of samples, so the exact comparison holds at t = 10560,
        // 21120 and so on, and each syllable gets a new pitch. The first keeps the pitch drawn
        // before the loop.
        if (phase == 0.0 && t > 0) f0 = pitch(generator) / kSampleRate;
        if (phase >= syllable) continue;
        // Zero at the start, 1 at sample 3600 and back near zero at 7199, so a burst begins and
        // ends without a click.
        const double envelope = 0.5 * (1.0 - std::cos(2.0 * M_PI * phase / syllable));
        // The pitch rises by a fifth of itself over the syllable; the phase
        // is its integral, so every partial stays at h times the pitch.
        const double cycles = f0 * (phase + 0.1 * phase * phase / syllable);
        double v = 0.0;
        // Even the highest partial stays far below the 24 kHz limit: 12 times 240 Hz, raised by a
        // fifth, is 3456 Hz.
        for (int h = 1; h <= 12; ++h) v += std::sin(2.0 * M_PI * h * cycles) / h;
        x[t] += static_cast<float>(0.1 * envelope * v);
    }
    return x;
}

// Leaves out time in which the thread is not scheduled, and work done by other threads. Only the
// difference of two readings means anything.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

test::Controls controls_for(std::size_t frame_size, bool fast, bool automatic) {
    test::Controls controls;
    // The port takes half the frame size: 8192 gives 4096.
    controls.filter_length = static_cast<float>(frame_size / 2);
    controls.automatic = automatic ? 1.0f : 0.0f;
    controls.fast = fast ? 1.0f : 0.0f;
    return controls;
}

void process(Host& host, const std::vector<float>& in, std::vector<float>& out, std::size_t block) {
    const std::size_t blocks[] = {block};
    host.process_into(in, out, blocks);
}

// Built on the first call and then shared. A case that runs again overwrites its entry, so the
// last run counts. Access is not locked.
std::map<FrameCostKey, double>& frame_costs() {
    static std::map<FrameCostKey, double> table;
    return table;
}

std::map<long, LiveFigures>& live_figures() {
    static std::map<long, LiveFigures> table;
    return table;
}

namespace {

template <class Buffer>
std::size_t bytes_of(const Buffer& buffer) {
    // Capacity rather than size, since spare room is allocated too.
    return buffer.capacity() * sizeof(typename Buffer::value_type);
}

// A buffer missing from this sum would be printed as part of the remainder instead.
std::size_t buffer_bytes(const Murmex& m) {
    return bytes_of(m.input_buffer) + bytes_of(m.output_buffer) + bytes_of(m.filter_response) + bytes_of(m.work_a) +
           bytes_of(m.work_b) + bytes_of(m.frame_spectrum) + bytes_of(m.window) + bytes_of(m.taper_values) +
           bytes_of(m.level_buffers.abscissa) + bytes_of(m.level_buffers.levels) + bytes_of(m.level_buffers.powers) +
           bytes_of(m.slope_bases) + bytes_of(m.slope_log_bases) + bytes_of(m.slope_factors) +
           bytes_of(m.level_buffers.power_minima) + bytes_of(m.level_buffers.level_minima);
}

// Heap in use by one instance at the default frame size after its first
// run: its buffers, plans and FFTW's tables for them, as the C allocator
// counts them (the first instance of a process; later ones of the same size
// share FFTW's twiddle tables).
void print_instance_memory() {
    const std::size_t before = mallinfo2().uordblks;
    auto host = std::make_unique<Host>(controls_for(8192, false, true));
    const std::vector<float> in(kBlockLength, 0.0f);
    std::vector<float> out(in.size());
    process(*host, in, out);
    const std::size_t total = mallinfo2().uordblks - before;
    const std::size_t buffers = buffer_bytes(host->processor);
    std::printf(
        "\nOne instance at N = 8192: %zu bytes on the heap (%zu in its buffers and tables, %zu in the\n"
        "record, the port bindings of this host and FFTW's plans).\n",
        total, buffers, total - buffers);
}

void print_live_figures() {
    if (live_figures().empty()) return;
    std::printf("\nLive use, 64-sample blocks (budget %.0f us): the costliest run of a hop, microseconds\n",
                1e6 * kLiveBudget);
    std::printf("(and the floor's transforms of one hop, timed beside each on the same clock)\n");
    std::printf("%7s %10s %10s %10s %12s %8s\n", "N", "mean", "worst", "of budget", "floor hop", "x floor");
    // The map is ordered by N, so rows come out from the shortest frame to the longest.
    for (const auto& [n, figures] : live_figures()) {
        // The budget is in seconds and the figures in microseconds, hence the 1e6: a mean of 400
        // against 1333.3 prints as 0.300.
        std::printf("%7ld %10.1f %10.1f %10.3f %12.1f %8.2f\n", n, figures.mean_us, figures.worst_us,
                    figures.mean_us / (1e6 * kLiveBudget), figures.floor_hop_us,
                    figures.mean_us / figures.floor_hop_us);
    }
}

void print_frame_costs() {
    if (frame_costs().empty()) return;
    std::printf("\nThe automatic noise model's stages, CPU microseconds per frame:\n");
    // Sorted by N, then by stage name, so the stages appear alphabetically and not in processing
    // order.
    for (const auto& [key, us] : frame_costs()) {
        const auto& [n, what] = key;
        std::printf("%7ld  %-22s %10.2f\n", n, what.c_str(), us);
    }
}

}  // namespace

void print_summary() {
    print_instance_memory();
    print_live_figures();
    print_frame_costs();
}

}  // namespace murmex::bench
