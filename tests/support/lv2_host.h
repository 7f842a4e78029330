// A minimal LV2 host for tests, written with lilv as jalv, Carla or Ardour
// load plugins: the bundle from the build tree, the plugin by its URI, ports
// by index (the LADSPA table's, see ladspa_host.h), defaults as lilv reads
// them from the bundle's Turtle.
#pragma once

#include "ladspa_host.h"

#include <lilv/lilv.h>

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace murmex::test {

// The world holding the built bundle, loaded once per process and never
// freed while tests run.
LilvWorld& lv2_world();
const LilvPlugin& murmex_lv2_plugin();

class Lv2Instance {
public:
    explicit Lv2Instance(double sample_rate = 48000);
    ~Lv2Instance();
    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    std::array<float, kPorts> controls{};  // by port index; audio slots unused
    float latency = -1.0f;

    void connect_port(unsigned long port, float* location);
    void connect_controls();  // every control port to `controls` / `latency`
    void activate();
    // Connects both audio ports to the given memory and runs.
    void run(const float* in, float* out, std::size_t count);
    std::vector<float> process(std::span<const float> in, std::size_t block = 512);

    LilvInstance* instance;
};

}  // namespace murmex::test
