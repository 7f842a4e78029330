/*
 * Filters each published round on fixed worker threads and lets the caller wait for a given round.
 * publish() raises a counter, each thread in serve() works through the rounds up to it and notes
 * its progress in done_, and wait_done() sleeps until every thread is past the round asked for.
 * The mutex guards these counters, not the filtering itself.
 */
#include "channel_workers.h"

#include "stopping_signals.h"

#include <algorithm>

namespace murmex_denoise {

// At least 1 even without threads, because run_share() steps by it and a step of 0 would never
// end.
ChannelWorkers::ChannelWorkers(std::size_t channels, std::size_t threads, std::size_t slots, Work work)
    : channels_(channels), thread_count_(std::max<std::size_t>(1, threads)), slots_(slots), work_(std::move(work)),
      done_(threads, 0) {
    threads_.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) threads_.emplace_back([this, t] { serve(t); });
}

ChannelWorkers::~ChannelWorkers() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    published_more_.notify_all();
    threads_.clear();  // joins
}

void ChannelWorkers::publish() {
    if (threads_.empty()) {
        run_share(0, published_++);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        ++published_;
    }
    published_more_.notify_all();
}

void ChannelWorkers::wait_done(std::size_t round) {
    if (threads_.empty()) return;
    std::unique_lock lock(mutex_);
    finished_one_.wait(lock,
                       [&] { return std::ranges::all_of(done_, [&](std::size_t done) { return done > round; }); });
}

void ChannelWorkers::serve(std::size_t thread) {
    // The stopping signals reach the main thread alone, which holds them
    // off where it must (temporary_file.h).
    const StoppingSignalsBlocked blocked;
    for (std::size_t round = 0;; ++round) {
        {
            std::unique_lock lock(mutex_);
            published_more_.wait(lock, [&] { return stopping_ || published_ > round; });
            // Checked before the round is run, so rounds published but not yet begun are dropped.
            if (stopping_) return;
        }
        run_share(thread, round);
        {
            const std::lock_guard lock(mutex_);
            done_[thread] = round + 1;
        }
        finished_one_.notify_one();
    }
}

void ChannelWorkers::run_share(std::size_t thread, std::size_t round) const {
    // With 5 channels on 2 threads, thread 0 takes 0, 2 and 4, thread 1 takes 1 and 3.
    for (std::size_t channel = thread; channel < channels_; channel += thread_count_) work_(channel, round % slots_);
}

std::size_t channel_threads(std::size_t channels, std::size_t budget) {
    return budget <= 1 ? 0 : std::min(channels, budget);
}

}  // namespace murmex_denoise
