/*
 * Filters one frame in the frequency domain with a gain curve derived from a noise model. The
 * windowed frame's spectrum is turned into gains, the gains into a short tapered impulse response,
 * and that into a response of twice the frame size, which multiplies the spectrum of the
 * unwindowed, zero-padded frame. The steps hand their results back and forth between work_a and
 * work_b, each overwriting what an earlier one left, so they only work in the order filter_frame
 * calls them. The output ends up in work_a.
 */
#include "reference_filter.h"

#include "reference_noise_model.h"

#include <algorithm>
#include <cmath>

namespace murmex::reference {

namespace {

constexpr float kPi = 3.1415927f;

// The work buffers hold two frames' worth of bins, while the short transforms take only the front
// half.
std::span<Complex> first(ComplexBuffer& buffer, std::size_t count) { return {buffer.data(), count}; }

// Computes 1 - exp(-|x| / (m * N/4)). A sine of amplitude A under the Hann window peaks at A *
// N/4, so m compares directly with an amplitude: at A = m the gain is 1 - 1/e, about 0.63. A zero
// m with a nonzero bin gives exp(-infinity) and gain 1; with both zero the quotient would be NaN,
// hence the early return.
float bin_gain(Complex x, float m, float quarter_frame) {
    const float magnitude = std::hypotf(x.real(), x.imag());
    if (magnitude == 0.0f && m == 0.0f) return 1.0f;
    const float u = ((-magnitude) / m) / quarter_frame;
    return 1.0f - static_cast<float>(std::exp(static_cast<double>(u)));
}

// Both ends are inclusive and lo must be a valid index, as it is read unconditionally.
float window_maximum(const ComplexBuffer& gains, std::size_t lo, std::size_t hi) {
    float best = gains[lo].real();
    for (std::size_t i = lo + 1; i <= hi; ++i) {
        if (gains[i].real() > best) best = gains[i].real();
    }
    return best;
}

Murmex sized_state(std::uint64_t filter_length) {
    Murmex m;
    m.reallocate(filter_length, frame_size_for(filter_length));
    return m;
}

}  // namespace

// The transforms take their sizes from state, so state must be declared before them in the class.
ReferenceFilter::ReferenceFilter(std::uint64_t filter_length)
    : state(sized_state(filter_length)),
      forward(state.frame_size, FftDirection::Forward),
      inverse(state.frame_size, FftDirection::Inverse),
      forward_long(2 * state.frame_size, FftDirection::Forward),
      inverse_long(2 * state.frame_size, FftDirection::Inverse) {}

float hann(std::size_t j, std::size_t n) {
    const float phase = ((static_cast<float>(j) / static_cast<float>(n)) * 2.0f) * kPi;
    const float v = static_cast<float>(std::cos(static_cast<double>(phase)));
    return (1.0f - v) * 0.5f;
}

// A Hann curve shifted by half a turn: 1 at k = 0, 0.5 at length / 4, and 0 at length / 2.
float taper(std::size_t k, std::size_t length) {
    const float phase = ((static_cast<float>(k) / static_cast<float>(length) + 0.5f) * 2.0f) * kPi;
    return (1.0f - static_cast<float>(std::cos(static_cast<double>(phase)))) * 0.5f;
}

void window_frame(ReferenceFilter& r) {
    Murmex& m = r.state;
    const std::size_t n = m.frame_size;
    for (std::size_t i = 0; i < n; ++i) m.work_a[i] = {m.input_buffer[i] * hann(i, n), 0.0f};
}

void analysis_transform(ReferenceFilter& r) {
    const std::size_t n = r.state.frame_size;
    r.forward.transform(first(r.state.work_a, n), first(r.state.work_b, n));
}

// Replaces bins 0 to N/2 of work_b by real gains. The noise level at bin k is noise_scale * (N /
// (100k))^(noise_shape / 20), so it equals noise_scale at k = N/100; with a shape of 20 it halves
// at N/50.
void gain_law(ReferenceFilter& r) {
    Murmex& m = r.state;
    const std::size_t n = m.frame_size;
    const std::size_t nyquist = n / 2;
    const float quarter_frame = static_cast<float>(n >> 2);
    const float exponent = m.noise_shape / 20.0f;
    for (std::size_t k = 0; k <= nyquist; ++k) {
        float scale = m.noise_scale;
        if (k == 0) {
            // The ratio would divide by zero at bin 0. For a positive shape the level grows
            // without limit towards it, so the gain there is 0.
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

// Widens each peak to n / filter_length bins on either side, for instance 2 bins for 8192 and
// 4096. Reading work_b and writing work_a keeps already widened values out of later windows.
void smooth_gains(ReferenceFilter& r) {
    Murmex& m = r.state;
    const std::size_t n = m.frame_size;
    const std::size_t nyquist = n / 2;
    const std::size_t half_width = n / m.filter_length;
    for (std::size_t j = 0; j < nyquist; ++j) {
        // Compared before subtracting because the indices are unsigned and would wrap.
        const std::size_t lo = j > half_width ? j - half_width : 0;
        const std::size_t hi = std::min(j + half_width, nyquist);
        const Complex s{window_maximum(m.work_b, lo, hi), 0.0f};
        m.work_a[j] = s;
        // The mirrored upper half makes the gains even, so their inverse transform is real.
        if (j > 0) m.work_a[n - j] = s;
    }
    // The Nyquist bin takes its value from the bins below it, leaving out its own gain.
    const std::size_t lo = nyquist - 1 > half_width ? nyquist - 1 - half_width : 0;
    m.work_a[nyquist] = {window_maximum(m.work_b, lo, nyquist - 1), 0.0f};
}

void inverse_transform(ReferenceFilter& r) {
    const std::size_t n = r.state.frame_size;
    r.inverse.transform(first(r.state.work_a, n), first(r.state.work_b, n));
}

// Keeps half - 1 taps on each side of lag 0, with negative lags at the end of the double-length
// buffer. For a length of 8, lags 1 to 3 also go to 2n - 1 to 2n - 3, and everything from 4 to 2n
// - 4 is cleared, including leftovers of earlier steps. The division by n scales the inverse
// transform.
void taps(ReferenceFilter& r) {
    Murmex& m = r.state;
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

void response_transform(ReferenceFilter& r) { r.forward_long.transform(r.state.work_b, r.state.work_a); }

// The taps are real and even, so the imaginary parts hold nothing but rounding.
void take_response(ReferenceFilter& r) {
    Murmex& m = r.state;
    for (std::size_t j = 0; j < 2 * m.frame_size; ++j) m.filter_response[j] = m.work_a[j].real();
}

// The zeros leave room for the filter's tails, which would otherwise wrap onto the frame in the
// circular convolution.
void pad_frame(ReferenceFilter& r) {
    Murmex& m = r.state;
    const std::size_t n = m.frame_size;
    for (std::size_t j = 0; j < n; ++j) m.work_a[j] = {m.input_buffer[j], 0.0f};
    std::fill(m.work_a.begin() + static_cast<std::ptrdiff_t>(n), m.work_a.end(), Complex{});
}

void padded_transform(ReferenceFilter& r) { r.forward_long.transform(r.state.work_a, r.state.work_b); }

// A real factor leaves each bin's phase alone, so the filter adds no delay.
void multiply_by_response(ReferenceFilter& r) {
    Murmex& m = r.state;
    for (std::size_t j = 0; j < 2 * m.frame_size; ++j) {
        const float g = m.filter_response[j];
        m.work_b[j] = {m.work_b[j].real() * g, m.work_b[j].imag() * g};
    }
}

void output_transform(ReferenceFilter& r) { r.inverse_long.transform(r.state.work_b, r.state.work_a); }

void ReferenceFilter::filter_frame() {
    window_frame(*this);
    analysis_transform(*this);
    // Has to run before gain_law, which reads the model and overwrites the spectrum in work_b with
    // gains.
    if (state.automatic) update_noise_model(state);
    gain_law(*this);
    smooth_gains(*this);
    inverse_transform(*this);
    taps(*this);
    response_transform(*this);
    take_response(*this);
    pad_frame(*this);
    padded_transform(*this);
    multiply_by_response(*this);
    output_transform(*this);
}

}  // namespace murmex::reference
