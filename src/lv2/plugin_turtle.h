// The LV2 bundle's data, written from the plugin description: the same port
// table that the LADSPA descriptor is converted from, so the names, bounds,
// defaults, toggles and integer hints an LV2 host reads cannot drift from
// what a LADSPA host reads.
//
// Runs at build time (write_bundle_turtle.cpp) and in tests; throws
// std::invalid_argument on a table that LV2 cannot state.
#pragma once

#include "plugin_description.h"

#include <ostream>
#include <string>
#include <string_view>

namespace murmex {

// A port's lv2:symbol: the lower-case words of its name, without the unit in
// parentheses, joined by '_' ("Reduction amount (dB)" -> "reduction_amount").
std::string lv2_symbol(std::string_view port_name);

// manifest.ttl: the plugin's URI, its binary (a file name in the bundle) and
// the file with the rest.
void write_manifest(std::ostream& out, std::string_view binary, std::string_view plugin_file);

// The plugin's own file: identity, class and every port.
void write_plugin_turtle(std::ostream& out, const PluginDescription& description);

}  // namespace murmex
