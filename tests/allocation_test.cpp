// run() allocates only when the frame size changes.
#include "allocation_counter.h"
#include "processor_fixture.h"

#include <gtest/gtest.h>

namespace murmex::test {
namespace {

// One short run sizes the buffers; a single counting scope then spans uneven blocks, changing
// controls and a reactivation, which must count nothing, and last a longer filter, which must
// count something.
TEST(Allocation, StreamingAllocatesNothingOnceTheFrameSizeIsSet) {
    if (!allocation_counting_available()) GTEST_SKIP() << "the sanitizer owns the allocator";
    ProcessorHarness h;  // automatic model, normal mode
    h.controls.filter_length = 1000.0f;
    const std::vector<float> in = white_noise(40000, 0.05f, 3);
    std::vector<float> out(in.size());
    h.run(std::span(in).first(100), std::span(out).first(100));  // sizes the buffers

    // Opened only now, so that the vectors and the first run stay out of the count.
    CountingScope scope;
    std::size_t at = 100;
    const std::size_t blocks[] = {0, 1, 511, 4097, 9000, 300};
    for (std::size_t i = 0; at < in.size(); ++i) {
        // Modes and controls change between blocks; the frame size does not.
        h.controls.fast = (i / 3) % 2 ? 1.0f : 0.0f;
        h.controls.residual = i % 5 == 0 ? 1.0f : 0.0f;
        h.controls.automatic = i % 7 == 3 ? 0.0f : 1.0f;
        h.controls.adaptive = i % 4 < 2 ? 1.0f : 0.0f;
        // Both round up to 1024, as the first run's 1000 does.
        h.controls.filter_length = i % 2 ? 1024.0f : 600.0f;
        // The empty block leaves `at` in place while `i` moves on; the seventeenth block is cut
        // from 9000 to the 7473 samples left.
        const std::size_t length = std::min(blocks[i % std::size(blocks)], in.size() - at);
        h.run(std::span(in).subspan(at, length), std::span(out).subspan(at, length));
        at += length;
    }
    h.processor.activate();
    h.run(std::span(in).first(5000), std::span(out).first(5000));
    EXPECT_EQ(scope.allocations(), 0u);

    h.controls.filter_length = 4096.0f;
    h.run(std::span(in).first(10), std::span(out).first(10));
    EXPECT_GT(scope.allocations(), 0u) << "a new frame size reallocates (and the counter sees it)";
}

}  // namespace
}  // namespace murmex::test
