/*
 * Turns the argument list into settings and builds the help text. Both parsing passes split each
 * argument with option_word() and fetch values through a ValueReader, which moves the caller's
 * index past a value given as the next word. The second pass tries the tool's own option names
 * first and the plugin's controls after them, then checks the file count and the combinations once
 * all arguments are read. The help text is laid out row by row by help_row(), which takes the
 * short forms from the same table as the parser.
 */
#include "command_line.h"

#include "failure.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace murmex_denoise {

namespace {

// The short forms of the options people use most: "-r 18" or "-r18" is
// "--reduction 18". The options they name may be the plugin's controls.
struct ShortOption {
    char letter;
    std::string_view name;  // the long option, without "--"
};

// Read in both directions: option_word() finds the long name for a letter, and help_row() finds
// the letter for a long name. An entry added here therefore works and shows up in the help at
// once, provided its long name is a tool option or a control of the plugin.
constexpr ShortOption kShortOptions[] = {
    {'r', "reduction"}, {'l', "learn-noise"}, {'f', "format"}, {'j', "jobs"}, {'o', "output-dir"}, {'h', "help"},
};

// An argument "--name", "--name=value", "-x" or "-xvalue" taken apart.
struct OptionWord {
    std::string_view name;  // the long name
    std::optional<std::string_view> attached;
};

// Gives nothing for "--", "-", a word without a dash and a letter that is not in kShortOptions;
// the callers decide what each of those means. The name is not checked here, so "--anything=5"
// comes apart as well. The views point into `arg` or the constant table, so nothing is copied.
std::optional<OptionWord> option_word(std::string_view arg) {
    if (arg.size() >= 3 && arg.starts_with("--")) {
        arg.remove_prefix(2);
        const std::size_t equals = arg.find('=');
        if (equals == std::string_view::npos) return OptionWord{arg, std::nullopt};
        // Only the first equals sign separates, so a value may hold others: "--output-dir=a=b"
        // gives the value "a=b". "--format=" gives an empty value, which still counts as attached.
        return OptionWord{arg.substr(0, equals), arg.substr(equals + 1)};
    }
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') {
        const auto found = std::ranges::find(kShortOptions, arg[1], &ShortOption::letter);
        if (found == std::end(kShortOptions)) return std::nullopt;
        // Everything after the letter is the value, an equals sign included: "-r18" gives "18",
        // but "-r=18" gives "=18", which parse_number() then refuses.
        return OptionWord{found->name, arg.size() > 2 ? std::optional(arg.substr(2)) : std::nullopt};
    }
    return std::nullopt;
}

// Reads the value of an option that takes one, attached or as the next word.
class ValueReader {
public:
    // Keeps a view of the arguments, not a copy, so they must outlive the reader. Its indexes are
    // those of the caller's loop, which must run over the same span.
    explicit ValueReader(std::span<const std::string_view> args) : args_(args) {}

    // `index` must be that of the option itself. It moves on by one only when the value is the
    // next word, so that the caller's loop does not read that word again as a file or an option.
    std::string_view value(const OptionWord& word, std::size_t& index) const {
        if (word.attached) return *word.attached;
        if (index + 1 >= args_.size()) throw UsageError("--" + std::string(word.name) + " needs a value");
        // Taken whatever it looks like, so a negative number needs no equals sign: "--reduction
        // -5" gives "-5".
        return args_[++index];
    }

    void no_value(const OptionWord& word) const {
        if (word.attached) throw UsageError("--" + std::string(word.name) + " takes no value");
    }

private:
    std::span<const std::string_view> args_;
};

