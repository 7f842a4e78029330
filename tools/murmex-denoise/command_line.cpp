#include "command_line.h"

#include "failure.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace murmex_denoise {

namespace {

// An argument "--name" or "--name=value" taken apart.
struct OptionWord {
    std::string_view name;
    std::optional<std::string_view> attached;
};

std::optional<OptionWord> option_word(std::string_view arg) {
    if (arg.size() < 3 || !arg.starts_with("--")) return std::nullopt;
    arg.remove_prefix(2);
    const std::size_t equals = arg.find('=');
    if (equals == std::string_view::npos) return OptionWord{arg, std::nullopt};
    return OptionWord{arg.substr(0, equals), arg.substr(equals + 1)};
}

// Reads the value of an option that takes one, attached or as the next word.
class ValueReader {
public:
    explicit ValueReader(std::span<const std::string_view> args) : args_(args) {}

    std::string_view value(const OptionWord& word, std::size_t& index) const {
        if (word.attached) return *word.attached;
        if (index + 1 >= args_.size()) throw Failure("--" + std::string(word.name) + " needs a value");
        return args_[++index];
    }

    void no_value(const OptionWord& word) const {
        if (word.attached) throw Failure("--" + std::string(word.name) + " takes no value");
    }

private:
    std::span<const std::string_view> args_;
};

NoiseStretch parse_stretch(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        throw Failure("--learn-noise wants START:END in seconds, not '" + std::string(text) + "'");
    }
    const NoiseStretch stretch{parse_number(text.substr(0, colon), "--learn-noise START"),
                               parse_number(text.substr(colon + 1), "--learn-noise END")};
    if (stretch.start < 0.0 || stretch.end <= stretch.start) {
        throw Failure("--learn-noise " + std::string(text) + ": START must be at least 0 and END after START");
    }
    return stretch;
}

// A channel number: a whole number from 1.
std::size_t parse_channel(std::string_view text, std::string_view what) {
    const double value = parse_number(text, what);
    if (value < 1.0 || value > 65536.0 || value != std::floor(value)) {
        throw Failure(std::string(what) + ": '" + std::string(text) + "' is not a channel number (1, 2, ...)");
    }
    return static_cast<std::size_t>(value);
}

}  // namespace

double parse_number(std::string_view text, std::string_view what) {
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    double value = 0.0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    const bool whole =
        !digits.empty() && !digits.starts_with('+') && error == std::errc() && end == digits.data() + digits.size();
    if (!whole || !std::isfinite(value)) {
        throw Failure(std::string(what) + ": '" + std::string(text) + "' is not a number");
    }
    return value;
}

EarlyOptions find_plugin_option(std::span<const std::string_view> args) {
    EarlyOptions early;
    const ValueReader reader(args);
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") break;
        const auto word = option_word(args[i]);
        if (!word) continue;
        if (word->name == "plugin") early.plugin = std::string(reader.value(*word, i));
        if (word->name == "help") early.help = true;
        if (word->name == "version") early.version = true;
    }
    if (std::ranges::find(args, std::string_view("-h")) != args.end()) early.help = true;
    return early;
}

Settings parse_command_line(std::span<const std::string_view> args, const std::vector<ControlInput>& controls) {
    Settings settings;
    const ValueReader reader(args);
    bool only_files = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (only_files || arg == "-" || !arg.starts_with("-")) {
            settings.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            only_files = true;
            continue;
        }
        const auto word = option_word(arg);
        if (!word) throw Failure("unknown option '" + std::string(arg) + "' (see --help)");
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
        } else if (const auto control = std::ranges::find(controls, name, &ControlInput::option);
                   control != controls.end()) {
            if (control->form == OptionForm::Value) {
                const std::string_view text = reader.value(*word, i);
                const double value = parse_number(text, "--" + control->option);
                settings.controls.push_back({&*control, static_cast<float>(value), std::string(text)});
            } else {
                reader.no_value(*word);
                const float value = control->form == OptionForm::SwitchOn ? 1.0f : 0.0f;
                settings.controls.push_back({&*control, value, ""});
            }
        } else {
            throw Failure("unknown option '--" + std::string(name) + "' (see --help)");
        }
    }
    if (!settings.list_controls && settings.files.size() != 2) {
        throw Failure("expected INPUT and OUTPUT, got " + std::to_string(settings.files.size()) +
                      (settings.files.size() == 1 ? " file" : " files") + " (see --help)");
    }
    if (settings.picture_channel && !settings.picture) throw Failure("--picture-channel needs --picture");
    if (settings.list_controls && !settings.files.empty()) {
        throw Failure("--list-controls takes no files");
    }
    return settings;
}

