// How a batch's --jobs budget is shared between its processes and their
// channel threads, decided on counts alone.
#include "batch_jobs.h"
#include "channel_workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace murmex_denoise {
namespace {

// The shares of the files started one after the other while none has
// ended, as a batch starts its first processes.
std::vector<std::size_t> first_shares(std::size_t jobs, std::size_t files) {
    std::vector<std::size_t> shares;
    std::size_t held = 0;
    for (std::size_t started = 0; started < std::min(jobs, files); ++started) {
        shares.push_back(thread_share(jobs, held, started, files - started));
        held += shares.back();
    }
    return shares;
}

struct ShareCase {
    std::size_t jobs;
    std::size_t files;
    std::vector<std::size_t> shares;
};

class FirstShares : public testing::TestWithParam<ShareCase> {};

TEST_P(FirstShares, FillTheBudgetEvenly) {
    const ShareCase& c = GetParam();
    EXPECT_EQ(first_shares(c.jobs, c.files), c.shares);
}

INSTANTIATE_TEST_SUITE_P(Budgets, FirstShares,
                         testing::Values(ShareCase{8, 16, std::vector<std::size_t>(8, 1)},  // one thread a file
                                         ShareCase{8, 2, {4, 4}}, ShareCase{8, 3, {3, 3, 2}},
                                         ShareCase{2, 1, {2}},  // a stereo file on two cores
                                         ShareCase{1, 5, {1}}, ShareCase{15, 4, {4, 4, 4, 3}}));

// Every budget and batch size: each file gets a thread at least, and the
// first files together never hold more than the budget, nor less once they
// are fewer than it.
TEST(ThreadShare, NeverExceedsTheBudgetAndLeavesNoneIdle) {
    for (std::size_t jobs = 1; jobs <= 20; ++jobs) {
        for (std::size_t files = 1; files <= 24; ++files) {
            const std::vector<std::size_t> shares = first_shares(jobs, files);
            std::size_t total = 0;
            for (const std::size_t share : shares) {
                EXPECT_GE(share, 1u);
                total += share;
            }
            EXPECT_EQ(total, jobs) << jobs << " jobs, " << files << " files";
        }
    }
}

// A file started when one of many ends takes the thread that ended with it.
TEST(ThreadShare, AFileAfterAnEndedOneTakesWhatItFreed) {
    EXPECT_EQ(thread_share(8, 7, 7, 9), 1u);
    EXPECT_EQ(thread_share(8, 4, 1, 1), 4u);
}

TEST(ChannelThreadCount, IsOnePerChannelWithinTheBudgetAndNoneForABudgetOfOne) {
    EXPECT_EQ(channel_threads(2, 1), 0u);
    EXPECT_EQ(channel_threads(8, 1), 0u);
    EXPECT_EQ(channel_threads(1, 4), 1u);
    EXPECT_EQ(channel_threads(2, 2), 2u);
    EXPECT_EQ(channel_threads(6, 4), 4u);
    EXPECT_EQ(channel_threads(2, 16), 2u);
}

}  // namespace
}  // namespace murmex_denoise
