// murmex-denoise: reduces steady background noise in a sound file by running
// it through the Murmex LADSPA plugin. Every failure ends in one line on
// standard error and a non-zero exit status (2 for a wrong command line, 1
// for the rest), with OUTPUT untouched.
#include "command_line.h"
#include "control_values.h"
#include "denoise_stream.h"
#include "failure.h"
#include "file_tags.h"
#include "input_file.h"
#include "metadata.h"
#include "noise_model_options.h"
#include "noise_profile.h"
#include "noise_profile_file.h"
#include "output_file.h"
#include "output_format.h"
#include "output_length.h"
#include "output_target.h"
#include "picture.h"
#include "plugin_host.h"
#include "raw_audio.h"
#include "sound_formats.h"
#include "temporary_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murmex_denoise {

namespace {

// Measured in seconds of audio in INPUT, not in running time: shorter input gets no progress bar.
constexpr double kProgressAfterSeconds = 5.0;
// OUTPUT was written, but the --picture asked for could not be drawn.
constexpr int kPictureNotDrawn = 3;

// Warnings go to standard error, each on a line of its own even while the
// progress bar is drawn.
class Messages {
public:
    explicit Messages(bool quiet) : quiet_(quiet) {}
    // The bar is borrowed, not owned, so it must live as long as warnings may still come. Until
    // run attaches one, warnings are printed without ending a line first.
    void attach(ProgressBar* progress) { progress_ = progress; }
    void warning(const std::string& text) const {
        // --quiet silences what passes through here and nothing else: failures and the message
        // about an undrawn picture are printed directly.
        if (quiet_) return;
        if (progress_) progress_->end_line();
        std::fprintf(stderr, "murmex-denoise: warning: %s\n", text.c_str());
    }

private:
    bool quiet_;
    ProgressBar* progress_ = nullptr;
};

// The result points into `controls`, so that vector must stay alive and unchanged while the
// pointer is in use. The name must match exactly; null means that the plugin has no such control.
const ControlInput* find_control(const std::vector<ControlInput>& controls, std::string_view name) {
    const auto found = std::ranges::find(controls, name, &ControlInput::name);
    return found == controls.end() ? nullptr : &*found;
}

// Sets the values of `settings` into `values` (indexed by port), warning
// about values outside a control's range, `where` naming the channel.
void apply_settings(std::vector<LADSPA_Data>& values, const std::vector<ControlSetting>& settings, unsigned long rate,
                    const Messages& messages, const std::string& where = "") {
    // Settings are applied in order, so when two of them name the same control the later one wins.
    for (const ControlSetting& setting : settings) {
        // The value is stored before its range is looked at and is not clamped: one outside the
        // range brings a warning and still reaches the plugin as given.
        values[setting.control->port] = setting.value;
        // Controls of any other form are set but not compared with a range.
        if (setting.control->form != OptionForm::Value) continue;
        // A bound that is absent sets no limit on its side. LADSPA lets a port state its bounds as
        // multiples of the sample rate, so the range can only be told once the rate is known.
        const auto lower = lower_bound(setting.control->hint, rate);
        const auto upper = upper_bound(setting.control->hint, rate);
        if ((lower && setting.value < *lower) || (upper && setting.value > *upper)) {
            messages.warning(where + "--" + setting.control->option + " " + setting.text + " is outside " +
                             describe_range(setting.control->hint, rate) + "; passed on as given");
        }
    }
}

// Every port's starting value, indexed by port: the defaults, then the
// options in the order given.
std::vector<LADSPA_Data> control_values(const LADSPA_Descriptor& descriptor, const std::vector<ControlInput>& controls,
                                        const std::vector<ControlSetting>& settings, unsigned long rate,
                                        const Messages& messages) {
    // One slot for each port of the plugin, audio ports included, so that a port number is an
    // index without any mapping. Ports that are not in `controls` keep 0.
    std::vector<LADSPA_Data> values(descriptor.PortCount, 0.0f);
    for (const ControlInput& control : controls) values[control.port] = default_value(control.hint, rate);
    apply_settings(values, settings, rate, messages);
    return values;
}

// The controls of the manual noise model, which --learn-noise and
// --load-noise (`option`) set for each channel themselves.
struct NoiseModelControls {
    const ControlInput* automatic;
    const ControlInput* level;
    const ControlInput* shape;
};

// Finds the three controls by their port names and refuses the options that `option` would
// overwrite. Settings are matched by address, so those in `given` must point into this same
// `controls` vector. A setting of the automatic control is no conflict here; set_fixed_models
// later writes 0 over it.
NoiseModelControls noise_model_controls(const std::vector<ControlInput>& controls,
                                        const std::vector<ControlSetting>& given, const std::string& option) {
    const NoiseModelControls model{find_control(controls, "Automatic noise model"),
                                   find_control(controls, "Noise level (dB)"),
                                   find_control(controls, "Noise shape (dB/decade)")};
    // Past this check the three pointers are not null, which set_fixed_models relies on when it
    // dereferences them.
    if (!model.automatic || !model.level || !model.shape) {
        throw Failure(option + ": the plugin lacks the noise model controls");
    }
    for (const ControlSetting& setting : given) {
        if (setting.control == model.level || setting.control == model.shape) {
            throw UsageError(option + " sets --" + setting.control->option + " itself; give one or the other");
        }
    }
    return model;
}

void report_noise(const std::vector<ChannelNoise>& noise, std::FILE* report) {
    for (std::size_t c = 0; c < noise.size(); ++c) {
        std::fprintf(report, "  channel %zu: noise level: %.2f dB, noise shape: %.2f dB/decade\n", c + 1,
                     static_cast<double>(noise[c].level_db), static_cast<double>(noise[c].shape_db_decade));
    }
    // Standard output is usually buffered in full when it is not a terminal. Without the flush
    // these lines could appear long after the warnings that follow them on standard error.
    std::fflush(report);
}

// Sets each channel's manual noise model into that channel's values;
// `origin` ("learned") tells in warnings where a value came from.
void set_fixed_models(const NoiseModelControls& model, const std::vector<ChannelNoise>& noise,
                      ChannelControls& channels, unsigned long rate, const Messages& messages,
                      const std::string& origin) {
    // The caller must see to it that `noise` has no more entries than `channels`, as both are
    // indexed by `c`. Mono input gets no prefix; with two channels the second one's warnings begin
    // with "channel 2: ".
    for (std::size_t c = 0; c < noise.size(); ++c) {
        const std::string where = noise.size() > 1 ? "channel " + std::to_string(c + 1) + ": " : "";
        // The third member is only the text shown in a range warning, where the origin tells the
        // user that the number was not typed. The automatic model is set to 0 together with the
        // level and shape, so each channel gets all three or none.
        const std::vector<ControlSetting> fixed{
            {model.level, noise[c].level_db, format_number(noise[c].level_db) + " (" + origin + ")"},
            {model.shape, noise[c].shape_db_decade, format_number(noise[c].shape_db_decade) + " (" + origin + ")"},
            {model.automatic, 0.0f, ""},
        };
        apply_settings(channels[c], fixed, rate, messages, where);
    }
}

// Fits each channel's manual noise model to the noise-only stretch, says so,
// keeps it in `profile` when given, and sets it into that channel's values.
void learn_noise(const Plugin& plugin, const NoiseStretch& stretch, const InputFile& input,
                 const std::vector<ControlInput>& controls, const std::vector<ControlSetting>& given,
                 const std::optional<OutputTarget>& profile, ChannelControls& channels, const Messages& messages,
                 std::FILE* report) {
    // Comes first so that a conflict between options ends the run before the stretch is read and
    // analysed.
    const NoiseModelControls model = noise_model_controls(controls, given, "--learn-noise");
    const auto rate = static_cast<unsigned long>(input.info.samplerate);
    // The first channel can speak for all because run has filled every channel with the same
    // values and none has its own model yet. There is a first one, since open_input refuses a file
    // without channels.
    const std::size_t frame_size = frame_size_of(plugin, channels.front(), rate);
    // Takes the name and raw layout instead of the open handle, so the reading position of `input`
    // is left alone for denoise_stream. This is why run refuses standard input here: its name for
    // messages is no path.
    const std::vector<NoiseProfile> profiles =
        learn_noise_profiles(input.name, stretch.start, stretch.end, frame_size, input.raw);
    std::fprintf(report, "Noise from %s s to %s s (%zu frames of %zu samples per channel):\n",
                 format_seconds(stretch.start).c_str(), format_seconds(stretch.end).c_str(),
                 profiles.front().frame_count, frame_size);
    // The fitted numbers are narrowed to float once, here, so that the report, the saved profile
    // and the plugin's controls all get the same values. The rate and frame size are kept beside
    // them because load_noise checks both.
    SavedNoiseProfile learned{rate, frame_size, {}};
    for (const NoiseProfile& fitted : profiles) {
        learned.channels.push_back({static_cast<float>(fitted.level_db), static_cast<float>(fitted.shape_db_decade)});
    }
    report_noise(learned.channels, report);
    // An unsteady stretch brings only a warning: its model is still saved and used.
    for (std::size_t c = 0; c < profiles.size(); ++c) {
        const std::string where = profiles.size() > 1 ? "channel " + std::to_string(c + 1) + ": " : "";
        if (const auto why = unsteadiness(profiles[c])) {
            messages.warning(where + "the --learn-noise stretch does not look like steady noise: " + *why);
        }
    }
    // Happens while learning, before any audio is denoised, so the profile does not depend on how
    // the stream ends.
    if (profile) {
        write_noise_profile(*profile, learned,
                            "learned by murmex-denoise " MURMEX_VERSION " from " + input.name + ", " +
                                format_seconds(stretch.start) + " s to " + format_seconds(stretch.end) + " s");
    }
    set_fixed_models(model, learned.channels, channels, rate, messages, "learned");
}

// Sets each channel's manual noise model from the noise profile `name`,
// refused unless it was learned at this rate and frame size for as many
// channels.
void load_noise(const Plugin& plugin, const std::string& name, const InputFile& input,
                const std::vector<ControlInput>& controls, const std::vector<ControlSetting>& given,
                ChannelControls& channels, const Messages& messages, std::FILE* report) {
    // As in learn_noise, conflicting options are refused before the profile is read.
    const NoiseModelControls model = noise_model_controls(controls, given, "--load-noise");
    const SavedNoiseProfile profile = read_noise_profile(name);
    const auto rate = static_cast<unsigned long>(input.info.samplerate);
    const std::size_t frame_size = frame_size_of(plugin, channels.front(), rate);
    // Has to come before set_fixed_models, which uses the profile's channel numbers as indexes
    // into `channels`.
    check_profile_fits(profile, name, rate, frame_size, channels.size());
    std::fprintf(report, "Noise from %s (frames of %zu samples per channel):\n", name.c_str(), frame_size);
    report_noise(profile.channels, report);
    set_fixed_models(model, profile.channels, channels, rate, messages, "from " + name);
}

// Three names give "a, b and c", two give "a and b". A single name stands alone because i == 0 is
// tested before the last place is; an empty list gives an empty text.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return text;
}

