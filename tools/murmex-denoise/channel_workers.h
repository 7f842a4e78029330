// Threads that each run a fixed share of a file's channels, one round at a
// time: start() hands every thread the same round, wait() returns once all
// have finished it. Channel c belongs to thread c % threads for the whole
// file, so each plugin instance is only ever run by one thread, in order.
//
// With no threads the round runs on the caller's thread inside start().
// The work itself must not throw; the caller may, between start() and
// wait(): destruction waits for the round under way, then ends the threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace murmex_denoise {

class ChannelWorkers {
public:
    // `work(channel, round)` filters one channel for the round's buffers.
    using Work = std::function<void(std::size_t channel, std::size_t round)>;

    ChannelWorkers(std::size_t channels, std::size_t threads, Work work);
    ~ChannelWorkers();
    ChannelWorkers(const ChannelWorkers&) = delete;
    ChannelWorkers& operator=(const ChannelWorkers&) = delete;

    void start(std::size_t round);
    void wait();

private:
    void serve(std::size_t thread, std::size_t threads);
    void run_share(std::size_t thread, std::size_t threads, std::size_t round) const;

    std::size_t channels_;
    Work work_;
    std::mutex mutex_;
    std::condition_variable started_;
    std::condition_variable finished_;
    std::size_t generation_ = 0;  // rounds started so far
    std::size_t round_ = 0;       // the argument of the last start()
    std::size_t busy_ = 0;        // threads still in the current round
    bool stopping_ = false;
    std::vector<std::jthread> threads_;
};

// How many threads to filter `channels` channels on within a budget of
// `budget` threads: none (the caller's thread alone) for a budget of one,
// else one per channel up to the budget. The caller then only reads and
// writes, which overlaps the filtering.
std::size_t channel_threads(std::size_t channels, std::size_t budget);

}  // namespace murmex_denoise
