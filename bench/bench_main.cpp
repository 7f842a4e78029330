// The benchmark suite: Google Benchmark's cases (live runs, the noise
// model's stages) and their summary, then the alternated comparisons (with
// the floor and the peers; subnormal input against silence), then the
// whole-process figure.
//
// --rounds=N sets the rounds of the alternated comparison (default 21);
// --process_rounds=N those of the whole-process figure (default 5).
// --alternated_only=N runs nothing but the alternated comparison, and that for
// frame size N alone: the quick loop while tuning one case.
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string_view>

namespace {

// Takes "--name=value" out of the arguments, leaving the rest to Google Benchmark.
int take_count(int& argc, char** argv, std::string_view name, int fallback) {
    int value = fallback;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
            value = std::atoi(argv[i] + name.size() + 1);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return value > 0 ? value : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = take_count(argc, argv, "--rounds", 21);
    const int process_rounds = take_count(argc, argv, "--process_rounds", 5);
    const int only_frame_size = take_count(argc, argv, "--alternated_only", 0);
    if (only_frame_size != 0) {
        murmex::bench::run_alternated_comparison(rounds, only_frame_size);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    murmex::bench::register_live_benchmarks();
    murmex::bench::register_noise_model_benchmarks();
    benchmark::RunSpecifiedBenchmarks();
    murmex::bench::print_summary();
    murmex::bench::run_alternated_comparison(rounds);
    murmex::bench::run_subnormal_comparison(rounds);
    murmex::bench::run_whole_process_comparison(process_rounds);
    benchmark::Shutdown();
    return 0;
}
