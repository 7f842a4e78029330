/*
 * Derives command-line options, ranges and defaults from a plugin's LADSPA descriptor, and the
 * texts that show them. control_inputs() gives each control input port an option, from a table of
 * known names or made from the port's name, and port_table() matches those options back to the
 * ports by number. Bounds and defaults are worked out from the range hints for a sample rate; a
 * rate of 0 means it is not known and leaves rate-dependent bounds as plain multiples.
 */
#include "control_values.h"

#include "host_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace murmex_denoise {

namespace {

// Matched by the exact port name, so a port renamed in the plugin silently falls back to a
// generated option.
struct KnownPort {
    std::string_view name;
    std::string_view option;
    OptionForm form;
    std::string_view help = {};  // what --help says it does; empty where the name tells
};

// Short names for the ports of murmex.so; other ports get generated names.
constexpr KnownPort kKnownPorts[] = {
    {"Reduction amount (dB)", "reduction", OptionForm::Value},
    {"Residual output", "residual", OptionForm::SwitchOn},
    {"Automatic noise model", "manual", OptionForm::SwitchOff},
    {"Automatic reactivity", "reactivity", OptionForm::Value},
    {"Fast mode", "fast", OptionForm::SwitchOn},
    {"Adaptive gains", "adaptive", OptionForm::SwitchOn,
     "use the per-bin noise estimate and an adaptive gain (opt-in; see README)"},
};

// "Noise level (dB)" -> "noise-level", by the rule that makes the LV2
// symbols, so an option and a symbol name a port alike.
std::string option_from_name(std::string_view name) {
    const std::string option = murmex::host_rules::name_words(name, '-');
    // A name that yields no words would otherwise give an option with no name at all.
    return option.empty() ? "control" : option;
}

bool toggled(const LADSPA_PortRangeHint& hint) { return LADSPA_IS_HINT_TOGGLED(hint.HintDescriptor); }

// The space at the end is added even when the text is wider than its column, so an overlong entry
// shifts the rest of the line but never runs into it.
std::string pad(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text + ' ';
}

}  // namespace

// "%g" keeps six significant digits and drops trailing zeros: 0.5 gives "0.5", and 1234567 gives
// "1.23457e+06".
std::string format_number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Rounds to milliseconds and strips what says nothing: 1.5 goes from "1.500" to "1.5". The point
// is removed only after the zeros, so 10 goes from "10.000" to "10." and then "10", with its own
// zero kept.
std::string format_seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    std::string result(text);
    while (result.size() > 1 && result.back() == '0') result.pop_back();
    if (result.back() == '.') result.pop_back();
    return result;
}

std::vector<ControlInput> control_inputs(const LADSPA_Descriptor& descriptor) {
    std::vector<ControlInput> inputs;
    for (unsigned long port = 0; port < descriptor.PortCount; ++port) {
        const LADSPA_PortDescriptor kind = descriptor.PortDescriptors[port];
        if (!LADSPA_IS_PORT_CONTROL(kind) || !LADSPA_IS_PORT_INPUT(kind)) continue;
        const LADSPA_PortRangeHint& hint = descriptor.PortRangeHints[port];
        const std::string name = descriptor.PortNames[port];
        const auto known = std::ranges::find(kKnownPorts, std::string_view(name), &KnownPort::name);
        ControlInput input{port, name, "", OptionForm::Value, hint, ""};
        // The table's entry counts only if the port's hint agrees with it: a value for a port that
        // is not toggled, a switch for one that is. Otherwise the port is treated like an unknown
        // one.
        if (known != std::end(kKnownPorts) && (known->form == OptionForm::Value) != toggled(hint)) {
            input.option = known->option;
            input.form = known->form;
            input.help = known->help;
        } else if (toggled(hint)) {
            // The switch has to change something, so a port that is on by default gets the option
            // that turns it off: one that would be "hum" becomes "no-hum" and sets 0.
            const bool on = default_value(hint, 0) > 0.5f;
            input.option = (on ? "no-" : "") + option_from_name(name);
            input.form = on ? OptionForm::SwitchOff : OptionForm::SwitchOn;
        } else {
            input.option = option_from_name(name);
        }
        inputs.push_back(std::move(input));
    }
    return inputs;
}

// Nothing when the port has no bound on this side. A rate-dependent bound of 0.5 gives 24000 at
// 48000 Hz and stays 0.5 when the rate is 0.
std::optional<float> lower_bound(const LADSPA_PortRangeHint& hint, unsigned long sample_rate) {
    if (!LADSPA_IS_HINT_BOUNDED_BELOW(hint.HintDescriptor)) return std::nullopt;
    const bool scaled = LADSPA_IS_HINT_SAMPLE_RATE(hint.HintDescriptor) && sample_rate > 0;
    return scaled ? hint.LowerBound * static_cast<float>(sample_rate) : hint.LowerBound;
}

