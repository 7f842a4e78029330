#include "channel_workers.h"

#include "stopping_signals.h"

#include <algorithm>

namespace murmex_denoise {

ChannelWorkers::ChannelWorkers(std::size_t channels, std::size_t threads, Work work)
    : channels_(channels), work_(std::move(work)) {
    threads_.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) threads_.emplace_back([this, t, threads] { serve(t, threads); });
}

ChannelWorkers::~ChannelWorkers() {
    if (threads_.empty()) return;
    wait();
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    started_.notify_all();
    threads_.clear();  // joins
}

void ChannelWorkers::start(std::size_t round) {
    if (threads_.empty()) {
        run_share(0, 1, round);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        round_ = round;
        busy_ = threads_.size();
        ++generation_;
    }
    started_.notify_all();
}

void ChannelWorkers::wait() {
    if (threads_.empty()) return;
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return busy_ == 0; });
}

void ChannelWorkers::serve(std::size_t thread, std::size_t threads) {
    // The stopping signals reach the main thread alone, which holds them
    // off where it must (temporary_file.h).
    const StoppingSignalsBlocked blocked;
    std::size_t seen = 0;
    for (;;) {
        std::size_t round = 0;
        {
            std::unique_lock lock(mutex_);
            started_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            round = round_;
        }
        run_share(thread, threads, round);
        bool last = false;
        {
            const std::lock_guard lock(mutex_);
            last = --busy_ == 0;
        }
        if (last) finished_.notify_one();
    }
}

void ChannelWorkers::run_share(std::size_t thread, std::size_t threads, std::size_t round) const {
    for (std::size_t channel = thread; channel < channels_; channel += threads) work_(channel, round);
}

std::size_t channel_threads(std::size_t channels, std::size_t budget) {
    return budget <= 1 ? 0 : std::min(channels, budget);
}

}  // namespace murmex_denoise
