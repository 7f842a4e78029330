// The port values a host that applies the port defaults starts the module
// with, read from its descriptor by the rule every host of this tree applies
// (host_rules.h). The hosts of the tests start from here and change only what
// their case is about. Header-only, so the fuzzer's separate build takes it.
#pragma once

#include "host_rules.h"

#include <ladspa.h>

#include <cstddef>
#include <vector>

namespace murmex::test {

// The default a host derives from a port's hints; 0 where there is none.
inline float default_value(const LADSPA_PortRangeHint& hint) {
    const LADSPA_PortRangeHintDescriptor h = hint.HintDescriptor;
    const auto value = host_rules::default_value({
        .default_selector = static_cast<int>(h & LADSPA_HINT_DEFAULT_MASK),
        .lower = LADSPA_IS_HINT_BOUNDED_BELOW(h) ? std::optional<double>(hint.LowerBound) : std::nullopt,
        .upper = LADSPA_IS_HINT_BOUNDED_ABOVE(h) ? std::optional<double>(hint.UpperBound) : std::nullopt,
        .logarithmic = LADSPA_IS_HINT_LOGARITHMIC(h) != 0,
        .integer = LADSPA_IS_HINT_INTEGER(h) != 0,
    });
    return static_cast<float>(value.value_or(0.0));
}

// Every port's default by port index: the control inputs' by their hints,
// 0 for the audio ports and the outputs.
inline std::vector<float> starting_controls(const LADSPA_Descriptor& d) {
    std::vector<float> values(d.PortCount, 0.0f);
    for (std::size_t p = 0; p < values.size(); ++p) {
        const LADSPA_PortDescriptor kind = d.PortDescriptors[p];
        if (LADSPA_IS_PORT_CONTROL(kind) && LADSPA_IS_PORT_INPUT(kind)) values[p] = default_value(d.PortRangeHints[p]);
    }
    return values;
}

}  // namespace murmex::test