std::optional<float> upper_bound(const LADSPA_PortRangeHint& hint, unsigned long sample_rate) {
    if (!LADSPA_IS_HINT_BOUNDED_ABOVE(hint.HintDescriptor)) return std::nullopt;
    const bool scaled = LADSPA_IS_HINT_SAMPLE_RATE(hint.HintDescriptor) && sample_rate > 0;
    return scaled ? hint.UpperBound * static_cast<float>(sample_rate) : hint.UpperBound;
}

float default_value(const LADSPA_PortRangeHint& hint, unsigned long sample_rate) {
    const LADSPA_PortRangeHintDescriptor d = hint.HintDescriptor;
    const std::optional<float> lower = lower_bound(hint, sample_rate);
    const std::optional<float> upper = upper_bound(hint, sample_rate);
    // The bounds go in already scaled, so a default derived from them fits the same sample rate.
    const std::optional<double> value = murmex::host_rules::default_value({
        .default_selector = static_cast<int>(d & LADSPA_HINT_DEFAULT_MASK),
        .lower = lower,
        .upper = upper,
        .logarithmic = LADSPA_IS_HINT_LOGARITHMIC(d) != 0,
        .integer = LADSPA_IS_HINT_INTEGER(d) != 0,
    });
    if (value) return static_cast<float>(*value);
    // A port without a usable default starts at 0, moved inside its bounds.
    double start = 0.0;
    // With bounds of 2 to 10 the start becomes 2, with -20 to -5 it becomes -5, and with -1 to 1
    // it stays 0.
    if (lower && start < *lower) start = *lower;
    if (upper && start > *upper) start = *upper;
    if (LADSPA_IS_HINT_INTEGER(d)) start = std::round(start);
    return static_cast<float>(start);
}

// A port bounded on one side only reads "at least" or "at most". The note "x rate" follows each
// number, and only while the rate is unknown, since the bounds are scaled otherwise.
std::string describe_range(const LADSPA_PortRangeHint& hint, unsigned long sample_rate) {
    if (toggled(hint)) return "toggled";
    const bool per_rate = LADSPA_IS_HINT_SAMPLE_RATE(hint.HintDescriptor) && sample_rate == 0;
    auto show = [&](float value) { return format_number(value) + (per_rate ? " x rate" : ""); };
    const std::optional<float> lower = lower_bound(hint, sample_rate);
    const std::optional<float> upper = upper_bound(hint, sample_rate);
    if (lower && upper) return show(*lower) + " to " + show(*upper);
    if (lower) return "at least " + show(*lower);
    if (upper) return "at most " + show(*upper);
    return "unbounded";
}

std::string port_table(const LADSPA_Descriptor& descriptor, const std::vector<ControlInput>& inputs,
                       const std::string& plugin_path) {
    // A missing plugin name is shown as empty quotes, while the label is used as it is and must
    // not be null.
    std::string table = std::string("\"") + (descriptor.Name ? descriptor.Name : "") + "\" (label " + descriptor.Label +
                        ", id " + std::to_string(descriptor.UniqueID) + ") from " + plugin_path + "\n";
    table += pad("port", 4) + pad("kind", 14) + pad("name", 26) + pad("range", 20) + pad("default", 8) + "option\n";
    for (unsigned long port = 0; port < descriptor.PortCount; ++port) {
        const LADSPA_PortDescriptor kind = descriptor.PortDescriptors[port];
        const LADSPA_PortRangeHint& hint = descriptor.PortRangeHints[port];
        const bool control = LADSPA_IS_PORT_CONTROL(kind);
        const bool input = LADSPA_IS_PORT_INPUT(kind);
        std::string line = pad(std::to_string(port), 4);
        line += pad(std::string(control ? "control" : "audio") + (input ? " in" : " out"), 14);
        line += pad(descriptor.PortNames[port], 26);
        std::string range = control ? describe_range(hint, 0) : "";
        // A bounded integer port reads like "0 to 10, integer". For one without bounds the next
        // line replaces "unbounded" by "integer" alone.
        if (control && LADSPA_IS_HINT_INTEGER(hint.HintDescriptor)) range += range == "unbounded" ? "" : ", integer";
        if (range == "unbounded" && LADSPA_IS_HINT_INTEGER(hint.HintDescriptor)) range = "integer";
        line += pad(range, 20);
        // `inputs` must come from the same descriptor, because the port number is all that links
        // the two. A control port not found there is taken for an output, and an audio port gets
        // no more columns.
        const auto option = std::ranges::find(inputs, port, &ControlInput::port);
        if (option != inputs.end()) {
            line += pad(format_number(default_value(hint, 0)), 8);
            line += "--" + option->option + (option->form == OptionForm::Value ? " VALUE" : "");
            if (option->form == OptionForm::SwitchOff) line += " (sets 0)";
            if (option->form == OptionForm::SwitchOn) line += " (sets 1)";
        } else if (control) {
            line += pad("", 8) + "(reported by the plugin)";
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        table += line + "\n";
    }
    return table;
}

}  // namespace murmex_denoise
