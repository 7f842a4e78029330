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
#include "hann.h"
#include "vector_math.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace murmex {

namespace {

const FftPlan& plan(const std::optional<FftPlan>& p) {
    if (!p) throw std::runtime_error("FFT planner not initialized!");
    return *p;
}

std::span<Complex> first(ComplexBuffer& buffer, std::size_t count) { return {buffer.data(), count}; }
std::span<float> first_reals(ComplexBuffer& buffer, std::size_t count) {
    return interleaved(buffer).first(count);
}

float* interleaved_values(std::span<Complex> values) { return reinterpret_cast<float*>(values.data()); }

// Running maximum from the window's lowest index: only a greater value
// replaces it, so a NaN first in the window stays and a later one is skipped.
float window_maximum(const ComplexBuffer& gains, std::size_t lo, std::size_t hi) {
    float best = gains[lo].real();
    for (std::size_t i = lo + 1; i <= hi; ++i) {
        if (gains[i].real() > best) best = gains[i].real();
    }
    return best;
}

// window_maximum over [j - o, j + o] for every j in [from, to), all inside
// the gains; with o fixed the windows unroll and neighbouring j run side by
// side. "Greater replaces" keeps its NaN rule: v > best fails for a NaN
// either side, so the running maximum stays.
//
// With SSE2, four neighbouring j at a time: MAXPS(v, best) is exactly
// "v > best ? v : best" (it returns its second operand when either is NaN),
// taken over the window in the same order.
template <std::size_t o>
void interior_maxima(const ComplexBuffer& gains, ComplexBuffer& smoothed, std::size_t from, std::size_t to) {
    std::size_t j = from;
#if defined(__SSE2__)
    const float* g = reinterpret_cast<const float*>(gains.data());
    float* out = reinterpret_cast<float*>(smoothed.data());
    // The real parts of gains[i .. i+3].
    auto reals = [g](std::size_t i) {
        return _mm_shuffle_ps(_mm_loadu_ps(g + 2 * i), _mm_loadu_ps(g + 2 * i + 4), _MM_SHUFFLE(2, 0, 2, 0));
    };
    const __m128 zero = _mm_setzero_ps();
    for (; j + 4 <= to; j += 4) {
        __m128 best = reals(j - o);
        for (std::size_t i = j - o + 1; i <= j + o; ++i) best = _mm_max_ps(reals(i), best);
        _mm_storeu_ps(out + 2 * j, _mm_unpacklo_ps(best, zero));
        _mm_storeu_ps(out + 2 * j + 4, _mm_unpackhi_ps(best, zero));
    }
#endif
    for (; j < to; ++j) smoothed[j] = {window_maximum(gains, j - o, j + o), 0.0f};
}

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

}  // namespace

float taper(std::size_t k, std::size_t length) {
    const float phase = ((static_cast<float>(k) / static_cast<float>(length) + 0.5f) * 2.0f) * kPi;
    return (1.0f - static_cast<float>(std::cos(static_cast<double>(phase)))) * 0.5f;
}

std::span<const float> filtered_frame(const Murmex& m) { return interleaved(m.work_a).first(m.frame_size); }

// The Hann window in frequency: with X the frame's N-point spectrum (the
// even bins of the padded frame's 2N-point one) and circular neighbours,
// X_w[k] = 0.5 X[k] - 0.25 (X[k-1] + X[k+1]). The neighbours of bins 0 and
// N/2 beyond the half spectrum are the conjugates of those inside it.
void window_in_frequency(std::span<const Complex> padded, std::span<Complex> windowed) {
    const std::size_t nyquist = windowed.size() - 1;
    auto windowed_bin = [](Complex below, Complex at, Complex above) {
        const Complex sum(below.real() + above.real(), below.imag() + above.imag());
        return Complex(0.5f * at.real() - 0.25f * sum.real(), 0.5f * at.imag() - 0.25f * sum.imag());
    };
    windowed[0] = windowed_bin(std::conj(padded[2]), padded[0], padded[2]);
    std::size_t k = 1;
#if defined(__SSE2__)
    // Bins k and k + 1 side by side, with the same operations per part.
    const float* in = reinterpret_cast<const float*>(padded.data());
    float* out = interleaved_values(windowed);
    const __m128 half = _mm_set1_ps(0.5f), quarter = _mm_set1_ps(0.25f);
    auto even_pair = [in](std::size_t bin) {  // padded[bin], padded[bin + 2]
        return _mm_shuffle_ps(_mm_loadu_ps(in + 2 * bin), _mm_loadu_ps(in + 2 * bin + 4), _MM_SHUFFLE(1, 0, 1, 0));
    };
    // The pair's last load reaches bin 2k + 5, which must stay below 2 nyquist + 1.
    for (; k + 3 <= nyquist; k += 2) {
        const __m128 sum = _mm_add_ps(even_pair(2 * k - 2), even_pair(2 * k + 2));
        _mm_storeu_ps(out + 2 * k, _mm_sub_ps(_mm_mul_ps(half, even_pair(2 * k)), _mm_mul_ps(quarter, sum)));
    }
#endif
    for (; k < nyquist; ++k) windowed[k] = windowed_bin(padded[2 * k - 2], padded[2 * k], padded[2 * k + 2]);
    windowed[nyquist] =
        windowed_bin(padded[2 * nyquist - 2], padded[2 * nyquist], std::conj(padded[2 * nyquist - 2]));
}

