// The whole process as a user meets it: murmex-denoise over a 60 s file of
// 48 kHz mono 16-bit WAV, its CPU time (user and system) as the kernel
// accounts it for the child, start-up, plugin loading, planning, reading and
// writing included. The same run with a module that only copies costs the
// tool's own share; the difference is the plugin's. Runs alternate, and the
// medians are printed.
#include "bench_support.h"

#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace murmex::bench {

#if defined(MURMEX_DENOISE_PATH) && defined(MURMEX_COPY_MODULE_PATH)
namespace {

constexpr std::size_t kFileSeconds = 60;

bool write_wav(const std::string& path, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(kSampleRate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    const auto written = sf_write_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    return written == static_cast<sf_count_t>(samples.size());
}

// CPU seconds of one run of the tool, or a negative value when it failed.
double child_cpu_seconds(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1.0;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
    auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> v) {
    std::ranges::sort(v);
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

}  // namespace
#endif

void run_whole_process_comparison(int rounds) {
#if defined(MURMEX_DENOISE_PATH) && defined(MURMEX_COPY_MODULE_PATH)
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("murmex_bench_" + std::to_string(static_cast<long>(getpid())));
    std::filesystem::create_directories(folder);
    const std::string in = folder / "speech_mix.wav", out = folder / "out.wav";
    if (!write_wav(in, speech_mix(kFileSeconds * kSampleRate, 21))) {
        std::printf("\nWhole process: could not write %s\n", in.c_str());
        return;
    }
    std::vector<double> plugin, copy;
    for (int round = 0; round < rounds; ++round) {
        plugin.push_back(child_cpu_seconds({MURMEX_DENOISE_PATH, "--quiet", in, out}));
        copy.push_back(
            child_cpu_seconds({MURMEX_DENOISE_PATH, "--quiet", "--plugin=" MURMEX_COPY_MODULE_PATH, in, out}));
    }
    std::filesystem::remove_all(folder);
    if (std::ranges::min(plugin) < 0.0 || std::ranges::min(copy) < 0.0) {
        std::printf("\nWhole process: murmex-denoise failed\n");
        return;
    }
    const double total = median(plugin), tool = median(copy);
    std::printf(
        "\nWhole process, murmex-denoise on a %zu s 48 kHz mono 16-bit WAV (speech mix), default controls,\n"
        "median of %d alternated runs: %.1f ms CPU in all, %.1f ms of it the tool itself (the same run\n"
        "through a module that only copies), so the plugin's share is %.1f ms: %.0f us per second of audio.\n",
        kFileSeconds, rounds, 1e3 * total, 1e3 * tool, 1e3 * (total - tool),
        1e6 * (total - tool) / static_cast<double>(kFileSeconds));
#else
    (void)rounds;
#endif
}

}  // namespace murmex::bench
