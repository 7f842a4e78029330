// The plugin as this library describes it: identity, ports and factory.
// ladspa_entry.cpp turns a PluginDescription into the standard's descriptor.
#pragma once

#include "../processor/plugin_interface.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmex {

struct PluginDescription;

// Creates a processor in its initial state; the caller owns it.
using ProcessorFactory = std::unique_ptr<PluginProcessor> (*)(const PluginDescription& description,
                                                              std::uint64_t sample_rate);

struct PluginDescription {
    std::uint64_t unique_id;
    std::string label;
    int properties;  // LADSPA_Properties bits
    std::string name;
    std::string maker;
    std::string copyright;
    std::vector<PortSpec> ports;  // in port-index order
    ProcessorFactory factory;
};

// Index 0 yields a newly built description; every other index yields none.
std::optional<PluginDescription> get_ladspa_descriptor(std::uint64_t index);

}  // namespace murmex
