// murmex-denoise: reduces steady background noise in a sound file by running
// it through the Murmex LADSPA plugin. Every failure ends in one line on
// standard error and a non-zero exit status, with OUTPUT untouched.
#include "command_line.h"
#include "control_values.h"
#include "denoise_stream.h"
#include "failure.h"
#include "noise_profile.h"
#include "plugin_host.h"
#include "sound_files.h"

#include <unistd.h>

#include <algorithm>
#include <span>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace murmex_denoise {

namespace {

constexpr double kProgressAfterSeconds = 5.0;

class Messages {
public:
    explicit Messages(bool quiet) : quiet_(quiet) {}
    void warning(const std::string& text) const {
        if (!quiet_) std::fprintf(stderr, "murmex-denoise: warning: %s\n", text.c_str());
    }

private:
    bool quiet_;
};

const ControlInput* find_control(const std::vector<ControlInput>& controls, std::string_view name) {
    const auto found = std::ranges::find(controls, name, &ControlInput::name);
    return found == controls.end() ? nullptr : &*found;
}

// Every port's starting value, indexed by port: the defaults, then the
// options in the order given.
std::vector<LADSPA_Data> control_values(const LADSPA_Descriptor& descriptor, const std::vector<ControlInput>& controls,
                                        const std::vector<ControlSetting>& settings, unsigned long rate,
                                        const Messages& messages) {
    std::vector<LADSPA_Data> values(descriptor.PortCount, 0.0f);
    for (const ControlInput& control : controls) values[control.port] = default_value(control.hint, rate);
    for (const ControlSetting& setting : settings) {
        values[setting.control->port] = setting.value;
        if (setting.control->form != OptionForm::Value) continue;
        const auto lower = lower_bound(setting.control->hint, rate);
        const auto upper = upper_bound(setting.control->hint, rate);
        if ((lower && setting.value < *lower) || (upper && setting.value > *upper)) {
            messages.warning("--" + setting.control->option + " " + setting.text + " is outside " +
                             describe_range(setting.control->hint, rate) + "; passed on as given");
        }
    }
    return values;
}

// Sets the manual noise model from the noise-only stretch and says so.
void learn_noise(const NoiseStretch& stretch, const std::filesystem::path& input, const std::vector<ControlInput>& controls,
                 std::vector<ControlSetting>& applied, const std::vector<LADSPA_Data>& values) {
    const ControlInput* automatic = find_control(controls, "Automatic noise model");
    const ControlInput* level = find_control(controls, "Noise level (dB)");
    const ControlInput* shape = find_control(controls, "Noise shape (dB/decade)");
    const ControlInput* length = find_control(controls, "Filter length");
    if (!automatic || !level || !shape || !length) {
        throw Failure("--learn-noise: the plugin lacks the noise model controls");
    }
    for (const ControlSetting& setting : applied) {
        if (setting.control == level || setting.control == shape) {
            throw Failure("--learn-noise sets --" + setting.control->option + " itself; give one or the other");
        }
    }
    const std::size_t frame_size = frame_size_for(values[length->port]);
    const NoiseProfile profile = learn_noise_profile(input, stretch.start, stretch.end, frame_size);
    std::printf("Noise from %s s to %s s (%zu frames of %zu samples):\n", format_seconds(stretch.start).c_str(),
                format_seconds(stretch.end).c_str(), profile.frame_count, frame_size);
    std::printf("  noise level: %.2f dB\n  noise shape: %.2f dB/decade\n", profile.level_db, profile.shape_db_decade);
    std::fflush(stdout);
    const std::string level_text = format_number(profile.level_db) + " (learned)";
    const std::string shape_text = format_number(profile.shape_db_decade) + " (learned)";
    applied.push_back({level, static_cast<float>(profile.level_db), level_text});
    applied.push_back({shape, static_cast<float>(profile.shape_db_decade), shape_text});
    applied.push_back({automatic, 0.0f, ""});
}

int run(std::span<const std::string_view> args) {
    const EarlyOptions early = find_plugin_option(args);
    if (early.version) {
        std::printf("murmex-denoise %s\n", MURMEX_VERSION);
        return 0;
    }
    if (early.help) {
        std::string problem;
        std::vector<ControlInput> controls;
        try {
            const Plugin plugin = find_plugin(early.plugin);
            controls = control_inputs(plugin.descriptor());
        } catch (const Failure& failure) {
            problem = failure.what();
        }
        std::fputs(usage_text(controls, problem).c_str(), stdout);
        return 0;
    }

    const Plugin plugin = find_plugin(early.plugin);
    const LADSPA_Descriptor& descriptor = plugin.descriptor();
    const std::vector<ControlInput> controls = control_inputs(descriptor);
    const Settings settings = parse_command_line(args, controls);
    const Messages messages(settings.quiet);
    if (settings.list_controls) {
        std::fputs(port_table(descriptor, controls, plugin.path().string()).c_str(), stdout);
        return 0;
    }

    // "-" is a file of that name here, not standard input or output.
    auto file_path = [](const std::string& name) { return std::filesystem::path(name == "-" ? "./-" : name); };
    const std::filesystem::path input_path = file_path(settings.files[0]);
    const std::filesystem::path output_path = file_path(settings.files[1]);
    InputFile input = open_input(input_path);
    check_output_path(output_path);
    if (same_file(input_path, output_path) && !settings.in_place) {
        throw Failure("OUTPUT " + output_path.string() + " is the input file; give --in-place to replace it");
    }
    const auto rate = static_cast<unsigned long>(input.info.samplerate);

    std::vector<ControlSetting> applied = settings.controls;
    // With --learn-noise the first pass only finds the filter length; the
    // second one warns.
    const Messages silent(true);
    std::vector<LADSPA_Data> values =
        control_values(descriptor, controls, applied, rate, settings.learn_noise ? silent : messages);
    if (settings.learn_noise) {
        learn_noise(*settings.learn_noise, input_path, controls, applied, values);
        values = control_values(descriptor, controls, applied, rate, messages);
    }

    OutputFile output(output_path, input.info);
    output.copy_strings(input.file.get());
    const double seconds = static_cast<double>(input.info.frames) / static_cast<double>(input.info.samplerate);
    ProgressBar progress(!settings.quiet && isatty(STDERR_FILENO) && seconds > kProgressAfterSeconds);
    denoise_stream(plugin, values, input, output, progress);
    input.file.reset();
    output.commit();
    return 0;
}

}  // namespace

}  // namespace murmex_denoise

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    try {
        return murmex_denoise::run(args);
    } catch (const murmex_denoise::Failure& failure) {
        std::fprintf(stderr, "murmex-denoise: %s\n", failure.what());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "murmex-denoise: out of memory\n");
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "murmex-denoise: %s\n", failure.what());
    }
    return 1;
}
