// The per-frame filter: design a zero-phase FIR filter from the frame's own
// spectrum and the noise model, then apply it to the unwindowed frame by fast
// convolution. On return filtered_frame() holds 2N times the filtered frame.
//
// The analysis spectrum is the windowed one, taken from the transform of the
// zero-padded frame that the convolution needs anyway (the window is a
// three-tap kernel in frequency), so a frame costs four transforms.
//
// Every signal here is real, so every transform is a real-data one: forward
// transforms keep the bins 0..N/2 (resp. 0..N) of a conjugate-even spectrum,
// inverse ones read only those. Real sequences live in the work buffers'
// storage seen as floats (interleaved()). The redundant upper halves are
// written only where a later reader needs them: the noise model, whose scan
// may run past N/2 (it reads the mirrored half of the analysis spectrum
// through the twins, spectrum_levels.h) and on into work_b[N..2N), the
// previous frame's filtered spectrum (the padded frame's transform times R),
// which a cheap copy fills in; and R's upper half, for the record's sake.
//
// The filter keeps nothing between frames beyond that scan range: every
// buffer range it reads, it has written earlier in the same call. Nothing
// here allocates.
#include "filter_stages.h"
#include "gain_law.h"
#include "hann.h"
#include "vector_math.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

namespace murmex {

namespace {

const FftPlan& plan(const std::optional<FftPlan>& p) {
    if (!p) throw std::runtime_error("FFT planner not initialized!");
    return *p;
}

std::span<Complex> first(ComplexBuffer& buffer, std::size_t count) { return {buffer.data(), count}; }
std::span<float> first_reals(ComplexBuffer& buffer, std::size_t count) { return interleaved(buffer).first(count); }

}  // namespace

// (N / (100 k))^(noise_shape / 20) for k = 1..N/2, recomputed only when the
// shape differs (by bits) from the one the table was made for: once in
// manual mode, every frame under the automatic model.
void refresh_slope_factors(Murmex& m) {
    const auto shape_bits = std::bit_cast<std::uint32_t>(m.noise_shape);
    if (m.slope_factors_shape == shape_bits) return;
    const std::size_t bins = m.frame_size / 2;
    pow_in_double(std::span(m.slope_bases).subspan(1, bins), std::span(m.slope_log_bases).subspan(1, bins),
                  m.noise_shape / 20.0f, std::span(m.slope_factors).subspan(1, bins));
    m.slope_factors_shape = shape_bits;
}

float taper(std::size_t k, std::size_t length) {
    const float phase = ((static_cast<float>(k) / static_cast<float>(length) + 0.5f) * 2.0f) * kPi;
    return (1.0f - static_cast<float>(std::cos(static_cast<double>(phase)))) * 0.5f;
}

std::span<const float> filtered_frame(const Murmex& m) { return interleaved(m.work_a).first(m.frame_size); }

void analyse_frame(Murmex& m) {
    const std::size_t n = m.frame_size;
    const std::span<float> padded = first_reals(m.work_a, 2 * n);
    std::copy_n(m.input_buffer.begin(), n, padded.begin());
    std::fill(padded.begin() + static_cast<std::ptrdiff_t>(n), padded.end(), 0.0f);
    plan(m.fft_forward_long).transform(padded, m.frame_spectrum);
    windowed_spectrum(m.frame_spectrum, first(m.work_b, n / 2 + 1));
}

void compute_gains(Murmex& m) {
    const std::size_t n = m.frame_size;
    const std::size_t nyquist = n / 2;
    const float quarter_frame = static_cast<float>(n >> 2);
    refresh_slope_factors(m);
    // filter_response is free until apply_filter: it holds the magnitudes,
    // then the exponents u, then e^u.
    const std::span<float> exponents = std::span(m.filter_response).first(nyquist + 1);
    magnitudes(first(m.work_b, nyquist + 1), exponents);
    exponents[0] = dc_gain_exponent(exponents[0], m.noise_scale, m.noise_shape, quarter_frame);
    gain_exponents(exponents.subspan(1), std::span(m.slope_factors).subspan(1, nyquist), m.noise_scale, quarter_frame);
    exp_in_double(exponents);
    complements(exponents, first(m.work_b, nyquist + 1));
}

void smooth_gains(Murmex& m) {
    const std::size_t n = m.frame_size;
    const std::size_t nyquist = n / 2;
    const std::size_t half_width = n / m.filter_length;
    const std::span<const Complex> gains = first(m.work_b, nyquist + 1);
    const std::span<Complex> smoothed = first(m.work_a, nyquist + 1);
    // S[j] = max G[j - o .. j + o], the windows cut at 0 and N/2. The
    // real-output inverse reads bins 0..N/2 only; the even upper half would
    // be their copy.
    auto cut_window = [&](std::size_t j) {
        const std::size_t lo = j > half_width ? j - half_width : 0;
        smoothed[j] = {running_maximum(gains, lo, std::min(j + half_width, nyquist)), 0.0f};
    };
    const std::size_t inner_begin = std::min(half_width, nyquist);
    const std::size_t inner_end = std::max(nyquist > half_width ? nyquist - half_width : 0, inner_begin);
    for (std::size_t j = 0; j < inner_begin; ++j) cut_window(j);
    window_maxima(gains, half_width, inner_begin, inner_end, smoothed);
    for (std::size_t j = inner_end; j < nyquist; ++j) cut_window(j);
    // The Nyquist bin takes the bins just below it, not itself.
    smoothed[nyquist] = {running_maximum(gains, nyquist - 1 > half_width ? nyquist - 1 - half_width : 0, nyquist - 1),
                         0.0f};
}

void design_impulse_response(Murmex& m) {
    const std::size_t n = m.frame_size;
    const std::span<float> taps = first_reals(m.work_b, 2 * n);
    plan(m.fft_inverse).transform(first(m.work_a, n / 2 + 1), taps.first(n));
    // Taps from y = taps[0..N), written in place: the mirrored taps land
    // above N, so no y value is overwritten before it is read.
    const std::size_t half = m.filter_length / 2;
    // y / N: N is a power of two, so the product with its exact reciprocal
    // is the same float as the quotient.
    const float per_size = 1.0f / static_cast<float>(n);
    taps[0] = taps[0] * per_size;
    for (std::size_t k = 1; k < half; ++k) {
        const float tap = (taps[k] * per_size) * m.taper_values[k];
        taps[k] = tap;
        taps[2 * n - k] = tap;
    }
    std::fill(taps.begin() + static_cast<std::ptrdiff_t>(half),
              taps.begin() + static_cast<std::ptrdiff_t>(2 * n - half + 1), 0.0f);
}

void apply_filter(Murmex& m) {
    const std::size_t n = m.frame_size;
    const std::span<Complex> bins_a = first(m.work_a, n + 1);
    const std::span<Complex> bins_b = first(m.work_b, n + 1);
    plan(m.fft_forward_long).transform(first_reals(m.work_b, 2 * n), bins_a);
    // R = Re of those bins, and the padded frame's spectrum (from
    // analyse_frame) times R, in one pass. As the filter has fewer than N
    // taps, the circular product never wraps into the frame's own samples.
    // The same pass writes their mirrored halves: R is real and even, R[2N -
    // j] = R[j], and the next frame's noise model may scan into
    // work_b[N..2N), the upper half of this filtered spectrum.
    response_and_product(bins_a, m.frame_spectrum, m.filter_response, first(m.work_b, 2 * n));
    const std::span<float> padded = first_reals(m.work_a, 2 * n);
    // The inverse may overwrite its input bins, bin N among them, so that
    // one is put back afterwards.
    const Complex nyquist = bins_b[n];
    plan(m.fft_inverse_long).transform(bins_b, padded);
    m.work_b[n] = nyquist;
}

void Murmex::filter_frame() {
    analyse_frame(*this);                 // 1-2. window, spectrum
    if (automatic) update_noise_model();  // 3. the model includes this frame
    if (adaptive) {
        compute_adaptive_gains(*this);  // 4. gains from the per-bin noise estimate
    } else {
        compute_gains(*this);  // 4. gain law
    }
    smooth_gains(*this);             // 5. maximum over neighbours
    design_impulse_response(*this);  // 6-7. taps in circular order
    apply_filter(*this);             // 8-12. fast convolution
}

}  // namespace murmex
