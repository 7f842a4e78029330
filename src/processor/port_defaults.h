// The default value a LADSPA host derives for a port, by ladspa.h's rules.
//
// Whatever states or stands in for a default takes it from here: the LV2
// bundle's Turtle, so it starts the plugin where a LADSPA host does, and the
// block set-up, which takes a NaN noise level or shape as the port's default.
// The rule itself is host_rules.h's, which murmex-denoise compiles as well.
// Pure functions; they allocate nothing unless they throw.
#pragma once

#include "plugin_interface.h"

#include <optional>

namespace murmex {

// The port's default in its own units (multiples of the sample rate for a
// port with hint::sample_rate), or none when it has no default selector.
// Throws std::invalid_argument when the selector needs a bound the port lacks.
std::optional<Sample> host_default(const PortSpec& port);

}  // namespace murmex
