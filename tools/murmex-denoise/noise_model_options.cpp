/*
 * Decides what the given control settings mean for the choice between the automatic and the manual
 * noise model. Each function looks up its controls by name and then searches the settings for
 * those same pointers, so the settings have to point into the `controls` passed along. One
 * function returns an extended list of settings; the other two return a message for the caller, or
 * nothing when there is no objection.
 */
#include "noise_model_options.h"

#include <algorithm>
#include <ranges>
#include <string_view>

namespace murmex_denoise {

namespace {

// The match is on the exact name, and null means there is no such control. The pointer refers to
// an element of `controls`, so it is valid only while that vector is neither resized nor
// destroyed.
const ControlInput* control_named(const std::vector<ControlInput>& controls, std::string_view name) {
    const auto found = std::ranges::find(controls, name, &ControlInput::name);
    return found == controls.end() ? nullptr : &*found;
}

// The value the options leave `control` at: the last one given for it.
std::optional<float> last_value(const std::vector<ControlSetting>& settings, const ControlInput* control) {
    // Searching from the back makes a later setting win: -60 followed by -50 for one control gives
    // -50.
    const auto found = std::ranges::find(settings | std::views::reverse, control, &ControlSetting::control);
    if (found == (settings | std::views::reverse).end()) return std::nullopt;
    return found->value;
}

constexpr std::string_view kAutomatic = "Automatic noise model";
constexpr std::string_view kLevel = "Noise level (dB)";
constexpr std::string_view kShape = "Noise shape (dB/decade)";

}  // namespace

std::vector<ControlSetting> with_implied_manual_model(const std::vector<ControlSetting>& given,
                                                      const std::vector<ControlInput>& controls) {
    std::vector<ControlSetting> settings = given;
    const ControlInput* automatic = control_named(controls, kAutomatic);
    const ControlInput* level = control_named(controls, kLevel);
    const ControlInput* shape = control_named(controls, kShape);
    const bool manual_control = std::ranges::any_of(
        given, [&](const ControlSetting& setting) { return setting.control == level || setting.control == shape; });
    // Appended last so that it overrides an earlier value for the automatic control, since
    // last_value takes the final one. Without that control in `controls` the settings come back
    // unchanged.
    if (automatic && manual_control) settings.push_back({automatic, 0.0f, ""});
    return settings;
}

// A noise shape given alone triggers this only if `settings` already went through
// with_implied_manual_model, which adds the 0 that the check below looks for.
std::optional<std::string> default_level_warning(const std::vector<ControlSetting>& settings,
                                                 const std::vector<ControlInput>& controls, bool learning) {
    const ControlInput* automatic = control_named(controls, kAutomatic);
    const ControlInput* level = control_named(controls, kLevel);
    const ControlInput* reduction = control_named(controls, "Reduction amount (dB)");
    if (learning || !automatic || !level) return std::nullopt;
    const std::optional<float> switched = last_value(settings, automatic);
    // The control is a float used as a switch: above 0.5 is on. If it was never set, nothing chose
    // the manual model, and a level given by the user needs no warning.
    if (!switched || *switched > 0.5f || last_value(settings, level)) return std::nullopt;
    // An absent reduction is an empty optional, which doesn't equal 0, so the warning still goes
    // out.
    if (reduction && last_value(settings, reduction) == 0.0f) return std::nullopt;
    return "the manual noise model without --noise-level uses the level's default, " +
           format_number(default_value(level->hint, 0)) +
           " dB, far above real noise (a -39 dBFS hiss is about -70 dB), so speech is turned down too; measure the "
           "noise with --learn-noise START:END, or give --noise-level";
}

std::optional<std::string> ignored_reactivity(const std::vector<ControlSetting>& given,
                                              const std::vector<ControlInput>& controls,
                                              const std::optional<std::string>& fixed_model) {
    const ControlInput* reactivity = control_named(controls, "Automatic reactivity");
    // Only the presence of a reactivity setting counts here, not its value.
    if (!reactivity || !last_value(given, reactivity)) return std::nullopt;
    const std::string refusal =
        "--" + reactivity->option + " sets how fast the automatic noise model follows the noise";
    if (fixed_model) return refusal + ", and " + *fixed_model + " filters with a fixed model; give one or the other";
    const ControlInput* automatic = control_named(controls, kAutomatic);
    const ControlInput* level = control_named(controls, kLevel);
    const ControlInput* shape = control_named(controls, kShape);
    // The first manual choice in the order given supplies the option named in the message: shape
    // followed by level names the shape's option.
    const auto manual = std::ranges::find_if(given, [&](const ControlSetting& setting) {
        return setting.control == level || setting.control == shape ||
               (setting.control == automatic && setting.value <= 0.5f);
    });
    if (manual == given.end()) return std::nullopt;
    return refusal + ", and --" + manual->control->option + " chooses the manual model; give one or the other";
}

}  // namespace murmex_denoise