// Splits at the first colon and leaves the rest to parse_number(): "0:1.5" gives 0 and 1.5, while
// "1:2:3" fails because "2:3" is no number. An empty side, as in ":2", fails the same way, so
// neither end has a default.
NoiseStretch parse_stretch(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        throw UsageError("--learn-noise wants START:END in seconds, not '" + std::string(text) + "'");
    }
    const NoiseStretch stretch{parse_number(text.substr(0, colon), "--learn-noise START"),
                               parse_number(text.substr(colon + 1), "--learn-noise END")};
    // An empty stretch such as "2:2" is refused along with a reversed one. Whether the stretch
    // lies within INPUT is not checked here.
    if (stretch.start < 0.0 || stretch.end <= stretch.start) {
        throw UsageError("--learn-noise " + std::string(text) + ": START must be at least 0 and END after START");
    }
    return stretch;
}

// A channel number: a whole number from 1.
std::size_t parse_channel(std::string_view text, std::string_view what) {
    const double value = parse_number(text, what);
    // The range is checked before the conversion below, since a double that does not fit the
    // integer type has no defined result there. "2.0" passes, "2.5" and "0" do not.
    if (value < 1.0 || value > 65536.0 || value != std::floor(value)) {
        throw Failure(std::string(what) + ": '" + std::string(text) + "' is not a channel number (1, 2, ...)");
    }
    return static_cast<std::size_t>(value);
}

// A control's value as given; the plugin would cut a fraction off a control
// that takes whole numbers without a word, so that is refused.
ControlSetting control_setting(const ControlInput& control, std::string_view text) {
    // Only the form of the number is checked, not the control's range. For a whole-number control
    // "3.0" is accepted and "3.5" is not.
    const double value = parse_number(text, "--" + control.option);
    if (LADSPA_IS_HINT_INTEGER(control.hint.HintDescriptor) && value != std::trunc(value)) {
        throw UsageError("--" + control.option + " takes a whole number, not " + std::string(text));
    }
    // Holds a pointer to the caller's ControlInput, so the list of controls must stay alive and
    // unmoved for as long as the settings are used. The text is copied and has no such tie.
    return {&control, static_cast<float>(value), std::string(text)};
}

// The options that only make sense together, or not at all together.
void check_noise_options(const Settings& settings) {
    // Together with the next check this also rules out --save-noise with --load-noise: saving
    // needs --learn-noise, which loading excludes.
    if (settings.save_noise && !settings.learn_noise) {
        throw UsageError("--save-noise keeps what --learn-noise learns; give --learn-noise START:END too");
    }
    if (settings.load_noise && settings.learn_noise) {
        throw UsageError(
            "--load-noise applies a noise model learned before, --learn-noise learns one; give one or "
            "the other");
    }
}

unsigned parse_jobs(std::string_view text) {
    unsigned jobs = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
    // from_chars() accepts no plus sign, and no minus sign for an unsigned type, so "+4" and "-1"
    // both fail. A number too large for the type comes back as an error, and "4x" is caught
    // because reading stops before the end.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || jobs == 0) {
        throw UsageError("--jobs wants a whole number of at least 1, not '" + std::string(text) + "'");
    }
    return jobs;
}

// A batch's files are all INPUTs; the lone pair INPUT OUTPUT otherwise.
void check_file_count(const Settings& settings) {
    // Settled first, because the checks below would otherwise demand an INPUT from a command that
    // takes no files.
    if (settings.list_controls) {
        if (!settings.files.empty()) throw UsageError("--list-controls takes no files");
        return;
    }
    if (settings.batch()) {
        if (settings.files.empty()) throw UsageError("no INPUT given (see --help)");
        // One file each, named on the command line.
        for (const auto& [given, option] : {std::pair{settings.picture.has_value(), "--picture"},
                                            std::pair{settings.save_noise.has_value(), "--save-noise"}}) {
            if (given) throw UsageError(std::string(option) + " goes with one INPUT and its OUTPUT, not with several");
        }
        return;
    }
    // Exactly two here, in the order given: the first is INPUT, the second OUTPUT. The hint about
    // several INPUTs is added only for three files or more, since with one or none it would not
    // help.
    if (settings.files.size() != 2) {
        throw UsageError(
            "expected INPUT and OUTPUT, got " + std::to_string(settings.files.size()) +
            (settings.files.size() == 1 ? " file" : " files") +
            (settings.files.size() > 2 ? "; for several INPUTs give --output-dir or --output-pattern" : "") +
            " (see --help)");
    }
}

}  // namespace

