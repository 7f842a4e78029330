// Hosts that scan load, query and unload every plugin, and the host itself or
// other plugins in the same process may use FFTW. This program links FFTW
// directly, as such a host does, and loads the module with dlopen.
#include "module_cycle.h"

#include <fftw3.h>
#include <malloc.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace murmex::test {
namespace {

// The host's own transform of an impulse: every bin of its spectrum is 1.
void host_transform_of_an_impulse() {
    constexpr int n = 64;
    fftwf_complex* in = fftwf_alloc_complex(n);
    fftwf_complex* out = fftwf_alloc_complex(n);
    fftwf_plan plan = fftwf_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
    ASSERT_NE(plan, nullptr);
    for (int i = 0; i < n; ++i) in[i][0] = in[i][1] = 0.0f;
    in[0][0] = 1.0f;
    fftwf_execute(plan);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(out[i][0], 1.0f) << i;
        EXPECT_EQ(out[i][1], 0.0f) << i;
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

// Exact only without glibc's per-thread cache, whose free chunks count as in
// use: CTest runs this program with the cache switched off.
std::size_t heap_in_use() { return mallinfo2().uordblks; }

TEST(SharedFftw, HostPlansAfterThePluginIsUnloaded) {
    host_transform_of_an_impulse();
    LoadedPlugin plugin;
    ASSERT_NE(plugin.descriptor(), nullptr);
    EXPECT_EQ(run_one_instance(*plugin.descriptor()), 2048.0f);
    plugin.unload();
    host_transform_of_an_impulse();
}

TEST(SharedFftw, LoadRunUnloadCyclesDoNotGrowTheHeap) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer owns the allocator";
#endif
    // FFTW's planner fills its tables during the first two plannings of a
    // size, in any program; from then on a cycle must leave nothing behind.
    // The allocator may hand out a chunk a little larger than asked for (a
    // remainder too small to split), so where the instance lands moves the
    // heap in use by a chunk from one cycle to the next: the warm level is
    // the highest of a few cycles, which a leak then outgrows cycle by cycle.
    constexpr int kWarmUp = 2, kSettling = 4, kCycles = 20;
    for (int cycle = 0; cycle < kWarmUp; ++cycle) ASSERT_TRUE(load_run_unload());
    std::size_t warm = 0;
    for (int cycle = kWarmUp; cycle < kWarmUp + kSettling; ++cycle) {
        ASSERT_TRUE(load_run_unload());
        warm = std::max(warm, heap_in_use());
    }
    for (int cycle = kWarmUp + kSettling; cycle < kCycles; ++cycle) ASSERT_TRUE(load_run_unload());
    EXPECT_LE(heap_in_use(), warm);
}

}  // namespace
}  // namespace murmex::test
