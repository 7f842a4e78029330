// Drives a Murmex processor through its own operations, with the port
// bindings that the plugin boundary would hand it, starting from the control
// values a host that applies the port defaults would set. The processor's
// tests, the benchmarks and the figures of docs/how-it-works.md share it.
#pragma once

#include "murmex.h"
#include "plugin_description.h"
#include "signals.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace murmex::test {

// The default a host derives for the control at `port` from the port table.
float port_default(Port port);

// Control values as a host that applies the port defaults would set them.
struct Controls {
    float reduction = port_default(port_reduction);
    float noise_level = port_default(port_noise_level);
    float noise_shape = port_default(port_noise_shape);
    float filter_length = port_default(port_filter_length);
    float residual = port_default(port_residual);
    float automatic = port_default(port_automatic);
    float reactivity = port_default(port_reactivity);
    float fast = port_default(port_fast);
    float adaptive = port_default(port_adaptive);
};

// The hand-set noise model at the given reduction, level and shape.
Controls manual_model(float reduction, float noise_level, float noise_shape);
// Settings that make the filter pass every frame unchanged.
Controls pass_through(float filter_length = 4096.0f);

// A processor with buffers and plans for the given filter length.
Murmex sized_for(std::uint64_t filter_length);

class ProcessorHarness {
public:
    explicit ProcessorHarness(const Controls& controls = {});
    ProcessorHarness(const ProcessorHarness&) = delete;
    ProcessorHarness& operator=(const ProcessorHarness&) = delete;

    Controls controls;      // read by the next run
    float latency = -1.0f;  // written by the processor
    Murmex processor;

    // Only the block set-up of a run, on the current controls.
    BlockMode set_up();
    // One run over `in`, writing `out` (which may be the same memory).
    void run(std::span<const float> in, std::span<float> out);
    // The whole input in consecutive blocks of the given lengths, cycled.
    std::vector<float> process(std::span<const float> in, std::span<const std::size_t> blocks);
    std::vector<float> process(std::span<const float> in, std::size_t block = 512);
    // The same into `out` (as long as `in`), allocating nothing of its own.
    void process_into(std::span<const float> in, std::span<float> out, std::span<const std::size_t> blocks);

private:
    void load_controls();
    std::array<float, port_count> values_{};
    std::vector<PortBinding> bindings_;
    PortBindings references_;
};

}  // namespace murmex::test
