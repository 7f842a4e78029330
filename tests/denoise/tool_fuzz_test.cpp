// A bounded fuzz of the tool's input reading: mutated copies of the small
// WAV, FLAC and Ogg files in corpus/ through the tool (under ASan and UBSan in
// the sanitizer build). No run may crash or trip a sanitizer, and a run that
// exits 0 must leave an OUTPUT that reads back whole; one that fails leaves
// the old OUTPUT as it was and nothing beside it.
//
// MURMEX_TOOL_FUZZ_SECONDS bounds it by time (CI), else it makes a fixed
// number of runs; MURMEX_TOOL_FUZZ_SEED picks another sequence.
#include "tool_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace denoise_test {
namespace {

constexpr int kRunsWithoutTimeBound = 120;
constexpr const char* kPrevious = "previous contents";

struct Seed {
    std::string name;
    std::string bytes;
};

std::vector<Seed> corpus() {
    std::vector<Seed> seeds;
    for (const auto& entry : fs::directory_iterator(MURMEX_TOOL_CORPUS)) {
        seeds.push_back({entry.path().filename().string(), read_text(entry.path())});
    }
    std::ranges::sort(seeds, {}, &Seed::name);
    return seeds;
}

// One to three of: bits flipped, a stretch overwritten, the file cut, bytes
// inserted, a stretch repeated, a 32-bit field set to a boundary value.
std::string mutated(std::string bytes, std::mt19937& random) {
    auto below = [&](std::size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const std::size_t edits = 1 + below(3);
    for (std::size_t e = 0; e < edits && !bytes.empty(); ++e) {
        const std::size_t at = below(bytes.size());
        switch (below(6)) {
        case 0:
            for (std::size_t i = 0, n = 1 + below(8); i < n; ++i)
                bytes[below(bytes.size())] ^= static_cast<char>(1 << below(8));
            break;
        case 1:
            for (std::size_t i = at, n = 1 + below(64); i < std::min(bytes.size(), at + n); ++i)
                bytes[i] = static_cast<char>(random());
            break;
        case 2: bytes.resize(at); break;
        case 3: bytes.insert(at, std::string(1 + below(32), static_cast<char>(random()))); break;
        case 4: {
            const std::size_t length = std::min(bytes.size() - at, 1 + below(512));
            bytes.insert(below(bytes.size()), bytes.substr(at, length));
            break;
        }
        default: {
            static constexpr std::uint32_t kValues[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF};
            const std::uint32_t value = kValues[below(std::size(kValues))];
            for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
                bytes[at + i] = static_cast<char>(value >> (8 * i));
        }
        }
    }
    return bytes;
}

bool sanitizer_spoke(const std::string& err) {
    return err.find("Sanitizer") != std::string::npos || err.find("runtime error") != std::string::npos;
}

std::string last_line(const std::string& text) {
    const std::size_t end = text.ends_with('\n') ? text.size() - 1 : text.size();
    const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

TEST(ToolFuzz, MutatedInputsNeverCrashOrLeaveAnUndecodableOutput) {
    const std::vector<Seed> seeds = corpus();
    ASSERT_FALSE(seeds.empty());
    const char* seconds_text = std::getenv("MURMEX_TOOL_FUZZ_SECONDS");
    const char* seed_text = std::getenv("MURMEX_TOOL_FUZZ_SEED");
    const double seconds = seconds_text ? std::atof(seconds_text) : 0.0;
    std::mt19937 random(seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10)) : 17u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    static const char* const kOutputs[] = {"out.wav", "out.flac", "out.ogg", "out.au"};

    RunOptions options;
    options.env["ASAN_OPTIONS"] = "detect_leaks=1:exitcode=86";
    options.env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1:exitcode=87";
    int runs = 0, succeeded = 0;
    for (;; ++runs) {
        if (seconds > 0.0 ? std::chrono::steady_clock::now() >= deadline : runs >= kRunsWithoutTimeBound) break;
        const Seed& seed = seeds[static_cast<std::size_t>(runs) % seeds.size()];
        TempDir dir;
        const fs::path input = dir / seed.name;
        const std::string bytes = mutated(seed.bytes, random);
        write_text(input, bytes);
        const fs::path output = dir / kOutputs[static_cast<std::size_t>(runs / seeds.size()) % std::size(kOutputs)];
        write_text(output, kPrevious);
        const std::vector<std::string> before = dir.listing();
        const ToolRun run = run_tool({"--quiet", input.string(), output.string()}, options);

        const std::string context =
            "run " + std::to_string(runs) + " on " + seed.name + " -> " + output.filename().string();
        const bool broken = run.status >= 128 || sanitizer_spoke(run.err) || run.status == 86 || run.status == 87;
        bool bad = broken;
        if (!broken && run.status == 0) {
            ++succeeded;
            try {
                const Sound out = read_sound(output);
                bad = out.info.channels < 1;
            } catch (const std::exception& failure) {
                ADD_FAILURE() << context << ": exit 0, but " << failure.what();
                bad = true;
            }
        } else if (!broken) {
            bad = dir.listing() != before || read_text(output) != kPrevious ||
                  !last_line(run.err).starts_with("murmex-denoise: ");
        }
        if (bad) {
            // Keep the input that did it for a look, beside the build.
            const fs::path kept =
                fs::path(MURMEX_TOOL_FUZZ_ARTIFACTS) / ("crash-" + std::to_string(runs) + "-" + seed.name);
            fs::create_directories(kept.parent_path());
            write_text(kept, bytes);
            ADD_FAILURE() << context << ": status " << run.status << ", input kept as " << kept << "\n" << run.err;
        }
    }
    RecordProperty("runs", std::to_string(runs));
    RecordProperty("exit_0", std::to_string(succeeded));
    std::printf("tool fuzz: %d runs, %d exited 0 with an OUTPUT that reads back\n", runs, succeeded);
}

}  // namespace
}  // namespace denoise_test
