// Second stage of run(): turn host blocks of any length into overlapping
// frames, filter each completed frame, overlap-add it under the synthesis
// window and write the block's output N samples late.
//
// Alignment: after a hop, output_buffer[j] accumulates stream sample T + j
// (T the first sample of that frame) and input_buffer[i] holds T + hop + i.
// The input may be the output buffer itself (in-place hosts): every stage
// reads a stretch of input before it writes the same stretch of output.
#include "filter_stages.h"
#include "murmex.h"
#include "vector_math.h"

#include <algorithm>

namespace murmex {

namespace {

// The first `overlap` stream samples lack the windows of frames that would
// have started before sample 0; fill that weight in with the dry input so the
// weights of every sample sum to `normalization` from the first one on.
void compensate_dry_start(Murmex& m, const BlockMode& mode) {
    for (std::size_t u = 0; u < mode.overlap; ++u) {
        const float x = m.input_buffer[u];
        float weight = 0.0f;
        for (std::size_t i = 0; i <= u / mode.hop; ++i) weight += m.window[u % mode.hop + i * mode.hop];
        const float dry = (mode.normalization - weight) * x;
        m.output_buffer[mode.hop + u] = mode.residual ? dry - mode.normalization * x : dry;
    }
}

void shift_left(SampleBuffer& buffer, std::size_t by, std::size_t count) {
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(by),
              buffer.begin() + static_cast<std::ptrdiff_t>(by + count), buffer.begin());
}

// Residual mode subtracts the input that this frame brings in, at the full
// window weight `normalization` that the filtered frames add up to, so that
// after the final division what is left is filtered minus input: silence when
// the filter passes everything.
void seed_new_part(Murmex& m, const BlockMode& mode) {
    for (std::size_t i = mode.overlap; i < m.frame_size; ++i) {
        m.output_buffer[i] = mode.residual ? -(mode.normalization * m.input_buffer[i]) : 0.0f;
    }
}

// The hop's shift of the accumulator and the overlap-add in one pass: the
// overlap of earlier frames, output_buffer[hop..N), is read a hop further on
// as each sum goes to its new place, so that those samples are not moved
// first; the new part, seeded, is added to in place.
void overlap_add_filtered(Murmex& m, const BlockMode& mode) {
    const std::size_t n = m.frame_size;
    // The long inverse transform is unscaled: it leaves 2N times the result.
    // 2N is a power of two, so the product with its exact reciprocal is the
    // same float as the quotient.
    const float per_scale = 1.0f / static_cast<float>(2 * n);
    const std::span<const float> filtered = filtered_frame(m);
    const std::span<const float> window(m.window);
    const std::span<float> out(m.output_buffer);
    add_scaled_and_weighted(filtered.first(mode.overlap), per_scale, window.first(mode.overlap),
                            out.subspan(mode.hop, mode.overlap), out.first(mode.overlap));
    seed_new_part(m, mode);
    add_scaled_and_weighted(filtered.subspan(mode.overlap), per_scale, window.subspan(mode.overlap),
                            out.subspan(mode.overlap));
}

}  // namespace

void Murmex::stream_block(std::span<const Sample> in, std::span<Sample> out, const BlockMode& mode) {
    const std::size_t n = frame_size;
    const std::size_t count = in.size();
    std::size_t p = 0;  // block samples consumed so far
    auto copy_in = [&](std::size_t from, std::size_t length, std::size_t to) {
        std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(from), length,
                    input_buffer.begin() + static_cast<std::ptrdiff_t>(to));
    };
    auto copy_out = [&](std::size_t from, std::size_t length, std::size_t to) {
        std::copy_n(output_buffer.begin() + static_cast<std::ptrdiff_t>(from), length,
                    out.begin() + static_cast<std::ptrdiff_t>(to));
    };

    // 1. Warm-up: collect the first `overlap` samples of a stream.
    if (fill < mode.overlap) {
        const std::size_t k = std::min<std::size_t>(mode.overlap - fill, count);
        copy_in(0, k, fill);
        copy_out(0, k, 0);
        fill += k;
        p = k;
        // 2. Dry compensation, once per stream start.
        if (fill == mode.overlap) compensate_dry_start(*this, mode);
    }

    // 3. One hop for every frame that the block completes.
    while (count - p >= n - fill) {
        const std::size_t k = n - fill;
        copy_in(p, k, fill);
        copy_out(fill - mode.overlap, k, p);
        fill = mode.overlap;
        filter_frame();
        overlap_add_filtered(*this, mode);
        shift_left(input_buffer, mode.hop, mode.overlap);
        p += k;
    }

    // 4. Tail: buffer what is left for the next block.
    if (const std::size_t r = count - p; r > 0) {
        copy_in(p, r, fill);
        copy_out(fill - mode.overlap, r, p);
        fill += r;
    }

    // 5. Normal mode's frames overlap with a window weight of 2: the exact
    // reciprocal 0.5 gives the quotient's float.
    if (!mode.fast) {
        const float per_weight = 1.0f / mode.normalization;
        for (Sample& y : out) y = y * per_weight;
    }
}

}  // namespace murmex
