// run() flushes subnormals while it works and leaves the caller's
// floating-point control state as it found it, however it returns.
#include "denormal_guard.h"
#include "processor_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace murmex::test {
namespace {

// Runs `body` with the thread's control word set to `word`, and returns the
// word found afterwards; the test's own state is put back.
template <class Body>
std::uint64_t control_after(std::uint64_t word, Body&& body) {
    const std::uint64_t own = floating_point_control();
    set_floating_point_control(word);
    body();
    const std::uint64_t after = floating_point_control();
    set_floating_point_control(own);
    return after;
}

float product(float a, float b) {
    volatile float x = a, y = b;
    return x * y;
}

TEST(DenormalsFlushed, FlushesInsideTheScopeOnly) {
    if (flush_to_zero_bits() == 0) GTEST_SKIP() << "this processor keeps subnormals";
    const std::uint64_t plain = floating_point_control() & ~flush_to_zero_bits();
    const std::uint64_t after = control_after(plain, [&] {
        {
            const DenormalsFlushed flushed;
            EXPECT_EQ(floating_point_control() & flush_to_zero_bits(), flush_to_zero_bits());
            EXPECT_EQ(product(1e-30f, 1e-10f), 0.0f) << "a subnormal result is flushed";
        }
        EXPECT_GT(product(1e-30f, 1e-10f), 0.0f) << "outside, it is kept";
    });
    // That product raised the underflow flag since; the flush bits are off.
    EXPECT_EQ(after & flush_to_zero_bits(), 0u);
}

std::vector<std::uint64_t> caller_states() {
    const std::uint64_t own = floating_point_control();
    return {own & ~flush_to_zero_bits(), own | flush_to_zero_bits()};
}

TEST(DenormalsFlushed, RunRestoresTheCallersStateWhenItReturns) {
    ProcessorHarness h;
    h.controls.filter_length = 128.0f;
    const std::vector<float> in = white_noise(1000, 1e-39f, 2);  // subnormal input
    std::vector<float> out(in.size());
    for (const std::uint64_t state : caller_states()) {
        EXPECT_EQ(control_after(state, [&] { h.run(in, out); }), state);
    }
}

TEST(DenormalsFlushed, RunRestoresTheCallersStateWhenItThrows) {
    for (const std::uint64_t state : caller_states()) {
        // Before any work: not every port is connected.
        Murmex unbound;
        EXPECT_EQ(control_after(state, [&] { EXPECT_THROW(unbound.run(0, {}), std::invalid_argument); }), state);

        // In the middle of a frame: a plan has gone missing.
        ProcessorHarness h;
        h.controls.filter_length = 128.0f;
        const std::vector<float> in = white_noise(1000, 0.1f, 2);
        std::vector<float> out(in.size());
        h.run(std::span(in).first(10), std::span(out).first(10));
        h.processor.fft_inverse_long.reset();
        EXPECT_EQ(control_after(state, [&] { EXPECT_THROW(h.run(in, out), std::runtime_error); }), state);
    }
}

}  // namespace
}  // namespace murmex::test
