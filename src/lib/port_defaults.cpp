/*
 * Turns a port's default selector into a value: some selectors stand for a constant, the rest are
 * computed from the port's bounds. A bound is demanded only by a selector that uses it, so a port
 * without bounds can still default to 440.
 */
#include "port_defaults.h"

#include <cmath>
#include <stdexcept>

namespace murmex {

namespace {

Sample bound(const std::optional<Sample>& value, const PortSpec& port) {
    if (!value) throw std::invalid_argument("the default of \"" + port.name + "\" needs a bound it does not have");
    return *value;
}

// lower^(1 - upper_weight) * upper^upper_weight on a logarithmic port,
// otherwise the weighted mean; ladspa.h's LOW, MIDDLE and HIGH.
Sample between_bounds(const PortSpec& port, float upper_weight) {
    // On a linear port from 0 to 40, Low gives 0 * 0.75 + 40 * 0.25 = 10.
    const Sample lower = bound(port.lower_bound, port), upper = bound(port.upper_bound, port);
    if (port.hints.value_or(0) & hint::logarithmic) {
        // Middle between 20 and 20000 comes out near 632, where the linear mean would be 10010.
        const double weight = upper_weight;
        return static_cast<Sample>(
            std::exp(std::log(double{lower}) * (1.0 - weight) + std::log(double{upper}) * weight));
    }
    return lower * (1.0f - upper_weight) + upper * upper_weight;
}

}  // namespace

std::optional<Sample> host_default(const PortSpec& port) {
    if (!port.default_hint) return std::nullopt;
    switch (*port.default_hint) {
    case DefaultHint::Minimum: return bound(port.lower_bound, port);
    case DefaultHint::Low: return between_bounds(port, 0.25f);
    case DefaultHint::Middle: return between_bounds(port, 0.5f);
    case DefaultHint::High: return between_bounds(port, 0.75f);
    case DefaultHint::Maximum: return bound(port.upper_bound, port);
    case DefaultHint::Zero: return 0.0f;
    case DefaultHint::One: return 1.0f;
    case DefaultHint::Hundred: return 100.0f;
    case DefaultHint::FourForty: return 440.0f;
    }
    // Reached by a selector value that matches no case above.
    throw std::invalid_argument("unknown default selector on \"" + port.name + "\"");
}

}  // namespace murmex
