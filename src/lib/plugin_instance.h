// One plugin instance as every host boundary drives it: the processor, the
// host's port connections and the bindings handed to the processor.
//
// The LADSPA and LV2 entry points translate their standard's callbacks into
// these operations and nothing else, so both drive the same processor through
// the same PortBindings under the same failure guard.
//
// Allocation: instantiate_plugin allocates, and so does the first connection
// of each port; reconnecting a port and run allocate nothing of their own.
// Thread-safety: none; a host calls one instance from one thread at a time.
#pragma once

#include "plugin_description.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace murmex {

struct PluginInstance {
    const PluginDescription* description;                 // owned by the entry point's cache
    std::unique_ptr<PluginProcessor> processor;
    std::vector<std::optional<PortBinding>> connections;  // by port index
    PortBindings bindings;  // all slots of connections, once every port has memory
};

// A new instance, or none when the factory failed (the guard reported it).
std::unique_ptr<PluginInstance> instantiate_plugin(const PluginDescription& description,
                                                   std::uint64_t sample_rate) noexcept;

// Binds `port` to the host's memory; ports beyond the table are ignored. The
// processor gets the bindings once every port has memory; until then (and
// again after a control port is connected to NULL) each run is a contained
// failure.
void connect_plugin_port(PluginInstance& instance, std::size_t port, Sample* location) noexcept;

// Each runs the processor's operation of the same name under the guard.
void activate_plugin(PluginInstance& instance) noexcept;
void run_plugin(PluginInstance& instance, std::size_t sample_count) noexcept;
void deactivate_plugin(PluginInstance& instance) noexcept;

}  // namespace murmex
