// The plugin's control ports as command-line options: names, defaults by the
// LADSPA hint rules, bounds, and the port table printed by --list-controls.
#pragma once

#include <ladspa.h>

#include <optional>
#include <string>
#include <vector>

namespace murmex_denoise {

// How an option sets its port.
enum class OptionForm {
    Value,      // --name VALUE
    SwitchOn,   // --name sets a toggled port to 1
    SwitchOff,  // --name sets a toggled port to 0
};

struct ControlInput {
    unsigned long port;
    std::string name;    // as the plugin reports it
    std::string option;  // without the leading "--"
    OptionForm form;
    LADSPA_PortRangeHint hint;
    std::string help;  // what the option does, for --help; empty for the ports whose name says it
};

// The control inputs in port order, each with its option name: a short name
// for the ports this tool knows, else one made from the port name.
std::vector<ControlInput> control_inputs(const LADSPA_Descriptor& descriptor);

// Bounds as they apply at `sample_rate` (scaled when the port asks for it).
std::optional<float> lower_bound(const LADSPA_PortRangeHint& hint, unsigned long sample_rate);
std::optional<float> upper_bound(const LADSPA_PortRangeHint& hint, unsigned long sample_rate);

// The value a host starts the port with: its default hint by the standard's
// rules; with none, 0 moved inside the bounds.
float default_value(const LADSPA_PortRangeHint& hint, unsigned long sample_rate);

// "0 to 48", "at least 0", "toggled" ... for messages; `sample_rate` 0 shows
// sample-rate bounds as multiples of the rate.
std::string describe_range(const LADSPA_PortRangeHint& hint, unsigned long sample_rate);

// The whole port table, one port a line, for --list-controls.
std::string port_table(const LADSPA_Descriptor& descriptor, const std::vector<ControlInput>& inputs,
                       const std::string& plugin_path);

// A number in the C locale without trailing characters, for messages.
std::string format_number(double value);

// Seconds to the millisecond without trailing zeros ("1.5", "20"), for messages.
std::string format_seconds(double seconds);

}  // namespace murmex_denoise
