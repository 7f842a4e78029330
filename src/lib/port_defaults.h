// The default value a LADSPA host derives for a port, by ladspa.h's rules.
//
// Every boundary that states defaults of its own (the LV2 bundle's Turtle)
// takes them from here, so it starts the plugin where a LADSPA host does.
// Pure functions; they allocate nothing.
#pragma once

#include "../processor/plugin_interface.h"

#include <optional>

namespace murmex {

// The port's default in its own units (multiples of the sample rate for a
// port with hint::sample_rate), or none when it has no default selector.
// Throws std::invalid_argument when the selector needs a bound the port lacks.
std::optional<Sample> host_default(const PortSpec& port);

}  // namespace murmex
