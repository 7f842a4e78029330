// A minimal LADSPA host for tests: loads the built module with dlopen, as
// Audacity or sox would, and drives instances through the descriptor only.
#pragma once

#include "starting_controls.h"

#include <ladspa.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace murmex::test {

inline constexpr unsigned long kPorts = 12;
enum HostPort : unsigned long {
    in_port,
    out_port,
    reduction_port,
    level_port,
    shape_port,
    length_port,
    residual_port,
    automatic_port,
    reactivity_port,
    fast_port,
    latency_port,
    adaptive_port
};
// The control inputs in port order: every port but the audio ports and
// "latency", which is not the last port.
inline constexpr HostPort kControlInputs[] = {reduction_port, level_port,      shape_port, length_port,  residual_port,
                                              automatic_port, reactivity_port, fast_port,  adaptive_port};

// The module, loaded once per process and never unloaded while tests run.
const LADSPA_Descriptor* load_descriptor(unsigned long index);
const LADSPA_Descriptor& murmex_descriptor();

// The output of run(in, out, length) called over `in` in consecutive blocks
// of `block` samples (the last one shorter).
template <class Run>
std::vector<float> process_in_blocks(std::span<const float> in, std::size_t block, Run&& run) {
    std::vector<float> out(in.size());
    for (std::size_t at = 0; at < in.size(); at += block) {
        run(in.data() + at, out.data() + at, std::min(block, in.size() - at));
    }
    return out;
}

class HostInstance {
public:
    explicit HostInstance(unsigned long sample_rate = 48000);
    ~HostInstance();
    HostInstance(const HostInstance&) = delete;
    HostInstance& operator=(const HostInstance&) = delete;

    std::array<float, kPorts> controls{};  // by port index, from the port defaults; audio slots unused
    float latency = -1.0f;

    void connect_controls();  // every control port to `controls` / `latency`
    void activate();
    // Connects both audio ports to the given memory (may be the same) and runs.
    void run(const float* in, float* out, std::size_t count);
    std::vector<float> process(std::span<const float> in, std::size_t block = 512);

    LADSPA_Handle handle;
    const LADSPA_Descriptor& descriptor;
};

}  // namespace murmex::test
