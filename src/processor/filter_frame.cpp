// The per-frame filter: design a zero-phase FIR filter from the frame's own
// spectrum and the noise model, then apply it to the unwindowed frame by fast
// convolution. On return Re work_a[0..N) holds 2N times the filtered frame.
//
// The filter keeps nothing between frames: every buffer range it reads, it has
// written earlier in the same call. Nothing here allocates.
#include "filter_stages.h"
#include "hann.h"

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

// 1 - e^(-|X| / (m * N/4)): a bin at the modelled noise magnitude gets
// floor_gain, louder bins approach 1, quieter ones fall towards 0.
float bin_gain(Complex x, float m, float quarter_frame) {
    const float magnitude = std::hypotf(x.real(), x.imag());
    // A zero noise scale (0 dB reduction) passes everything, silent bins too.
    if (magnitude == 0.0f && m == 0.0f) return 1.0f;
    const float u = ((-magnitude) / m) / quarter_frame;
    return 1.0f - static_cast<float>(std::exp(static_cast<double>(u)));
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

}  // namespace

float taper(std::size_t k, std::size_t length) {
    const float phase = ((static_cast<float>(k) / static_cast<float>(length) + 0.5f) * 2.0f) * kPi;
    return (1.0f - static_cast<float>(std::cos(static_cast<double>(phase)))) * 0.5f;
}

void analyse_frame(Murmex& m) {
    const std::size_t n = m.frame_size;
    for (std::size_t i = 0; i < n; ++i) m.work_a[i] = {m.input_buffer[i] * hann(i, n), 0.0f};
    plan(m.fft_forward).transform(first(m.work_a, n), first(m.work_b, n));
}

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

void design_impulse_response(Murmex& m) {
    const std::size_t n = m.frame_size;
    plan(m.fft_inverse).transform(first(m.work_a, n), first(m.work_b, n));
    // Taps from y = work_b[0..N), written in place: the mirrored taps land
    // above N, so no y value is overwritten before it is read.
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

void apply_filter(Murmex& m) {
    const std::size_t n = m.frame_size;
    plan(m.fft_forward_long).transform(m.work_b, m.work_a);
    for (std::size_t j = 0; j < 2 * n; ++j) m.filter_response[j] = m.work_a[j].real();

    // As the filter has fewer than N taps, the circular product of the
    // zero-padded frame never wraps into the frame's own samples.
    for (std::size_t j = 0; j < n; ++j) m.work_a[j] = {m.input_buffer[j], 0.0f};
    std::fill(m.work_a.begin() + static_cast<std::ptrdiff_t>(n), m.work_a.end(), Complex{});
    plan(m.fft_forward_long).transform(m.work_a, m.work_b);
    for (std::size_t j = 0; j < 2 * n; ++j) {
        const float r = m.filter_response[j];
        m.work_b[j] = {m.work_b[j].real() * r, m.work_b[j].imag() * r};
    }
    plan(m.fft_inverse_long).transform(m.work_b, m.work_a);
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
