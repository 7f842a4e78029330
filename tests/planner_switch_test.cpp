// When the module makes FFTW's planner thread-safe. This program stands in
// for FFTW's switch (it exports the symbol, so the module's call lands here)
// and counts the calls. It is its own program because looking up the real
// switch pins FFTW's thread library in memory, which would hide the unload
// fault that unload_test.cpp checks.
#include "module_cycle.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {
std::atomic<int> thread_safe_switches{0};
}

extern "C" __attribute__((visibility("default"))) void fftwf_make_planner_thread_safe() {
    thread_safe_switches.fetch_add(1);
    using Switch = void (*)();
    static const auto real = reinterpret_cast<Switch>(dlsym(RTLD_NEXT, "fftwf_make_planner_thread_safe"));
    if (real != nullptr) real();
}

namespace murmex::test {
namespace {

TEST(PlannerSwitch, IsThrownOnceAtTheFirstDescriptorRequest) {
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    EXPECT_EQ(thread_safe_switches.load(), 0) << "loading alone changes nothing";
    ASSERT_NE(plugin.descriptor(), nullptr);
    EXPECT_EQ(thread_safe_switches.load(), 1) << "before any instance or plan exists";
    run_one_instance(*plugin.descriptor());
    plugin.unload();
    for (int cycle = 0; cycle < 3; ++cycle) ASSERT_TRUE(load_run_unload());
    EXPECT_EQ(thread_safe_switches.load(), 1) << "once per process, across loads";
}

}  // namespace
}  // namespace murmex::test