// Call it once the stream has ended: the checks need the totals of frames read, bytes sent and
// samples clipped.
void warn_after_stream(const InputFile& input, const OutputFile& output, const StreamResult& result,
                       const Messages& messages) {
    // The frames are made a double before the division to keep fractions of a second: 72000 frames
    // at 48000 Hz are 1.5 s.
    if (const auto note = truncation_note(input.file.get(), result.frames)) {
        messages.warning(input.name + " ends before its header said (" + *note + ", " +
                         format_seconds(static_cast<double>(result.frames) / input.info.samplerate) +
                         " s); the output holds what was read");
    }
    if (output.beyond_wav_sizes()) {
        messages.warning(
            "more than 4 GiB of WAV went into the pipe: ffmpeg reads it all, sox and libsndfile stop at 4 GiB "
            "(--format flac has no such limit)");
    }
    if (output.clipped() > 0) {
        messages.warning(std::to_string(output.clipped()) + " samples beyond full scale were clipped on writing " +
                         format_name(output.format()) + "; a float format keeps them");
    }
}

// What the picture's title says of the run: the options that set the plugin.
std::string settings_text(const Settings& settings) {
    std::string text;
    for (const ControlSetting& setting : settings.controls) {
        // A setting without text is shown as its option alone, with no space after it.
        text +=
            (text.empty() ? "--" : " --") + setting.control->option + (setting.text.empty() ? "" : " " + setting.text);
    }
    if (settings.learn_noise) {
        text += (text.empty() ? "" : " ") + std::string("--learn-noise ") + format_number(settings.learn_noise->start) +
                ":" + format_number(settings.learn_noise->end);
    }
    return text.empty() ? "default settings" : text;
}

