// The per-frame filter computed the straightforward way, kept as the standard
// that the fast path is held to: every window and taper value evaluated where
// it is used, the gain law's pow and exp called per bin, and complex
// transforms of the whole spectrum, written step by step as the frame's
// algorithm numbers them (1 window ... 12 inverse transform).
//
// It works on its own processor record (for the buffers and the noise-model
// fields, on which the automatic model of reference_noise_model runs) and its
// own complex plans. Steps 2, 6, 8, 10 and 12 are the transforms; every other
// step is a function of its inputs alone, so a test can hand it the outputs
// of the fast path's transforms and compare the results bit for bit.
#pragma once

#include "murmex.h"

#include <cstddef>
#include <cstdint>

namespace murmex::reference {

struct ReferenceFilter {
    explicit ReferenceFilter(std::uint64_t filter_length);

    Murmex state;  // buffers and noise model; its own plans are not used
    FftPlan forward;       // complex, N
    FftPlan inverse;       // complex, N
    FftPlan forward_long;  // complex, 2N
    FftPlan inverse_long;  // complex, 2N

    void filter_frame();  // steps 1 to 12; Re state.work_a[0..N) = 2N times the result
};

float hann(std::size_t j, std::size_t n);
float taper(std::size_t k, std::size_t length);

void window_frame(ReferenceFilter& r);        // 1: work_a[0..N) = (x w, 0)
void analysis_transform(ReferenceFilter& r);  // 2: work_b[0..N) = X
void gain_law(ReferenceFilter& r);            // 4: work_b[0..N/2] = (G, 0)
void smooth_gains(ReferenceFilter& r);        // 5: work_a[0..N) = (S, 0), even
void inverse_transform(ReferenceFilter& r);   // 6: work_b[0..N) = y
void taps(ReferenceFilter& r);                // 7: work_b[0..2N) = taps, circular
void response_transform(ReferenceFilter& r);  // 8a: work_a = transform of the taps
void take_response(ReferenceFilter& r);       // 8b: filter_response = Re work_a
void pad_frame(ReferenceFilter& r);           // 9: work_a = (x, 0) then zeros
void padded_transform(ReferenceFilter& r);    // 10: work_b = its transform
void multiply_by_response(ReferenceFilter& r);// 11: work_b *= R
void output_transform(ReferenceFilter& r);    // 12: work_a = inverse of work_b

}  // namespace murmex::reference
