// The command line of murmex-denoise: the tool's own options, one option per
// control input of the plugin, and the INPUT and OUTPUT files.
//
// Parsing runs in two passes because the control options are known only once
// the plugin is loaded: find_plugin_option() first picks out --plugin (and
// whether --help or --version was asked for), then parse_command_line() reads
// everything against the plugin's controls. The common options have short
// forms ("-r 18" or "-r18" for "--reduction 18"). Every refusal here is a
// UsageError.
#pragma once

#include "control_values.h"
#include "raw_audio.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murmex_denoise {

struct EarlyOptions {
    std::optional<std::string> plugin;
    bool help = false;
    bool version = false;
};

struct ControlSetting {
    const ControlInput* control;
    float value;
    std::string text;  // as given, for messages
};

struct NoiseStretch {
    double start;  // seconds
    double end;    // seconds
};

struct Settings {
    std::optional<std::string> plugin;
    bool list_controls = false;
    bool quiet = false;
    bool in_place = false;
    bool force = false;                 // replace a write-protected OUTPUT
    std::optional<std::string> format;  // --format EXT
    std::optional<NoiseStretch> learn_noise;
    RawOptions raw;                         // --raw-rate, --raw-channels ...
    std::optional<std::string> save_noise;  // --save-noise FILE: where --learn-noise keeps what it learned
    std::optional<std::string> load_noise;  // --load-noise FILE: a kept noise model, applied instead of learning
    std::vector<ControlSetting> controls;   // in the order given; the last one for a port wins
    std::vector<std::string> files;         // INPUT OUTPUT, "-" for the standard streams

    std::optional<std::string> picture;          // --picture FILE.png
    std::optional<std::size_t> picture_channel;  // --picture-channel N, from 1
};

// Arguments without the program name. Throws on a malformed --plugin, and
// when --help or --version is given with anything but --plugin (--help lists
// that plugin's controls).
EarlyOptions find_plugin_option(std::span<const std::string_view> args);

// Throws on an unknown option, a missing or malformed value (a fraction for
// a control that takes whole numbers), options that cannot go together or a
// wrong number of files.
Settings parse_command_line(std::span<const std::string_view> args, const std::vector<ControlInput>& controls);

// A finite number in the C locale that fills `text` entirely; throws
// naming `what` otherwise.
double parse_number(std::string_view text, std::string_view what);

// --help text; `controls` empty when the plugin could not be loaded.
std::string usage_text(const std::vector<ControlInput>& controls, const std::string& plugin_problem);

}  // namespace murmex_denoise
