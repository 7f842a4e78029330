// Many threads at once, as a host with several tracks and a plugin scanner:
// concurrent first descriptor requests, sixteen instances changing their frame
// size and overlap every few blocks, and instances made, run and destroyed
// alongside. Built under ThreadSanitizer by `make test-tsan`; every thread's
// output must equal its single-threaded replay.
#include "ladspa_host.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

namespace murmex::test {
namespace {

constexpr int kStreams = 16;
constexpr int kChurners = 4;
constexpr std::size_t kSamples = 48000;
constexpr float kLengths[] = {128.0f, 300.0f, 1000.0f, 2000.0f};

// Thread `id`'s script: block lengths, filter length and fast mode change
// every three blocks, each thread on its own cycle.
std::vector<float> stream(int id) {
    HostInstance plugin(8000 + 1000 * static_cast<unsigned long>(id));
    plugin.connect_controls();
    const std::vector<float> in = white_noise(kSamples, 0.05f, static_cast<std::uint32_t>(id + 1));
    std::vector<float> out(in.size());
    std::size_t at = 0;
    for (std::size_t block = 0; at < in.size(); ++block) {
        const std::size_t change = block / 3 + static_cast<std::size_t>(id);
        plugin.controls[length_port] = kLengths[change % std::size(kLengths)];
        plugin.controls[fast_port] = (change / 2) % 2 ? 1.0f : 0.0f;
        const std::size_t length = std::min<std::size_t>(200 + (block * 131 + static_cast<std::size_t>(id) * 17) % 900,
                                                         in.size() - at);
        plugin.run(&in[at], &out[at], length);
        at += length;
    }
    return out;
}

// Short-lived instances: made, run over two blocks at a new size, destroyed.
void churn(int id) {
    const std::vector<float> in = white_noise(1500, 0.05f, static_cast<std::uint32_t>(100 + id));
    std::vector<float> out(in.size());
    for (int round = 0; round < 20; ++round) {
        HostInstance plugin(44100);
        plugin.controls[length_port] = kLengths[static_cast<std::size_t>(round + id) % std::size(kLengths)];
        plugin.connect_controls();
        plugin.activate();
        plugin.run(in.data(), out.data(), 700);
        plugin.run(in.data() + 700, out.data() + 700, 800);
    }
}

TEST(Stress, ThreadsChangingFrameSizesMatchTheirSingleThreadedReplays) {
    {
        std::vector<const LADSPA_Descriptor*> seen(8);
        std::latch start(static_cast<std::ptrdiff_t>(seen.size()));
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                seen[i] = load_descriptor(0);
            });
        }
        for (auto& t : threads) t.join();
        ASSERT_NE(seen[0], nullptr);
        for (const auto* d : seen) EXPECT_EQ(d, seen[0]);
    }

    std::vector<std::vector<float>> expected;
    for (int id = 0; id < kStreams; ++id) expected.push_back(stream(id));

    std::vector<std::vector<float>> got(kStreams);
    std::latch start(kStreams + kChurners);
    std::vector<std::thread> threads;
    for (int id = 0; id < kStreams; ++id) {
        threads.emplace_back([&, id] {
            start.arrive_and_wait();
            got[id] = stream(id);
        });
    }
    for (int id = 0; id < kChurners; ++id) {
        threads.emplace_back([&, id] {
            start.arrive_and_wait();
            churn(id);
        });
    }
    for (auto& t : threads) t.join();
    for (int id = 0; id < kStreams; ++id) EXPECT_EQ(got[id], expected[id]) << "thread " << id;
}

}  // namespace
}  // namespace murmex::test
