/*
 * Holds the port bindings a processor reads and refreshes them before each call. Tests edit the
 * public controls; these are copied into the bound values at every set-up or run, so a change
 * takes effect at the next block. Processing a long input comes down to repeated single runs over
 * consecutive pieces.
 */
#include "processor_fixture.h"

#include "port_defaults.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>

namespace murmex::test {

float port_default(Port port) {
    // Made once, before any test counts allocations.
    static const std::vector<PortSpec> ports = get_ladspa_descriptor(0)->ports;
    // An index outside the port table throws from at(), and a port without a default throws just
    // below.
    const std::optional<Sample> value = host_default(ports.at(port));
    if (!value) throw std::invalid_argument(ports.at(port).name + " has no default");
    return *value;
}

Controls manual_model(float reduction, float noise_level, float noise_shape) {
    Controls c;
    c.automatic = 0.0f;
    c.reduction = reduction;
    c.noise_level = noise_level;
    c.noise_shape = noise_shape;
    return c;
}

Controls pass_through(float filter_length) {
    const Controls defaults;
    // Zero reduction under the manual model is what leaves the signal alone; level and shape
    // merely keep their defaults.
    Controls c = manual_model(0.0f, defaults.noise_level, defaults.noise_shape);
    c.filter_length = filter_length;
    return c;
}

Murmex sized_for(std::uint64_t filter_length) {
    Murmex m;
    m.reallocate(filter_length, frame_size_for(filter_length));
    return m;
}

ProcessorHarness::ProcessorHarness(const Controls& c) : controls(c) {
    const std::vector<PortSpec> ports = get_ladspa_descriptor(0)->ports;
    for (std::size_t i = 0; i < ports.size(); ++i) bindings_.push_back({ports[i].kind, ports[i], &values_[i], 0});
    // Latency is redirected from its slot in values_ to the public member, where tests read it.
    bindings_[port_latency].location = &latency;
    // References are taken only once bindings_ is full, because a growing vector would move its
    // elements and leave them dangling.
    for (PortBinding& b : bindings_) references_.emplace_back(b);
}

void ProcessorHarness::load_controls() {
    values_[port_reduction] = controls.reduction;
    values_[port_noise_level] = controls.noise_level;
    values_[port_noise_shape] = controls.noise_shape;
    values_[port_filter_length] = controls.filter_length;
    values_[port_residual] = controls.residual;
    values_[port_automatic] = controls.automatic;
    values_[port_reactivity] = controls.reactivity;
    values_[port_fast] = controls.fast;
    values_[port_adaptive] = controls.adaptive;
}

BlockMode ProcessorHarness::set_up() {
    load_controls();
    return processor.set_up_block(references_);
}

void ProcessorHarness::run(std::span<const float> in, std::span<float> out) {
    load_controls();
    bindings_[port_audio_in].location = const_cast<float*>(in.data());
    bindings_[port_audio_in].length = in.size();
    bindings_[port_audio_out].location = out.data();
    bindings_[port_audio_out].length = out.size();
    // The sample count comes from the input alone, so the output must be at least as long.
    processor.run(in.size(), references_);
}

std::vector<float> ProcessorHarness::process(std::span<const float> in, std::span<const std::size_t> blocks) {
    std::vector<float> out(in.size());
    process_into(in, out, blocks);
    return out;
}

void ProcessorHarness::process_into(std::span<const float> in, std::span<float> out,
                                    std::span<const std::size_t> blocks) {
    std::size_t at = 0;
    // For input that is not empty, the list needs at least one entry, and a nonzero one, or the
    // loop cannot advance.
    for (std::size_t i = 0; at < in.size(); ++i) {
        // Blocks of 100 and 300 over 1000 samples run as 100, 300, 100, 300, 100 and a last one
        // cut to 100.
        const std::size_t length = std::min(blocks[i % blocks.size()], in.size() - at);
        run(in.subspan(at, length), out.subspan(at, length));
        at += length;
    }
}

std::vector<float> ProcessorHarness::process(std::span<const float> in, std::size_t block) {
    // A list of one length, cycled, gives equal blocks with a shorter last one.
    const std::size_t blocks[] = {block};
    return process(in, blocks);
}

}  // namespace murmex::test