std::string usage_text(const std::vector<ControlInput>& controls, const std::string& plugin_problem) {
    std::string text =
        "Usage: murmex-denoise [OPTIONS] INPUT OUTPUT\n"
        "Reduces steady background noise in a sound file with the Murmex LADSPA plugin.\n"
        "INPUT may be any file libsndfile reads, at any rate and with any number of\n"
        "channels (each is filtered by its own instance). OUTPUT gets the same rate,\n"
        "channels and length, sample-aligned with INPUT, and keeps its text fields,\n"
        "BWF bext, cue points and instrument chunk where OUTPUT's format holds them.\n"
        "\n"
        "OUTPUT's format: --format EXT when given; else the format OUTPUT's extension\n"
        "names (out.flac is FLAC) with the nearest sample format to INPUT's, the same\n"
        "bit depth where the format has it; INPUT's own format when the extension is\n"
        "INPUT's, names no sound format or is absent. A name for a format libsndfile\n"
        "cannot write (out.m4a) is refused.\n"
        "\n"
        "A regular OUTPUT (or a new name) is written in full to a temporary file\n"
        "beside it, read back, and only then put in place: on any error, or any\n"
        "signal, an existing OUTPUT stays as it was and nothing is left beside it.\n"
        "A write-protected OUTPUT is replaced only with --force (or --in-place when\n"
        "it is INPUT). A symlink stays and the file it points to is replaced. A FIFO, character device or socket is "
        "written into\n"
        "directly; when it cannot seek, WAV goes with its sizes set to \"unknown\"\n"
        "(0xFFFFFFFF, as ffmpeg writes it), and AIFF, CAF, W64 and others that need\n"
        "to seek are refused. \"-\" as INPUT reads standard input; as OUTPUT it\n"
        "writes to standard output (in --format EXT, or INPUT's format).\n"
        "\n"
        "Options:\n"
        "  --plugin PATH          murmex.so to load (a file, or a folder holding it;\n"
        "                         a bare name is a file in the current folder);\n"
        "                         default: next to this program, ../lib/ladspa,\n"
        "                         LADSPA_PATH, then the standard LADSPA folders\n"
        "  --format EXT           write OUTPUT in this format (wav, flac, ogg, aiff, ...)\n"
        "  --learn-noise START:END\n"
        "                         measure the noise in this noise-only stretch of INPUT\n"
        "                         (seconds), print each channel's fitted noise level and\n"
        "                         shape, and filter each channel with its own fixed model\n"
        "                         instead of the automatic one\n"
        "  --picture FILE.png     draw the first channel before and after (spectrograms,\n"
        "                         what was removed, the level over time) with gnuplot;\n"
        "                         OUTPUT is written even when it cannot be drawn, and\n"
        "                         the exit status is then 3\n"
        "  --picture-channel N    draw channel N instead (from 1)\n"
        "  --raw-rate HZ, --raw-channels N, --raw-encoding ENC, --raw-bits N,\n"
        "  --raw-endian little|big\n"
        "                         the layout of raw audio (no header): INPUT is read as\n"
        "                         raw when given a rate or channels, or named .raw or\n"
        "                         .pcm, and then needs all but --raw-endian; raw OUTPUT\n"
        "                         (--format raw) takes the encoding, bits and byte\n"
        "                         order given, else INPUT's. ENC is signed (8, 16, 24,\n"
        "                         32 bits), unsigned (8), float (32, 64), mu-law or\n"
        "                         a-law (8); little-endian unless --raw-endian big\n"
        "  --in-place             allow OUTPUT to be INPUT (replaced when complete)\n"
        "  --force                replace OUTPUT even when it is write-protected\n"
        "  --quiet                no progress bar and no warnings\n"
        "  --list-controls        print the plugin's port table and exit\n"
        "  --help                 print this help and exit\n"
        "  --version              print the version and exit\n"
        "\n"
        "Warnings (on standard error; the exit status stays 0): a control value\n"
        "outside its range, an INPUT shorter than its header says, samples clipped on\n"
        "writing an integer format, a --learn-noise stretch that does not look like\n"
        "steady noise, and metadata OUTPUT's format cannot hold.\n"
        "\n"
        "Plugin controls (values outside the range are passed on with a warning;\n"
        "--noise-level and --noise-shape switch to the manual noise model):\n";
    if (controls.empty()) {
        text += "  (cannot list them: " + plugin_problem + ")\n";
    }
    for (const ControlInput& control : controls) {
        std::string left = "  --" + control.option + (control.form == OptionForm::Value ? " VALUE" : "");
        left.append(left.size() < 25 ? 25 - left.size() : 1, ' ');
        std::string right = control.name;
        if (control.form == OptionForm::Value) {
            right +=
                ": " + describe_range(control.hint, 0) + ", default " + format_number(default_value(control.hint, 0));
        } else {
            right += control.form == OptionForm::SwitchOn ? ": on (off by default)" : ": off (on by default)";
        }
        text += left + right + "\n";
    }
    text +=
        "\n"
        "Example:\n"
        "  murmex-denoise --reduction 18 interview.flac interview-clean.flac\n"
        "  murmex-denoise --learn-noise 0:1.5 hiss.wav hiss-clean.wav\n"
        "  murmex-denoise take.ogg take-clean.wav\n"
        "  ffmpeg -i in.mp4 -f wav - | murmex-denoise - - | ffmpeg -f wav -i - out.flac\n"
        "  ffmpeg -i in.mp4 -f s16le -ar 48000 -ac 2 - |\n"
        "    murmex-denoise --raw-rate 48000 --raw-channels 2 --raw-encoding signed \\\n"
        "      --raw-bits 16 - - | ffmpeg -f s16le -ar 48000 -ac 2 -i - out.flac\n";
    return text;
}

}  // namespace murmex_denoise