double parse_number(std::string_view text, std::string_view what) {
    std::string_view digits = text;
    // from_chars() does not take a leading plus sign, so one is removed to let "+18" through. The
    // check below keeps a second one from passing.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    double value = 0.0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    const bool whole =
        !digits.empty() && !digits.starts_with('+') && error == std::errc() && end == digits.data() + digits.size();
    // from_chars() also reads "inf" and "nan", which is why being finite is tested apart from
    // having been read whole. "1.5dB" and "0x10" fail because characters are left over.
    if (!whole || !std::isfinite(value)) {
        throw UsageError(std::string(what) + ": '" + std::string(text) + "' is not a number");
    }
    return value;
}

// Words it does not know are remembered, not refused, because they may be controls that only the
// loaded plugin can confirm. Without --help or --version they have no effect on the result, and
// parse_command_line() judges them later.
EarlyOptions find_plugin_option(std::span<const std::string_view> args) {
    EarlyOptions early;
    const ValueReader reader(args);
    std::optional<std::string_view> other;  // the first word that is none of these
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto word = option_word(args[i]);
        if (word && word->name == "plugin") {
            // Reading the value moves `i` past a path given as the next word, which would
            // otherwise be kept as `other` and make --help refuse it. When --plugin is repeated,
            // the last one counts.
            early.plugin = std::string(reader.value(*word, i));
        } else if (word && (word->name == "help" || word->name == "version")) {
            reader.no_value(*word);
            (word->name == "help" ? early.help : early.version) = true;
        } else if (!other) {
            other = args[i];
        }
        // Words after a bare "--" are file names even when they read like options, so the search
        // stops there. The "--" itself has by then been noted as a word that --help and --version
        // do not go with.
        if (args[i] == "--") break;
    }
    if (early.help && early.version) throw UsageError("--help and --version go alone, one at a time");
    if (early.version && (other || early.plugin)) {
        // `other` is empty when --plugin was the only thing given besides --version, so the
        // message names that option instead.
        throw UsageError("--version takes nothing else, not '" + std::string(other.value_or("--plugin")) + "'");
    }
    if (early.help && other) {
        throw UsageError("--help takes nothing but --plugin PATH (whose controls it lists), not '" +
                         std::string(*other) + "'");
    }
    return early;
}

