/*
 * Translates a port's description into the input of the shared default rule and narrows the rule's
 * double to a Sample.
 */
#include "port_defaults.h"

#include "host_rules.h"

#include <stdexcept>

namespace murmex {

std::optional<Sample> host_default(const PortSpec& port) {
    if (!port.default_hint) return std::nullopt;
    const int hints = port.hints.value_or(0);
    const host_rules::PortHints rule_input{
        .default_selector = static_cast<int>(*port.default_hint),
        .lower = port.lower_bound,
        .upper = port.upper_bound,
        .logarithmic = (hints & hint::logarithmic) != 0,
        .integer = (hints & hint::integer) != 0,
    };
    const std::optional<double> value = host_rules::default_value(rule_input);
    // Ports without a selector have already returned, so an empty result here means the selector
    // could not be resolved.
    if (!value) throw std::invalid_argument("no default of \"" + port.name + "\" follows from its selector and bounds");
    return static_cast<Sample>(*value);
}

}  // namespace murmex
