// The options of the manual noise model. --noise-level and --noise-shape
// describe it, so giving either switches it on as --manual does: a value the
// user gave is never silently ignored. --manual without a level runs on the
// level's default, which is no real noise level; the user is told so.
// --reactivity steers only the automatic model, so beside the manual one it
// is refused.
#pragma once

#include "command_line.h"
#include "control_values.h"

#include <optional>
#include <string>
#include <vector>

namespace murmex_denoise {

// `given` with the automatic model switched off at the end when a manual
// model control is among them.
std::vector<ControlSetting> with_implied_manual_model(const std::vector<ControlSetting>& given,
                                                      const std::vector<ControlInput>& controls);

// The warning for a manual model left at the default level, if it is one
// (with --learn-noise or --load-noise, `learning`, the level is measured
// instead; at 0 dB of reduction nothing is removed whatever the level).
std::optional<std::string> default_level_warning(const std::vector<ControlSetting>& settings,
                                                 const std::vector<ControlInput>& controls, bool learning);

// The refusal of --reactivity among `given` (the options as given) when no
// automatic model runs: the manual model is chosen, or `fixed_model` names
// the option (--learn-noise, --load-noise) that sets one.
std::optional<std::string> ignored_reactivity(const std::vector<ControlSetting>& given,
                                              const std::vector<ControlInput>& controls,
                                              const std::optional<std::string>& fixed_model);

}  // namespace murmex_denoise
