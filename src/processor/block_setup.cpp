// First stage of run(): read the controls, derive the frame geometry and the
// noise parameters, rebuild buffers and plans when the frame size changes,
// and report the latency. Then hand the block to the frame engine.
#include "denormal_guard.h"
#include "filter_stages.h"
#include "hann.h"
#include "murmex.h"
#include "noise_model.h"
#include "port_defaults.h"
#include "spectrum_levels.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace murmex {

namespace {

// Whole samples, raised to the shortest filter and capped at the longest, so
// no control value can make the plugin allocate more than the largest frame.
std::uint64_t requested_filter_length(float value) {
    if (!(value > 0.0f)) return kMinFilterLength;  // negative, zero or NaN
    if (value >= static_cast<float>(kMaxFilterLength)) return kMaxFilterLength;
    return std::max(static_cast<std::uint64_t>(value), kMinFilterLength);
}

bool switched_on(float value) { return value > 0.5f; }

SampleBuffer window_table(std::size_t n) {
    SampleBuffer table(n);
    for (std::size_t i = 0; i < n; ++i) table[i] = hann(i, n);
    return table;
}

SampleBuffer taper_table(std::size_t length) {
    SampleBuffer table(length / 2);
    for (std::size_t k = 0; k < table.size(); ++k) table[k] = taper(k, length);
    return table;
}

// N / (100 k): N and the integer product each converted to float, divided
// in float.
SampleBuffer slope_base_table(std::size_t n) {
    SampleBuffer table(n / 2 + 1, 1.0f);
    for (std::size_t k = 1; k <= n / 2; ++k) table[k] = static_cast<float>(n) / static_cast<float>(100 * k);
    return table;
}

DoubleBuffer natural_logarithms(const SampleBuffer& values) {
    DoubleBuffer table(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) table[k] = std::log(static_cast<double>(values[k]));
    return table;
}

// A NaN noise level or shape asks for nothing; the port's default, as a host
// derives it from the port table, keeps the model finite, so the automatic
// model can blend on from it later. Infinities stay: an infinite noise level
// honestly asks for silence.
float unless_nan(const PortBinding& binding) {
    const float value = binding.control_input();
    if (!std::isnan(value)) return value;
    const std::optional<Sample> fallback = host_default(binding.port_spec);
    if (!fallback) throw std::logic_error("port \"" + binding.port_spec.name + "\" has no default to stand in for NaN");
    return *fallback;
}

// Far beyond the ports' ranges a finite level or shape would make the gain
// law multiply zero by infinity. A level is kept where 10^(level/20) is a
// normal float, and a shape where (N/(100 i))^(shape/20) is one for every
// bin i of the largest frame (the ratio lies between 0.02 and 327.68).
// Infinities stay, as for NaN above.
constexpr float kNoiseLevelLimit = 700.0f;  // dB
constexpr float kNoiseShapeLimit = 300.0f;  // dB per decade

float within(float value, float limit) { return std::isfinite(value) ? std::clamp(value, -limit, limit) : value; }

bool within_port_range(const PortBinding& binding, float value) {
    const PortSpec& port = binding.port_spec;
    return (!port.lower_bound || value >= *port.lower_bound) && (!port.upper_bound || value <= *port.upper_bound);
}

}  // namespace

void Murmex::run(std::size_t sample_count, const PortBindings& bindings) {
    const DenormalsFlushed flushed;
    if (bindings.size() != port_count) throw std::invalid_argument("not every port is connected");
    const std::span<const Sample> in = bindings[port_audio_in].get().audio_input();
    const std::span<Sample> out = bindings[port_audio_out].get().audio_output();
    if (in.size() != sample_count || out.size() != sample_count) {
        throw std::invalid_argument("audio ports do not hold the block length");
    }
    const BlockMode mode = set_up_block(bindings);
    stream_block(in, out, mode);
}

