// Threads that each filter a fixed share of a file's channels through the
// rounds of audio that the caller publishes: channel c belongs to thread
// c % threads for the whole file, so each plugin instance is only ever run
// by one thread, round after round in order.
//
// Rounds are numbered from 0 as they are published, and round r lives in
// slot r % slots of the caller's buffers. A thread goes on to the next
// round published as soon as it has finished one, and sleeps only when it
// has caught up; the caller reuses a slot only once done() has said every
// thread finished the round in it.
//
// With no threads the round is filtered on the caller's thread inside
// publish(). The work itself must not throw; the caller may, at any time:
// destruction lets each thread finish the round it is in, then ends them.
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
    // `work(channel, slot)` filters one channel of the round in that slot.
    using Work = std::function<void(std::size_t channel, std::size_t slot)>;

    ChannelWorkers(std::size_t channels, std::size_t threads, std::size_t slots, Work work);
    ~ChannelWorkers();
    ChannelWorkers(const ChannelWorkers&) = delete;
    ChannelWorkers& operator=(const ChannelWorkers&) = delete;

    // Makes the next round, in slot published() % slots, available.
    void publish();
    std::size_t published() const { return published_; }
    // Waits until every thread has finished round `round` (< published()).
    void wait_done(std::size_t round);

private:
    void serve(std::size_t thread);
    void run_share(std::size_t thread, std::size_t round) const;

    std::size_t channels_;
    std::size_t thread_count_;
    std::size_t slots_;
    Work work_;
    std::mutex mutex_;
    std::condition_variable published_more_;
    std::condition_variable finished_one_;
    std::size_t published_ = 0;      // rounds published so far
    std::vector<std::size_t> done_;  // rounds each thread has finished
    bool stopping_ = false;
    std::vector<std::jthread> threads_;  // last: they end before the rest goes
};

// How many threads to filter `channels` channels on within a budget of
// `budget` threads: none (the caller's thread alone) for a budget of one,
// else one per channel up to the budget. The caller then only reads and
// writes, which overlaps the filtering.
std::size_t channel_threads(std::size_t channels, std::size_t budget);

}  // namespace murmex_denoise
