// Whole-stream cost: one second of 48 kHz white noise through run() in host
// blocks of 512 samples, with the eleven ports bound as the plugin boundary
// binds them, beside the five FFTs per hop that the same second requires.
//
// Counters: rtf is seconds of audio processed per second of wall time (the
// real-time factor on one core); x_fft is the stream's time over the time of
// its transforms alone (hops per second x five FFTs, timed in this process).
// The stream runs on across iterations, so every iteration sees the steady
// state: the first block, the allocation and the start compensation happen
// before timing starts.
#include "bench_support.h"
#include "plugin_description.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>

namespace murmex::bench {

namespace {

using Clock = std::chrono::steady_clock;

std::size_t hop_for(std::size_t frame_size, bool fast) { return fast ? frame_size / 2 : frame_size / 4; }

// The ports of the plugin's own table, bound to local storage.
class Host {
public:
    Host(std::uint64_t filter_length, bool fast, bool automatic) {
        values_[port_reduction] = kReductionDb;
        values_[port_noise_level] = kNoiseLevelDb;
        values_[port_noise_shape] = kNoiseShape;
        values_[port_filter_length] = static_cast<float>(filter_length);
        values_[port_residual] = 0.0f;
        values_[port_automatic] = automatic ? 1.0f : 0.0f;
        values_[port_reactivity] = kReactivity;
        values_[port_fast] = fast ? 1.0f : 0.0f;
        const auto description = get_ladspa_descriptor(0);
        bindings_.reserve(port_count);
        for (std::size_t i = 0; i < port_count; ++i) {
            const auto& port = description->ports.at(i);
            bindings_.push_back(PortBinding{port.kind, port, &values_[i], 0});
        }
        for (PortBinding& binding : bindings_) references_.push_back(std::ref(binding));
        processor.activate();
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // One host block: in and out are `count` samples each.
    void run(const float* in, float* out, std::size_t count) {
        bindings_[port_audio_in].location = const_cast<float*>(in);
        bindings_[port_audio_in].length = count;
        bindings_[port_audio_out].location = out;
        bindings_[port_audio_out].length = count;
        processor.run(count, references_);
    }

    // The whole of `in` in blocks of kBlockLength, the last one shorter.
    void process(const std::vector<float>& in, std::vector<float>& out) {
        for (std::size_t p = 0; p < in.size(); p += kBlockLength) {
            run(in.data() + p, out.data() + p, std::min(kBlockLength, in.size() - p));
        }
    }

    Murmex processor;

private:
    std::array<float, port_count> values_{};
    std::vector<PortBinding> bindings_;
    PortBindings references_;
};

// Arguments: frame size N, fast mode, automatic model.
void BM_Stream(benchmark::State& state) {
    const auto n = static_cast<std::uint64_t>(state.range(0));
    const bool fast = state.range(1) != 0;
    const bool automatic = state.range(2) != 0;
    const double fft_reference = five_transforms_seconds(n / 2);
    Host host(n / 2, fast, automatic);
    const std::vector<float> in = white_noise(kSampleRate);
    std::vector<float> out(in.size());
    host.process(in, out);  // allocation, warm-up and start compensation
    const auto start = Clock::now();
    for (auto _ : state) {
        host.process(in, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double per_second = std::chrono::duration<double>(Clock::now() - start).count() /
                              static_cast<double>(state.iterations());
    const double hops_per_second = static_cast<double>(kSampleRate) / static_cast<double>(hop_for(n, fast));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kSampleRate));  // samples
    state.counters["rtf"] = 1.0 / per_second;
    state.counters["x_fft"] = per_second / (hops_per_second * fft_reference);
}

// Arguments: frame size N, fast mode. Each iteration performs the hops one
// second of a continuous stream completes, carrying the remainder on.
void BM_StreamFftOnly(benchmark::State& state) {
    const auto n = static_cast<std::uint64_t>(state.range(0));
    const bool fast = state.range(1) != 0;
    const std::size_t hop = hop_for(n, fast);
    Murmex m;
    prepare_manual(m, n / 2);
    const ComplexBuffer source = transform_source(m);
    std::size_t pending = 0;  // samples towards the next hop
    const auto start = Clock::now();
    for (auto _ : state) {
        pending += kSampleRate;
        for (; pending >= hop; pending -= hop) {
            five_transforms(m, source);
            benchmark::DoNotOptimize(m.work_a.data());
            benchmark::ClobberMemory();
        }
    }
    const double per_second = std::chrono::duration<double>(Clock::now() - start).count() /
                              static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kSampleRate));  // samples
    state.counters["rtf"] = 1.0 / per_second;
}

void stream_cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"N", "fast", "auto"})->Unit(benchmark::kMillisecond)->Setup(measure_references);
    for (const long n : {256L, 8192L, 32768L}) {
        for (const long fast : {0L, 1L}) {
            for (const long automatic : {1L, 0L}) b->Args({n, fast, automatic});
        }
    }
}

void fft_cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"N", "fast"})->Unit(benchmark::kMillisecond)->Setup(measure_references);
    for (const long n : {256L, 8192L, 32768L}) {
        for (const long fast : {0L, 1L}) b->Args({n, fast});
    }
}

BENCHMARK(BM_Stream)->Apply(stream_cases);
BENCHMARK(BM_StreamFftOnly)->Apply(fft_cases);

}  // namespace

}  // namespace murmex::bench