// Files and options may come in any mix, and the files keep their order. An option with a single
// setting takes its last value, while control settings are all kept, one entry for each time they
// are given. --help and --version have no branch here, so they must be dealt with after
// find_plugin_option(), before this is called.
Settings parse_command_line(std::span<const std::string_view> args, const std::vector<ControlInput>& controls) {
    Settings settings;
    const ValueReader reader(args);
    bool only_files = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // "-" alone is a file, although it starts with a dash. After "--" every word is a file, so
        // "-- -r18" names a file "-r18".
        if (only_files || arg == "-" || !arg.starts_with("-")) {
            settings.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            only_files = true;
            continue;
        }
        const auto word = option_word(arg);
        if (!word) throw UsageError("unknown option '" + std::string(arg) + "' (see --help)");
        const std::string_view name = word->name;
        if (name == "plugin") {
            settings.plugin = std::string(reader.value(*word, i));
        } else if (name == "list-controls") {
            reader.no_value(*word);
            settings.list_controls = true;
        } else if (name == "quiet") {
            reader.no_value(*word);
            settings.quiet = true;
        } else if (name == "in-place") {
            reader.no_value(*word);
            settings.in_place = true;
        } else if (name == "force") {
            reader.no_value(*word);
            settings.force = true;
        } else if (name == "format") {
            settings.format = std::string(reader.value(*word, i));
        } else if (name == "learn-noise") {
            settings.learn_noise = parse_stretch(reader.value(*word, i));
        } else if (name == "picture") {
            settings.picture = std::string(reader.value(*word, i));
        } else if (name == "picture-channel") {
            settings.picture_channel = parse_channel(reader.value(*word, i), "--picture-channel");
        } else if (is_raw_option(name)) {
            set_raw_option(settings.raw, name, reader.value(*word, i));
        } else if (name == "save-noise") {
            settings.save_noise = std::string(reader.value(*word, i));
        } else if (name == "load-noise") {
            settings.load_noise = std::string(reader.value(*word, i));
        } else if (name == "output-dir") {
            settings.output_dir = std::string(reader.value(*word, i));
        } else if (name == "output-pattern") {
            settings.output_pattern = std::string(reader.value(*word, i));
        } else if (name == "jobs") {
            // A control is looked up only after all the tool's own names, so a plugin control
            // whose option has the same name as one of them cannot be reached from the command
            // line.
            settings.jobs = parse_jobs(reader.value(*word, i));
        } else if (const auto control = std::ranges::find(controls, name, &ControlInput::option);
                   control != controls.end()) {
            if (control->form == OptionForm::Value) {
                settings.controls.push_back(control_setting(*control, reader.value(*word, i)));
            } else {
                reader.no_value(*word);
                // A switch is named for what it does when given, so the one that turns a control
                // off sends 0.
                const float value = control->form == OptionForm::SwitchOn ? 1.0f : 0.0f;
                // The text stays empty because a switch has no value as typed.
                settings.controls.push_back({&*control, value, ""});
            }
        } else {
            // A long option is named without its value, "--foo" for "--foo=3". A short one is
            // shown as typed: when the plugin has no "reduction" control, "-r18" is reported as
            // "-r18" and not by a long name the user never wrote.
            const std::string spelled = arg.starts_with("--") ? "--" + std::string(name) : std::string(arg);
            throw UsageError("unknown option '" + spelled + "' (see --help)");
        }
    }
    // These checks wait until all arguments are read, so that the order of the options makes no
    // difference. The file count comes first and is what gets reported when several things are
    // wrong.
    check_file_count(settings);
    if (settings.picture_channel && !settings.picture) throw Failure("--picture-channel needs --picture");
    check_noise_options(settings);
    return settings;
}