// Channels count from 0 inside the program and from 1 in the title: channel 1 of a stereo file
// reads "channel 2 of 2". Mono input has no such part, and the folder of the input is left out.
std::string picture_title(const Settings& settings, const InputFile& input, const PictureRequest& picture) {
    const std::string channel = input.info.channels == 1 ? ""
                                                         : ", channel " + std::to_string(picture.channel + 1) + " of " +
                                                               std::to_string(input.info.channels);
    return "murmex-denoise, " + std::filesystem::path(input.name).filename().string() + channel + ", " +
           settings_text(settings);
}

// Options, names and formats are settled first, then the noise model, and only then is the output
// opened, filled and committed. Returns the exit status for a run that got its work done; other
// failures leave as exceptions, which main turns into a message and a status.
int run(std::span<const std::string_view> args) {
    // The command line is gone through twice. Its options come from the plugin's controls, so the
    // plugin must be known before parse_command_line can make sense of the rest.
    const EarlyOptions early = find_plugin_option(args);
    if (early.version) {
        std::printf("murmex-denoise %s\n", MURMEX_VERSION);
        return 0;
    }
    // Help must work without a usable plugin: a Failure becomes a remark in the usage text,
    // `controls` stays empty, and the status is still 0.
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

    // `descriptor` refers to what this object holds, so the plugin has to stay loaded until run
    // returns.
    const Plugin plugin = find_plugin(early.plugin);
    const LADSPA_Descriptor& descriptor = plugin.descriptor();
    // Must not change from here on: settings refer to its elements by pointer.
    const std::vector<ControlInput> controls = control_inputs(descriptor);
    const Settings settings = parse_command_line(args, controls);
    Messages messages(settings.quiet);
    if (settings.list_controls) {
        std::fputs(port_table(descriptor, controls, plugin.path().string()).c_str(), stdout);
        return 0;
    }
    // Serves twice: its text names the option in a refusal, and having a value at all says that
    // the noise model will be fixed.
    const std::optional<std::string> fixed_model = settings.learn_noise  ? std::optional<std::string>("--learn-noise")
                                                   : settings.load_noise ? std::optional<std::string>("--load-noise")
                                                                         : std::nullopt;
    if (const auto refusal = ignored_reactivity(settings.controls, controls, fixed_model)) throw UsageError(*refusal);

    handle_stop_signals();
    const std::string& input_name = settings.files[0];
    const std::string& output_name = settings.files[1];
    if (input_name == kStandardStream && settings.learn_noise) {
        throw UsageError("--learn-noise needs INPUT to be a file, not standard input");
    }
    InputFile input = open_input(input_name, raw_input_layout(settings.raw, input_name));
    const OutputTarget target = resolve_output(output_name);
    const bool replaces_input =
        input_name != kStandardStream && target.replaced() && same_file(input_name, target.file);
    if (replaces_input && !settings.in_place) {
        throw Failure("OUTPUT " + output_name + " is the input file; give --in-place to replace it");
    }
    // Replacing the input has been settled by --in-place above, so --force is asked for only when
    // the write-protected file is another one.
    if (!replaces_input && !settings.force && write_protected(target)) {
        throw Failure("OUTPUT " + output_name + " is write-protected; give --force to replace it");
    }
    // Planned before any audio is processed, so that a bad picture name or channel shows early;
    // the drawing itself waits until OUTPUT is in place.
    const std::optional<PictureRequest> picture =
        settings.picture ? std::optional(plan_picture({*settings.picture, settings.picture_channel}, input_name,
                                                      input.info.channels, target, settings.force))
                         : std::nullopt;
    const std::optional<OutputTarget> profile_target =
        settings.save_noise
            ? std::optional(noise_profile_target(*settings.save_noise, input_name, target, settings.force))
            : std::nullopt;
    // Rate and channel count are taken over from the input; only the format is chosen anew.
    SF_INFO output_info = input.info;
    output_info.format = with_raw_layout(output_format(input.info, input_name, output_name, settings.format),
                                         settings.raw, input.raw.has_value());
    const auto rate = static_cast<unsigned long>(input.info.samplerate);
    // A file's length is what libsndfile found in it; a pipe's header may
    // announce anything (ffmpeg writes 2^31 - 1 frames), and there the
    // writes refuse to go beyond what the header can count instead. Into a
    // pipe no header counts the audio.
    if (input_name != kStandardStream && length_known(input.info) && !into_pipe(target)) {
        // length_known has ruled out negative lengths, so the cast to unsigned keeps the value.
        // For scale: a frame of 16-bit stereo is 4 bytes, so 4 GiB are reached at 2^30 frames,
        // about 6.2 hours at 48000 Hz.
        const LengthChoice choice = format_for_length(output_info.format, output_info.channels, output_info.samplerate,
                                                      static_cast<std::uint64_t>(input.info.frames));
        if (choice.outcome == LengthChoice::Outcome::Refused) {
            throw Failure("cannot write " + output_name + ": " + beyond_header_text(output_info.format));
        }
        if (choice.outcome == LengthChoice::Outcome::Rf64) {
            messages.warning("the audio is beyond what a WAV header can count (4 GiB); " + output_name +
                             " is written as RF64, WAV with 64-bit sizes");
            // Has to be changed before OutputFile is built from output_info below.
            output_info.format = choice.format;
        }
    }

    const std::vector<ControlSetting> given = with_implied_manual_model(settings.controls, controls);
    if (const auto warning = default_level_warning(given, controls, fixed_model.has_value())) {
        messages.warning(*warning);
    }
    const std::vector<LADSPA_Data> values = control_values(descriptor, controls, given, rate, messages);
    // Each channel gets its own copy of the values, because a learned or loaded noise model
    // differs from channel to channel.
    ChannelControls channels(static_cast<std::size_t>(input.info.channels), values);
    // Reports go to standard error when standard output carries the sound.
    std::FILE* report = target.kind == OutputTarget::Kind::StandardOutput ? stderr : stdout;
    if (settings.learn_noise) {
        // Passes the settings as parsed, not `given`, so that a setting the program has added
        // itself is not taken for a conflict with --learn-noise.
        learn_noise(plugin, *settings.learn_noise, input, controls, settings.controls, profile_target, channels,
                    messages, report);
    } else if (settings.load_noise) {
        load_noise(plugin, *settings.load_noise, input, controls, settings.controls, channels, messages, report);
    }

    // Nothing takes OUTPUT's place until commit() below; an exception before that leaves the old
    // file as it was.
    OutputFile output(target, output_info);
    // Done before the first sound is written, since many formats keep such data in a header ahead
    // of the audio.
    copy_metadata(input.file.get(), output.get());
    // Standard input cannot be read twice; its tags stay where libsndfile
    // leaves them. Raw audio has none.
    const UnexposedTags tags =
        input_name == kStandardStream || input.raw ? UnexposedTags{} : unexposed_tags(input_name, input.file.get());
    // The tags were read by the input's name, which had to happen before commit(): with --in-place
    // that name afterwards leads to the new file.
    carry_unexposed_comment(tags, output.get());
    const double seconds = static_cast<double>(input.info.frames) / static_cast<double>(input.info.samplerate);
    // The length must be known as well, because a pipe of unknown length has SF_COUNT_MAX frames
    // and would pass for an endless file. The limit itself draws no bar: 240000 frames at 48000 Hz
    // are exactly 5 s.
    ProgressBar progress(!settings.quiet && isatty(STDERR_FILENO) && length_known(input.info) &&
                         seconds > kProgressAfterSeconds);
    messages.attach(&progress);
    std::optional<PictureRecorder> recorder;
    // Exists exactly when `picture` does, so the picture code at the end may dereference it
    // without a test.
    if (picture) recorder.emplace(picture->channel, input.info.samplerate);
    const StreamResult result =
        denoise_stream(plugin, channels, input, output, progress, recorder ? &*recorder : nullptr);
    // Can only be judged after the stream, as a pipe need not say beforehand that it is empty. It
    // stands before commit(), so an output that would not decode never replaces a file.
    if (result.frames == 0 && !empty_file_decodes(output_info)) {
        throw Failure("cannot write " + output_name + ": " + input.name + " holds no audio, and an empty " +
                      container_name(output.format()) + " file does not decode; choose another format with --format");
    }
    warn_after_stream(input, output, result, messages);
    // The last step that decides about OUTPUT: whatever goes wrong after it no longer takes the
    // new file back.
    output.commit();
    // What was lost is found by looking into the finished file, so this needs commit() to have run
    // and a target that can be opened by name.
    if (target.replaced()) {
        std::vector<std::string> lost = missing_metadata(input.file.get(), target.file);
        std::ranges::copy(unexposed_tags_left_out(tags, target.file), std::back_inserter(lost));
        if (!lost.empty()) {
            messages.warning("libsndfile cannot write " + joined(lost) + " of " + input.name + " into " +
                             container_name(output.format()) + "; left out");
        }
        if (const auto note = unread_tags_note(tags, input.name)) messages.warning(*note);
    }
    if (picture) {
        // OUTPUT is already in place, so a problem comes back as text and gets a status of its own
        // instead of the 1 of a failed run. The message does not go through `messages`, so --quiet
        // does not hide it.
        if (const auto problem = draw_picture(*picture, *recorder, picture_title(settings, input, *picture))) {
            std::fprintf(stderr, "murmex-denoise: cannot draw %s: %s; %s was written\n", picture->target.name.c_str(),
                         problem->c_str(), output_name == kStandardStream ? "standard output" : output_name.c_str());
            return kPictureNotDrawn;
        }
    }
    return 0;
}

}  // namespace

}  // namespace murmex_denoise

int main(int argc, char** argv) {
    // Leaves out the program's name. argc may be 0, and then both ends are argv and the list is
    // empty. The views point into argv, which lasts as long as the program.
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    try {
        return murmex_denoise::run(args);
    } catch (const murmex_denoise::UsageError& failure) {
        // Handlers are tried in order, and this is the only one that returns 2; the ones below
        // fall through to the final return of 1.
        std::fprintf(stderr, "murmex-denoise: %s\n", failure.what());
        return 2;
    } catch (const murmex_denoise::Failure& failure) {
        std::fprintf(stderr, "murmex-denoise: %s\n", failure.what());
    } catch (const std::bad_alloc&) {
        // Stands before std::exception, its base class, which would otherwise catch it and print
        // the library's own wording.
        std::fprintf(stderr, "murmex-denoise: out of memory\n");
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "murmex-denoise: %s\n", failure.what());
    }
    return 1;
}
