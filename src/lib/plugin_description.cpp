/*
 * Describes the library's one plugin as data: a constant port table is copied into a description
 * that also carries the identity strings and the factory for its processor. The descriptor cache
 * in ladspa_entry.cpp asks for descriptions by index and converts what it gets into the standard's
 * record. Compile-time checks come first, because that conversion passes the numbers on
 * untranslated.
 */
#include "plugin_description.h"

#include "../processor/murmex.h"

#include <ladspa.h>

#include <iterator>

namespace murmex {

// to_ladspa casts a port's kind straight to LADSPA_PortDescriptor, so each enumerator must equal
// the header's bit pattern.
static_assert(static_cast<int>(PortKind::AudioInput) == (LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO));
static_assert(static_cast<int>(PortKind::AudioOutput) == (LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO));
static_assert(static_cast<int>(PortKind::ControlInput) == (LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL));
static_assert(static_cast<int>(PortKind::ControlOutput) == (LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL));
// These values are ORed unchanged into the hint word: Low with both bounds gives 0x80 | 0x1 | 0x2
// = 0x83.
static_assert(static_cast<int>(DefaultHint::Minimum) == LADSPA_HINT_DEFAULT_MINIMUM);
static_assert(static_cast<int>(DefaultHint::Low) == LADSPA_HINT_DEFAULT_LOW);
static_assert(static_cast<int>(DefaultHint::Middle) == LADSPA_HINT_DEFAULT_MIDDLE);
static_assert(static_cast<int>(DefaultHint::High) == LADSPA_HINT_DEFAULT_HIGH);
static_assert(static_cast<int>(DefaultHint::Maximum) == LADSPA_HINT_DEFAULT_MAXIMUM);
static_assert(static_cast<int>(DefaultHint::Zero) == LADSPA_HINT_DEFAULT_0);
static_assert(static_cast<int>(DefaultHint::One) == LADSPA_HINT_DEFAULT_1);
static_assert(static_cast<int>(DefaultHint::Hundred) == LADSPA_HINT_DEFAULT_100);
static_assert(static_cast<int>(DefaultHint::FourForty) == LADSPA_HINT_DEFAULT_440);
// host_rules.h keeps its own numbers because it does not include ladspa.h; a differing mask would
// extract the wrong selector from a hint word.
static_assert(host_rules::kDefaultMask == LADSPA_HINT_DEFAULT_MASK);
static_assert(hint::toggled == LADSPA_HINT_TOGGLED && hint::sample_rate == LADSPA_HINT_SAMPLE_RATE &&
              hint::logarithmic == LADSPA_HINT_LOGARITHMIC && hint::integer == LADSPA_HINT_INTEGER);

namespace {

// Free in the IDs of every LADSPA plugin that Debian packages.
constexpr std::uint64_t kUniqueId = 6731;

constexpr auto kNone = std::nullopt;
using enum PortKind;
using enum DefaultHint;

// The table fills these fields by position, so their order must match its columns.
struct PortRow {
    const char* name;
    PortKind kind;
    std::optional<int> hints;
    // Picks the starting value from the bounds by the rule in host_rules.h: Low on 0 to 48 gives 0
    // * 0.75 + 48 * 0.25 = 12, High on -144 to 0 gives -36.
    std::optional<DefaultHint> default_hint;
    // Absent differs from 0.0f: only a present bound sets its LADSPA_HINT_BOUNDED_* bit.
    std::optional<Sample> lower_bound;
    std::optional<Sample> upper_bound;
};

// Indexed by Port; the processor finds every control at exactly this index.
// clang-format off
constexpr PortRow kPorts[] = {
    // name                      kind           hints          default  lower   upper
    {"Audio In",                AudioInput,    kNone,         kNone,   kNone,  kNone},
    {"Audio Out",               AudioOutput,   kNone,         kNone,   kNone,  kNone},
    {"Reduction amount (dB)",   ControlInput,  kNone,         Low,     0.0f,   48.0f},
    {"Noise level (dB)",        ControlInput,  kNone,         High,    -144.0f, 0.0f},
    {"Noise shape (dB/decade)", ControlInput,  kNone,         Low,     -10.0f, 70.0f},
    {"Filter length",           ControlInput,  hint::integer, Low,     0.0f,   16384.0f},
    {"Residual output",         ControlInput,  hint::toggled, Zero,    kNone,  kNone},
    {"Automatic noise model",   ControlInput,  hint::toggled, One,     kNone,  kNone},
    {"Automatic reactivity",    ControlInput,  kNone,         Low,     0.0f,   1.0f},
    {"Fast mode",               ControlInput,  hint::toggled, Zero,    kNone,  kNone},
    {"latency",                 ControlOutput, hint::integer, kNone,   kNone,  kNone},
    // After "latency", so that settings saved by index before it stay valid.
    {"Adaptive gains",          ControlInput,  hint::toggled, Zero,    kNone,  kNone},
};
// clang-format on
static_assert(std::size(kPorts) == port_count);

// Keeps the table's order, since a port's position in the vector becomes its LADSPA port number.
std::vector<PortSpec> port_table() {
    std::vector<PortSpec> ports;
    ports.reserve(std::size(kPorts));
    for (const PortRow& row : kPorts) {
        ports.push_back({row.name, row.kind, row.hints, row.default_hint, row.lower_bound, row.upper_bound});
    }
    return ports;
}

// Uses neither argument; each call makes a new processor, owned by the caller.
std::unique_ptr<PluginProcessor> make_murmex(const PluginDescription&, std::uint64_t) {
    return std::make_unique<Murmex>();
}

}  // namespace

// The cache asks for 0, 1 and so on until it gets none, so the nullopt at 1 ends its building
// loop.
std::optional<PluginDescription> get_ladspa_descriptor(std::uint64_t index) {
    if (index != 0) return std::nullopt;
    PluginDescription description{
        .unique_id = kUniqueId,
        .label = "murmex",
        .properties = 0,  // runs in place; no real-time claims
        .name = "Murmex",
        .maker = "Murmex developers",
        .copyright = "GPL-2.0-or-later",
        .ports = port_table(),
        .factory = make_murmex,
    };
    return description;
}

}  // namespace murmex