namespace {

// One option in --help: its long name, what follows it, and what it does
// (wrapped to the width of a terminal).
struct HelpRow {
    std::string_view name;
    std::string_view argument;
    std::string_view text;
};

// Used for the help text alone and printed in this order. The parser does not read it, so a new
// option needs a row here as well as a branch in parse_command_line().
constexpr HelpRow kToolOptions[] = {
    {"learn-noise", "START:END",
     "measure the noise in this noise-only stretch of INPUT (seconds), print each channel's fitted noise level and "
     "shape, and filter each channel with its own fixed model of it instead of the automatic one"},
    {"save-noise", "FILE", "keep what --learn-noise learns in FILE"},
    {"load-noise", "FILE", "filter with the noise kept in FILE instead"},
    {"format", "EXT", "write OUTPUT in this format: wav, flac, ogg, ..."},
    {"picture", "FILE.png",
     "draw the first channel before and after (spectrograms, what was removed, the level over time) with gnuplot; "
     "OUTPUT is written even when it cannot be drawn, and the exit status is then 3"},
    {"picture-channel", "N", "draw channel N instead (from 1)"},
    {"raw-rate", "HZ",
     "the rate of raw audio (no header): INPUT is read as raw when given a rate or channels, or named .raw or .pcm, "
     "and then needs all of these but --raw-endian; raw OUTPUT (--format raw) takes the encoding, bits and byte "
     "order given, else INPUT's"},
    {"raw-channels", "N", "its channels"},
    {"raw-encoding", "ENC", "signed (8, 16, 24, 32 bits), unsigned (8), float (32, 64), mu-law or a-law (8)"},
    {"raw-bits", "N", "its bits per sample"},
    {"raw-endian", "little|big", "its byte order; little-endian unless given"},
    {"output-dir", "DIR", "several INPUTs at once: write each one's OUTPUT into DIR, named by --output-pattern"},
    {"output-pattern", "PATTERN",
     "several INPUTs at once: name each OUTPUT by PATTERN, in DIR or beside its INPUT: {name} is INPUT's file name, "
     "{stem} that name without its extension, {ext} the extension; default {name}, or {stem}.EXT with --format EXT"},
    {"jobs", "N", "files at once, and threads for their channels, N in all (default: the cores this process may use)"},
    {"in-place", "", "allow OUTPUT to be INPUT (replaced when complete)"},
    {"force", "", "replace OUTPUT even when it is write-protected"},
    {"quiet", "", "no progress bar and no warnings"},
    {"plugin", "PATH",
     "murmex.so to load (a file, or a folder holding it; a bare name is a file in the current folder); default: "
     "next to this program, ../lib/ladspa, LADSPA_PATH, then the standard LADSPA folders"},
    {"list-controls", "", "print the plugin's port table and exit"},
    {"help", "", "print this help and exit"},
    {"version", "", "print the version and exit"},
};

// Width of the left part, with the option and its argument; the descriptions start right after it.
constexpr std::size_t kHelpColumn = 28;
constexpr std::size_t kHelpWidth = 79;

// Lays out one option with its description wrapped into the right-hand column. "  -f, --format
// EXT" is 18 characters, so 10 spaces follow it before the first word. A row without a short form
// starts with six spaces, which is as wide as "  -r, " and keeps the long names aligned.
std::string help_row(std::string_view name, std::string_view argument, std::string_view text) {
    const auto short_form = std::ranges::find(kShortOptions, name, &ShortOption::name);
    std::string row = short_form == std::end(kShortOptions) ? "      " : std::string("  -") + short_form->letter + ", ";
    row.append("--").append(name);
    if (!argument.empty()) row.append(" ").append(argument);
    std::size_t line_start = 0;
    auto new_line = [&] {
        row += '\n';
        line_start = row.size();
    };
    // The left part must leave room for at least one space. "  -l, --learn-noise START:END" is 29
    // characters, so its description starts on the next line.
    if (row.size() + 1 > kHelpColumn) new_line();
    for (std::size_t at = 0; at < text.size();) {
        // For the last word find() gives npos, which min() turns into the end of the text; `at`
        // then passes the end and the loop stops.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        // True while the line holds no word of the description yet. A word too long for the column
        // is then written anyway, instead of leaving an empty line before it.
        const bool starts_line = row.size() - line_start <= kHelpColumn;
        // The 1 is the space before the word, so a line may be exactly kHelpWidth characters long.
        if (!starts_line && row.size() - line_start + 1 + word.size() > kHelpWidth) new_line();
        if (row.size() - line_start < kHelpColumn) {
            row.append(kHelpColumn - (row.size() - line_start), ' ');
        } else {
            row += ' ';
        }
        row.append(word);
        at = end + 1;
    }
    return row + "\n";
}

std::string control_row(const ControlInput& control) {
    std::string text = control.name;
    if (!control.help.empty()) {
        text += ": " + control.help;
    } else if (control.form == OptionForm::Value) {
        // No sample rate is known while the help is printed. The 0 makes bounds that depend on it
        // appear as multiples, such as "0.5 x rate".
        text += ": " + describe_range(control.hint, 0) + ", default " + format_number(default_value(control.hint, 0));
    } else {
        text += control.form == OptionForm::SwitchOn ? ": on (off by default)" : ": off (on by default)";
    }
    return help_row(control.option, control.form == OptionForm::Value ? "VALUE" : "", text);
}

}  // namespace