BlockMode Murmex::set_up_block(const PortBindings& bindings) {
    auto control = [&](Port port) { return bindings[port].get().control_input(); };
    const float reduction = control(port_reduction);
    const float wanted_level = unless_nan(bindings[port_noise_level].get());
    const float wanted_shape = unless_nan(bindings[port_noise_shape].get());
    const float level = within(wanted_level, kNoiseLevelLimit);
    const float shape = within(wanted_shape, kNoiseShapeLimit);
    const float length = control(port_filter_length);
    const bool residual = switched_on(control(port_residual));
    automatic = switched_on(control(port_automatic));
    reactivity = control(port_reactivity);
    fast = switched_on(control(port_fast));
    // Switched on, the estimate starts from this block, not from whatever an
    // earlier stretch of the mode left.
    const bool adaptive_now = switched_on(control(port_adaptive));
    if (adaptive_now && !adaptive) clear(noise_spectrum);
    adaptive = adaptive_now;
    Sample& latency = bindings[port_latency].get().control_output();

    const std::uint64_t requested_length = requested_filter_length(length);
    const std::uint64_t requested_size = frame_size_for(requested_length);

    floor_gain = floor_gain_for(reduction);
    if (!automatic) {
        // Puts a component at exactly the noise level on floor_gain, by the
        // rule that turns the automatic model's fitted levels into its scale.
        noise_scale = scale_for_level(level, floor_gain);
        noise_shape = shape;
        // The automatic model blends on from a hand-set model only when the
        // ports' ranges could have set it: from one far outside (a level of
        // 700 dB) the blend would take many seconds to forget it, so the
        // first estimate replaces it outright, as after a reset. A reduction
        // below 0 dB or NaN counts as the 0 dB it is taken as.
        const bool in_range = within_port_range(bindings[port_noise_level], wanted_level) &&
                              within_port_range(bindings[port_noise_shape], wanted_shape) &&
                              (!(reduction > 0.0f) || within_port_range(bindings[port_reduction], reduction));
        if (!in_range) {
            model_ready = false;
            clear(noise_spectrum);
        }
    }

    if (requested_size != frame_size) reallocate(requested_length, requested_size);
    latency = static_cast<Sample>(frame_size);

    const std::size_t n = frame_size;
    const std::size_t overlap = overlap_for(n, fast);
    const std::size_t hop = hop_for(n, fast);
    return {residual, fast, overlap, hop, static_cast<float>(n / (2 * hop))};
}

// The one place where run() allocates. Everything is built before anything is
// replaced, so a failure leaves the previous geometry, buffers and plans whole.
void Murmex::reallocate(std::uint64_t length, std::uint64_t size) {
    const std::size_t n = size;
    SampleBuffer new_input(n);
    SampleBuffer new_output(n);
    SampleBuffer new_response(2 * n);
    ComplexBuffer new_a(2 * n);
    ComplexBuffer new_b(2 * n);
    ComplexBuffer new_frame_spectrum(n + 1);
    SampleBuffer new_window = window_table(n);
    SampleBuffer new_taper = taper_table(length);
    LevelBuffers new_level_buffers = level_buffers_for(n);
    SampleBuffer new_slope_bases = slope_base_table(n);
    DoubleBuffer new_slope_log_bases = natural_logarithms(new_slope_bases);
    SampleBuffer new_slope_factors(n / 2 + 1, 1.0f);
    NoiseSpectrum new_noise_spectrum = noise_spectrum_for(n);
    FftPlan inverse(n, FftDirection::Inverse, FftDomain::Real);
    FftPlan forward_long(2 * n, FftDirection::Forward, FftDomain::Real);
    FftPlan inverse_long(2 * n, FftDirection::Inverse, FftDomain::Real);

    filter_length = length;
    frame_size = size;
    input_buffer = std::move(new_input);
    output_buffer = std::move(new_output);
    filter_response = std::move(new_response);
    work_a = std::move(new_a);
    work_b = std::move(new_b);
    frame_spectrum = std::move(new_frame_spectrum);
    window = std::move(new_window);
    taper_values = std::move(new_taper);
    level_buffers = std::move(new_level_buffers);
    slope_bases = std::move(new_slope_bases);
    slope_log_bases = std::move(new_slope_log_bases);
    slope_factors = std::move(new_slope_factors);
    slope_factors_shape.reset();
    noise_spectrum = std::move(new_noise_spectrum);
    fft_inverse.emplace(std::move(inverse));
    fft_forward_long.emplace(std::move(forward_long));
    fft_inverse_long.emplace(std::move(inverse_long));
    fill = 0;
    model_ready = false;
    band_memory = {};
}

void Murmex::activate() {
    fill = 0;
    model_ready = false;
    band_memory = {};
    clear(noise_spectrum);
    std::ranges::fill(input_buffer, 0.0f);
    std::ranges::fill(output_buffer, 0.0f);
    std::ranges::fill(filter_response, 0.0f);
    std::ranges::fill(work_a, Complex{});
    std::ranges::fill(work_b, Complex{});
}

}  // namespace murmex
