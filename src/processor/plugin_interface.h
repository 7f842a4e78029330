// The narrow waist between the plugin boundary and a processor.
//
// A processor sees the host only through this header: the kinds of its ports,
// the port descriptions, one PortBinding per connected port and the
// PluginProcessor interface that the boundary drives. Nothing here includes
// ladspa.h; the enumerator values are the LADSPA standard's own numbers, and
// src/lib checks them against the header with static_asserts.
//
// Thread-safety: none of its own. A binding refers to host memory and is used
// only on the thread that calls the processor.
#pragma once

#include "host_rules.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace murmex {

using Sample = float;  // LADSPA_Data

// Valued as LADSPA port descriptor words, so conversion is a plain copy.
enum class PortKind : int {
    AudioInput = 0x1 | 0x8,     // LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO
    AudioOutput = 0x2 | 0x8,    // LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO
    ControlInput = 0x1 | 0x4,   // LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL
    ControlOutput = 0x2 | 0x4,  // LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL
};

// Valued as the LADSPA_HINT_DEFAULT_* selectors of the same names.
enum class DefaultHint : int {
    Minimum = host_rules::kDefaultMinimum,
    Low = host_rules::kDefaultLow,
    Middle = host_rules::kDefaultMiddle,
    High = host_rules::kDefaultHigh,
    Maximum = host_rules::kDefaultMaximum,
    Zero = host_rules::kDefault0,
    One = host_rules::kDefault1,
    Hundred = host_rules::kDefault100,
    FourForty = host_rules::kDefault440,
};

// Valued as the LADSPA_HINT_* bits of the same names.
namespace hint {
inline constexpr int toggled = 0x4;
inline constexpr int sample_rate = 0x8;
inline constexpr int logarithmic = 0x10;
inline constexpr int integer = 0x20;
}  // namespace hint

struct PortSpec {
    std::string name;  // as hosts show it
    PortKind kind;
    std::optional<int> hints;                 // hint:: bits; absent means none
    std::optional<DefaultHint> default_hint;  // absent means no default
    std::optional<Sample> lower_bound;        // absent means unbounded below
    std::optional<Sample> upper_bound;        // absent means unbounded above
};

// One connected port. The accessors are valid only for their own kind; any
// other use throws std::logic_error, which the boundary's guard contains.
struct PortBinding {
    PortKind kind;
    PortSpec port_spec;      // copy of the port's table entry
    Sample* location;        // the host's DataLocation
    std::size_t length = 0;  // audio ports: samples in the current block

    std::span<const Sample> audio_input() const;
    std::span<Sample> audio_output() const;
    Sample control_input() const;  // reads the host's value at the call
    Sample& control_output() const;
};

using PortBindings = std::vector<std::reference_wrapper<PortBinding>>;

// What the boundary drives. The host calls one instance from one thread at a
// time; run() must not allocate except where the processor documents it.
class PluginProcessor {
public:
    virtual ~PluginProcessor() = default;
    virtual void activate() = 0;
    virtual void run(std::size_t sample_count, const PortBindings& bindings) = 0;
    virtual void deactivate() = 0;
};

}  // namespace murmex
