// The benchmark suite: the floor first, so that every later row can state its
// ratio to it, then the whole-stream, subnormal and live cases, then a
// summary table of the costs per second of audio.
#include "bench_support.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    murmex::bench::register_floor_benchmarks();
    murmex::bench::register_stream_benchmarks();
    murmex::bench::register_live_benchmarks();
    murmex::bench::register_noise_model_benchmarks();
    benchmark::RunSpecifiedBenchmarks();
    murmex::bench::print_summary();
    benchmark::Shutdown();
    return 0;
}
