// What a host derives from the words a plugin's descriptor states: the value
// a port starts at (the default rule of ladspa.h) and an identifier made of a
// port's name.
//
// The plugin's boundary (the LV2 Turtle, the processor's stand-in for a NaN
// control) and murmex-denoise, which meets the plugin only through the C ABI,
// compile these same inline functions, so the defaults and names a user meets
// in every host of this tree cannot drift apart.
//
// Plain C++, no ladspa.h: the selectors are the numbers of its
// LADSPA_HINT_DEFAULT_* constants, which src/lib checks against the header.
// Pure functions; only the identifier allocates (its string).
#pragma once

#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace murmex::host_rules {

// The default selectors, as ladspa.h values them; a hint word masked with
// kDefaultMask holds one of them, or 0 for none.
inline constexpr int kDefaultMask = 0x3C0;
inline constexpr int kDefaultMinimum = 0x40;
inline constexpr int kDefaultLow = 0x80;
inline constexpr int kDefaultMiddle = 0xC0;
inline constexpr int kDefaultHigh = 0x100;
inline constexpr int kDefaultMaximum = 0x140;
inline constexpr int kDefault0 = 0x200;
inline constexpr int kDefault1 = 0x240;
inline constexpr int kDefault100 = 0x280;
inline constexpr int kDefault440 = 0x2C0;

// What the default rule reads of a port.
struct PortHints {
    int default_selector = 0;     // one of the kDefault* values, 0 for none
    std::optional<double> lower;  // absent: not bounded below
    std::optional<double> upper;  // absent: not bounded above
    bool logarithmic = false;     // LADSPA_HINT_LOGARITHMIC
    bool integer = false;         // LADSPA_HINT_INTEGER
};

// lower^(1 - w) * upper^w on a logarithmic port with positive bounds, the
// weighted mean lower * (1 - w) + upper * w otherwise; in double.
inline std::optional<double> between_bounds(const PortHints& port, double upper_weight) {
    if (!port.lower || !port.upper) return std::nullopt;
    const double lower = *port.lower, upper = *port.upper;
    if (port.logarithmic && lower > 0.0 && upper > 0.0) {
        return std::exp(std::log(lower) * (1.0 - upper_weight) + std::log(upper) * upper_weight);
    }
    return lower * (1.0 - upper_weight) + upper * upper_weight;
}

// The port's default in the units of its bounds (multiples of the sample
// rate for a port with LADSPA_HINT_SAMPLE_RATE unless the caller scaled
// them), rounded to a whole number on an integer port. None when the port has
// no selector, an unknown one, or one that needs a bound the port lacks.
inline std::optional<double> default_value(const PortHints& port) {
    std::optional<double> value;
    switch (port.default_selector) {
    case kDefaultMinimum: value = port.lower; break;
    case kDefaultLow: value = between_bounds(port, 0.25); break;
    case kDefaultMiddle: value = between_bounds(port, 0.5); break;
    case kDefaultHigh: value = between_bounds(port, 0.75); break;
    case kDefaultMaximum: value = port.upper; break;
    case kDefault0: value = 0.0; break;
    case kDefault1: value = 1.0; break;
    case kDefault100: value = 100.0; break;
    case kDefault440: value = 440.0; break;
    default: break;
    }
    if (value && port.integer) value = std::round(*value);
    return value;
}

// The lower-case words of a port's name outside parentheses (its unit),
// joined by `separator`: "Reduction amount (dB)" gives "reduction_amount"
// with '_'. Any run of other characters, and every parenthesised part, ends a
// word. Empty when the name has no word outside parentheses.
inline std::string name_words(std::string_view name, char separator) {
    std::string words;
    int depth = 0;
    bool word_ended = false;
    for (const char c : name) {
        if (c == '(') ++depth;
        const bool in_unit = depth > 0;
        if (c == ')' && depth > 0) --depth;
        if (!in_unit && std::isalnum(static_cast<unsigned char>(c))) {
            if (word_ended && !words.empty()) words += separator;
            words += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            word_ended = false;
        } else {
            word_ended = true;
        }
    }
    return words;
}

}  // namespace murmex::host_rules
