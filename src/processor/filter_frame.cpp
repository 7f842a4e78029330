// The per-frame filter: design a zero-phase FIR filter from the frame's own
// spectrum and the noise model, then apply it to the unwindowed frame by fast
// convolution. On return Re work_a[0..N) holds 2N times the filtered frame.
//
// The filter keeps nothing between frames: every buffer range it reads, it has
// written earlier in the same call. Nothing here allocates.
#include "hann.h"
#include "murmex.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace murmex {

namespace {

const FftPlan& plan(const std::optional<FftPlan>& p) {
    if (!p) throw std::runtime_error("FFT planner not initialized!");
    return *p;
}

std::span<Complex> first(ComplexBuffer& buffer, std::size_t count) { return {buffer.data(), count}; }

// Raised-cosine taper of the impulse response: 1 at tap 0, 0 at tap L/2.
float taper(std::size_t k, std::size_t length) {
    const float phase = ((static_cast<float>(k) / static_cast<float>(length) + 0.5f) * 2.0f) * kPi;
    return (1.0f - static_cast<float>(std::cos(static_cast<double>(phase)))) * 0.5f;
}

// 1 - e^(-|X| / (m * N/4)): a bin at the modelled noise magnitude gets
// floor_gain, louder bins approach 1, quieter ones fall towards 0.
float bin_gain(Complex x, float m, float quarter_frame) {
    const float magnitude = std::hypotf(x.real(), x.imag());
    // A zero noise scale (0 dB reduction) passes everything, silent bins too.
    if (magnitude == 0.0f && m == 0.0f) return 1.0f;
    const float u = ((-magnitude) / m) / quarter_frame;
    return 1.0f - static_cast<float>(std::exp(static_cast<double>(u)));
}

// Gains G[0..K] into the real parts of work_b[0..K].
void compute_gains(Murmex& m) {
    const std::size_t n = m.frame_size;
    const std::size_t nyquist = n / 2;
    const float quarter_frame = static_cast<float>(n >> 2);
    const float exponent = m.noise_shape / 20.0f;
    for (std::size_t k = 0; k <= nyquist; ++k) {
        float scale = m.noise_scale;
        if (k == 0) {
            // A rising model would need an infinite scale at DC; bin 0 is shut.
            if (m.noise_shape > 0.0f) {
                m.work_b[0] = {0.0f, 0.0f};
                continue;
            }
        } else {
            const float ratio = static_cast<float>(n) / static_cast<float>(100 * k);
            scale = static_cast<float>(std::pow(static_cast<double>(ratio), static_cast<double>(exponent))) *
                    m.noise_scale;
        }
        m.work_b[k] = {bin_gain(m.work_b[k], scale, quarter_frame), 0.0f};
    }
}

// Running maximum from the window's lowest index: only a greater value
// replaces it, so a NaN first in the window stays and a later one is skipped.
float window_maximum(const ComplexBuffer& gains, std::size_t lo, std::size_t hi) {
    float best = gains[lo].real();
    for (std::size_t i = lo + 1; i <= hi; ++i) {
        if (gains[i].real() > best) best = gains[i].real();
    }
    return best;
}

// Smoothed gains S[0..K] from work_b, written into work_a[0..N) as a real,
// even spectrum.
void smooth_gains(Murmex& m) {
    const std::size_t n = m.frame_size;
    const std::size_t nyquist = n / 2;
    const std::size_t half_width = n / m.filter_length;
    for (std::size_t j = 0; j < nyquist; ++j) {
        const std::size_t lo = j > half_width ? j - half_width : 0;
        const std::size_t hi = std::min(j + half_width, nyquist);
        const Complex s{window_maximum(m.work_b, lo, hi), 0.0f};
        m.work_a[j] = s;
        if (j > 0) m.work_a[n - j] = s;
    }
    // The Nyquist bin takes the bins just below it, not itself.
    const std::size_t lo = nyquist - 1 > half_width ? nyquist - 1 - half_width : 0;
    m.work_a[nyquist] = {window_maximum(m.work_b, lo, nyquist - 1), 0.0f};
}

// Taps of the tapered impulse response from y in work_b[0..N), written in
// place in circular order over all of work_b[0..2N).
void place_taps(Murmex& m) {
    const std::size_t n = m.frame_size;
    const std::size_t length = m.filter_length;
    const std::size_t half = length / 2;
    const float size = static_cast<float>(n);
    m.work_b[0] = {m.work_b[0].real() / size, 0.0f};
    for (std::size_t k = 1; k < half; ++k) {
        const Complex tap{(m.work_b[k].real() / size) * taper(k, length), 0.0f};
        m.work_b[k] = tap;
        m.work_b[2 * n - k] = tap;
    }
    std::fill(m.work_b.begin() + static_cast<std::ptrdiff_t>(half),
              m.work_b.begin() + static_cast<std::ptrdiff_t>(2 * n - half + 1), Complex{});
}

}  // namespace

void Murmex::filter_frame() {
    const std::size_t n = frame_size;

    // 1-2. Analysis: the Hann-windowed frame and its spectrum X in work_b.
    for (std::size_t i = 0; i < n; ++i) work_a[i] = {input_buffer[i] * hann(i, n), 0.0f};
    plan(fft_forward).transform(first(work_a, n), first(work_b, n));

    // 3. The automatic model sees this frame's spectrum before the gains do.
    if (automatic) update_noise_model();

    // 4-5. Gains per bin, then their maximum over neighbouring bins.
    compute_gains(*this);
    smooth_gains(*this);

    // 6-7. Impulse response, cut to the filter length under a taper.
    plan(fft_inverse).transform(first(work_a, n), first(work_b, n));
    place_taps(*this);

    // 8. The filter's response on the 2N grid.
    plan(fft_forward_long).transform(work_b, work_a);
    for (std::size_t j = 0; j < 2 * n; ++j) filter_response[j] = work_a[j].real();

    // 9-12. Fast convolution of the zero-padded, unwindowed frame. As the
    // filter has fewer than N taps, the circular product never wraps into
    // the frame's own samples.
    for (std::size_t j = 0; j < n; ++j) work_a[j] = {input_buffer[j], 0.0f};
    std::fill(work_a.begin() + static_cast<std::ptrdiff_t>(n), work_a.end(), Complex{});
    plan(fft_forward_long).transform(work_a, work_b);
    for (std::size_t j = 0; j < 2 * n; ++j) {
        const float r = filter_response[j];
        work_b[j] = {work_b[j].real() * r, work_b[j].imag() * r};
    }
    plan(fft_inverse_long).transform(work_b, work_a);
}

}  // namespace murmex