void analyse_frame(Murmex& m) {
    const std::size_t n = m.frame_size;
    const std::span<float> padded = first_reals(m.work_a, 2 * n);
    std::copy_n(m.input_buffer.begin(), n, padded.begin());
    std::fill(padded.begin() + static_cast<std::ptrdiff_t>(n), padded.end(), 0.0f);
    plan(m.fft_forward_long).transform(padded, m.frame_spectrum);
    window_in_frequency(m.frame_spectrum, first(m.work_b, n / 2 + 1));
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
    // A rising model would need an infinite scale at DC; bin 0 is shut (u = 0).
    exponents[0] = m.noise_shape > 0.0f ? 0.0f : gain_exponent(exponents[0], m.noise_scale, quarter_frame);
    gain_exponents(exponents.subspan(1), std::span(m.slope_factors).subspan(1, nyquist), m.noise_scale,
                   quarter_frame);
    exp_in_double(exponents);
    for (std::size_t k = 0; k <= nyquist; ++k) m.work_b[k] = {1.0f - exponents[k], 0.0f};
}

void smooth_gains(Murmex& m) {
    const std::size_t n = m.frame_size;
    const std::size_t nyquist = n / 2;
    const std::size_t half_width = n / m.filter_length;
    // The real-output inverse reads bins 0..N/2 only; the even upper half
    // would be their copy. Frame sizes are powers of two and N/4 < L <= N/2,
    // so the half width is 2 or 3 for every frame.
    std::size_t j = 0;
    auto edge = [&](std::size_t to) {
        for (; j < to; ++j) {
            const std::size_t lo = j > half_width ? j - half_width : 0;
            const std::size_t hi = std::min(j + half_width, nyquist);
            m.work_a[j] = {window_maximum(m.work_b, lo, hi), 0.0f};
        }
    };
    edge(std::min(half_width, nyquist));
    const std::size_t inner_end = nyquist > half_width ? nyquist - half_width : 0;
    if (j < inner_end && (half_width == 2 || half_width == 3)) {
        if (half_width == 2) interior_maxima<2>(m.work_b, m.work_a, j, inner_end);
        if (half_width == 3) interior_maxima<3>(m.work_b, m.work_a, j, inner_end);
        j = inner_end;
    }
    edge(nyquist);
    // The Nyquist bin takes the bins just below it, not itself.
    const std::size_t lo = nyquist - 1 > half_width ? nyquist - 1 - half_width : 0;
    m.work_a[nyquist] = {window_maximum(m.work_b, lo, nyquist - 1), 0.0f};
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
    response_and_product(bins_a, m.frame_spectrum, std::span(m.filter_response).first(n + 1), bins_b);
    // R is real and even: R[2N - j] = R[j].
    for (std::size_t j = n + 1; j < 2 * n; ++j) m.filter_response[j] = m.filter_response[2 * n - j];
    const std::span<float> padded = first_reals(m.work_a, 2 * n);
    // The next frame's noise model may scan into work_b[N..2N): the upper
    // half of this filtered spectrum. The inverse may overwrite its input
    // bins, bin N among them, so that one is put back afterwards.
    mirror_conjugates(m.work_b);
    const Complex nyquist = bins_b[n];
    plan(m.fft_inverse_long).transform(bins_b, padded);
    m.work_b[n] = nyquist;
}

void Murmex::filter_frame() {
    analyse_frame(*this);                   // 1-2. window, spectrum
    if (automatic) update_noise_model();    // 3. the model includes this frame
    compute_gains(*this);                   // 4. gain law
    smooth_gains(*this);                    // 5. maximum over neighbours
    design_impulse_response(*this);         // 6-7. taps in circular order
    apply_filter(*this);                    // 8-12. fast convolution
}

}  // namespace murmex
