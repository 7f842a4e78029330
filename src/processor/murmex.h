// Murmex: a single-channel spectral noise reducer.
//
// The stream is cut into frames of frame_size (N) samples that start hop
// samples apart. For every frame, filter_frame designs a zero-phase FIR filter
// from the frame's own spectrum and a noise model (set by hand or estimated by
// update_noise_model), and applies it to the frame; the frame engine
// overlap-adds the filtered frames under a Hann window. Output is the input
// delayed by exactly N samples, which run() reports on the "latency" port.
//
// Allocation: run() allocates only when the requested frame size differs from
// the current one (reallocate); every other path works in memory made there.
// Thread-safety: one instance is driven from one thread at a time; instances
// share nothing.
//
// Numbers: single precision in the order the formulas are written; pow, log,
// log10, exp and cos are taken in double on the widened float argument and
// rounded back to float. The build must not contract or reorder float math.
#pragma once

#include "fft_plan.h"
#include "gain_law.h"
#include "noise_spectrum.h"
#include "occupied_band.h"
#include "plugin_interface.h"
#include "spectrum_levels.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace murmex {

// Indexes of the ports in the plugin's port table.
enum Port : std::size_t {
    port_audio_in,
    port_audio_out,
    port_reduction,
    port_noise_level,
    port_noise_shape,
    port_filter_length,
    port_residual,
    port_automatic,
    port_reactivity,
    port_fast,
    port_latency,
    port_adaptive,
    port_count
};

inline constexpr std::uint64_t kMinFilterLength = 128;    // samples
inline constexpr std::uint64_t kMaxFilterLength = 16384;  // samples; frame 32768

// N for a filter length L: twice the smallest power of two >= L, so that a
// filter of fewer than N taps never wraps in the 2N-point convolution.
constexpr std::uint64_t frame_size_for(std::uint64_t filter_length) { return 2 * std::bit_ceil(filter_length); }

// Samples shared by neighbouring frames: three quarters of a frame, half in
// fast mode; the hop between frame starts is the rest.
constexpr std::size_t overlap_for(std::size_t frame_size, bool fast) {
    return fast ? frame_size / 2 : 3 * frame_size / 4;
}
constexpr std::size_t hop_for(std::size_t frame_size, bool fast) { return frame_size - overlap_for(frame_size, fast); }

// Settings of one block, read from the controls at its start.
struct BlockMode {
    bool residual;        // output what the filter removes
    bool fast;            // half overlap instead of three quarters
    std::size_t overlap;  // samples shared by neighbouring frames
    std::size_t hop;      // samples between frame starts
    float normalization;  // window weight that covers one sample
};

class Murmex final : public PluginProcessor {
public:
    Murmex() = default;

    void activate() override;
    void run(std::size_t sample_count, const PortBindings& bindings) override;
    void deactivate() override {}

    // Stages of run(), in order (block_setup, frame_engine, filter_frame,
    // noise_model). Public so that tests can drive a single stage.
    BlockMode set_up_block(const PortBindings& bindings);
    void reallocate(std::uint64_t length, std::uint64_t size);
    void stream_block(std::span<const Sample> in, std::span<Sample> out, const BlockMode& mode);
    void filter_frame();
    void update_noise_model();

    // Stream buffers and geometry.
    SampleBuffer input_buffer;        // frame being assembled, N samples
    SampleBuffer output_buffer;       // overlap-add accumulator, N samples
    std::uint64_t fill = 0;           // valid samples at the start of input_buffer
    std::uint64_t filter_length = 0;  // L: FIR length in samples, >= 128 once set up
    std::uint64_t frame_size = 0;     // N = 2 * bit_ceil(L); also the latency, samples
    SampleBuffer filter_response;     // filter's response on the 2N grid
    ComplexBuffer work_a;             // scratch, 2N values
    ComplexBuffer work_b;             // scratch, 2N values; spectrum for the model
    // Bins 0..N of the 2N-point transform of the zero-padded frame: the
    // convolution's input, and at its even bins the frame's N-point
    // spectrum, from which the analysis takes the windowed one.
    ComplexBuffer frame_spectrum;

    // Tables that depend only on the frame geometry, filled by reallocate
    // with the very formula each use would evaluate, hence bit-identical.
    SampleBuffer window;        // hann(i, N), i < N: analysis, synthesis, dry start
    SampleBuffer taper_values;  // taper(k, L), k < L/2
    // The noise model's x axis, and its levels of this frame's bins 0..N/2
    // with the powers they are taken from (spectrum_levels).
    LevelBuffers level_buffers;

    // The gain law's bases N / (100 k) in float and their natural logarithms
    // in double, index k for 1 <= k <= N/2 (index 0 unused).
    SampleBuffer slope_bases;
    DoubleBuffer slope_log_bases;
    // Its per-bin slope factors, slope_bases[k]^(noise_shape / 20), valid for
    // the noise_shape whose bits are kept.
    SampleBuffer slope_factors;
    std::optional<std::uint32_t> slope_factors_shape;
    // ln(1 - floor_gain) as the automatic model's scale takes it, valid for
    // the floor_gain whose bits are kept.
    float floor_log = 0.0f;
    std::optional<std::uint32_t> floor_log_gain;

    // Transforms on the work buffers, created with the buffers. All three are
    // real-data plans: forward from real values to the N + 1 bins of a
    // conjugate-even spectrum, inverse from N/2 + 1 (resp. N + 1) bins back.
    // No N-point forward plan: the analysis spectrum comes from the 2N-point
    // transform of the padded frame, which the convolution needs anyway.
    std::optional<FftPlan> fft_inverse;       // inverse, N
    std::optional<FftPlan> fft_forward_long;  // forward, 2N
    std::optional<FftPlan> fft_inverse_long;  // inverse, 2N

    // Noise model and its controls.
    float noise_scale = 0.0f;      // gain-law scale at the reference bin N/100 (linear)
    float floor_gain = 0.0f;       // gain at the noise level: 10^(-reduction/20)
    float noise_shape = 0.0f;      // fall of the noise level, dB per decade of bin index
    float reactivity = 0.0f;       // blend weight of each new estimate, as the host set it
    bool automatic = false;        // the model is estimated from the signal
    bool model_ready = false;      // the automatic model holds a first estimate
    bool fast = false;             // the block's mode: hop N/2 rather than N/4, as the model's time constants count
    bool adaptive = false;         // the block's mode: the gain step uses the per-bin noise estimate
    BandMemory band_memory;        // the recording's band, carried across frames
    NoiseSpectrum noise_spectrum;  // the per-bin noise estimate, carried across frames
};

}  // namespace murmex
