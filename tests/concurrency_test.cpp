// Hosts create and run instances on several threads at once.
#include "ladspa_host.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <thread>

namespace murmex::test {
namespace {

// Run alone (as CTest runs every test), this is the process's first call.
TEST(Concurrency, FirstCallsFromManyThreadsSeeOneDescriptor) {
    std::vector<const LADSPA_Descriptor*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = load_descriptor(0); });
    for (auto& t : threads) t.join();
    for (const auto* d : seen) EXPECT_EQ(d, seen[0]);
    EXPECT_NE(seen[0], nullptr);
}

// Every thread keeps changing its frame size, so FFT plans are made and
// destroyed on all threads at once; each output must equal a lone run's.
TEST(Concurrency, InstancesOnManyThreadsMatchSingleThreadedRuns) {
    const float lengths[] = {128.0f, 600.0f, 2000.0f, 4096.0f};
    constexpr int kThreads = 6;
    auto stream = [&](int id) {
        HostInstance plugin;
        plugin.connect_controls();
        const std::vector<float> in = white_noise(40000, 0.05f, static_cast<std::uint32_t>(id));
        std::vector<float> out(in.size());
        for (std::size_t at = 0, i = 0; at < in.size(); at += 1000, ++i) {
            plugin.controls[length_port] = lengths[(i / 5 + static_cast<std::size_t>(id)) % std::size(lengths)];
            plugin.run(&in[at], &out[at], 1000);
        }
        return out;
    };
    std::vector<std::vector<float>> expected;
    for (int id = 0; id < kThreads; ++id) expected.push_back(stream(id));

    std::vector<std::vector<float>> got(kThreads);
    std::vector<std::thread> threads;
    for (int id = 0; id < kThreads; ++id) threads.emplace_back([&, id] { got[id] = stream(id); });
    for (auto& t : threads) t.join();
    for (int id = 0; id < kThreads; ++id) EXPECT_EQ(got[id], expected[id]) << "thread " << id;
}

}  // namespace
}  // namespace murmex::test