// Works without a plugin too: an empty `controls` puts `plugin_problem` where the control rows
// would be, and the rest of the text stays the same.
std::string usage_text(const std::vector<ControlInput>& controls, const std::string& plugin_problem) {
    std::string text =
        "Usage: murmex-denoise [OPTIONS] INPUT OUTPUT\n"
        "       murmex-denoise [OPTIONS] (-o DIR | --output-pattern PATTERN) INPUT...\n"
        "Reduces steady background noise in a sound file with the Murmex LADSPA plugin.\n"
        "\n"
        "Options:\n";
    for (const HelpRow& row : kToolOptions) text += help_row(row.name, row.argument, row.text);
    text +=
        "\n"
        "Plugin controls (values outside the range are passed on with a warning;\n"
        "--noise-level and --noise-shape switch to the manual noise model):\n";
    if (controls.empty()) text += "  (cannot list them: " + plugin_problem + ")\n";
    for (const ControlInput& control : controls) text += control_row(control);
    text +=
        "\n"
        "Files: INPUT is any file libsndfile reads, at any rate and with any number\n"
        "of channels (each filtered by its own instance). OUTPUT gets the same rate,\n"
        "channels and length, sample-aligned, and INPUT's metadata where its format\n"
        "holds it; its format is --format's, else the one its extension names, else\n"
        "INPUT's. A regular OUTPUT is written beside it and put in place only once\n"
        "complete and read back; a symlink stays, the file it points to is replaced;\n"
        "a FIFO, device or socket is written straight into; when it cannot seek, WAV\n"
        "goes with its sizes set to \"unknown\" (0xFFFFFFFF, as ffmpeg writes it), and\n"
        "AIFF, CAF, W64 and others that need to seek are refused. \"-\" as INPUT is\n"
        "standard input, as OUTPUT standard output (in --format EXT, or INPUT's).\n"
        "\n"
        "Warnings (on standard error; the exit status stays 0): a control value\n"
        "outside its range, an INPUT shorter than its header says, samples clipped on\n"
        "writing an integer format, a --learn-noise stretch that does not look like\n"
        "steady noise, and metadata OUTPUT's format cannot hold.\n"
        "\n"
        "Examples:\n"
        "  murmex-denoise -r 18 interview.flac interview-clean.flac\n"
        "  murmex-denoise -l 0:1.5 --save-noise room.noise take1.wav take1-clean.wav\n"
        "  murmex-denoise --load-noise room.noise take2.wav take2-clean.wav\n"
        "  murmex-denoise -o clean recordings/*.wav\n"
        "  ffmpeg -i in.mp4 -f wav - | murmex-denoise - - | ffmpeg -f wav -i - out.flac\n"
        "  ffmpeg -i in.mp4 -f s16le -ar 48000 -ac 2 - |\n"
        "    murmex-denoise --raw-rate 48000 --raw-channels 2 --raw-encoding signed \\\n"
        "      --raw-bits 16 - - | ffmpeg -f s16le -ar 48000 -ac 2 -i - out.flac\n"
        "\n"
        "Exit status:\n"
        "  0    OUTPUT is written in full (with several INPUTs: every OUTPUT)\n"
        "  1    it could not be (INPUT unreadable or damaged, OUTPUT or a noise\n"
        "       profile unusable, ...): one line says why, and an existing OUTPUT\n"
        "       is left as it was (with several INPUTs: any one could not be, the\n"
        "       others are written; a closing summary names each that failed)\n"
        "  2    the command line is wrong (an unknown option, a malformed value,\n"
        "       options that do not go together, not two files); nothing is written\n"
        "  3    OUTPUT is written, but the --picture asked for could not be drawn\n"
        "  128+N  stopped by signal N, with OUTPUT as it was\n";
    return text;
}

}  // namespace murmex_denoise
