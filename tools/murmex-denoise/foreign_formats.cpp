#include "foreign_formats.h"

#include "extension.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <span>
#include <string_view>

namespace murmex_denoise {

namespace {

struct ForeignFormat {
    // Must be lower case and without the dot, because it is compared with what lowercase_extension
    // returns.
    std::string_view extension;
    std::string_view name;
};

// What people meet most: phone and streaming audio, video soundtracks, the
// other lossless codecs.
constexpr ForeignFormat kForeign[] = {
    {"aac", "AAC"},       {"m4a", "M4A (AAC or ALAC)"},
    {"m4b", "M4B (AAC)"}, {"mp4", "MP4"},
    {"mov", "QuickTime"}, {"3gp", "3GP"},
    {"amr", "AMR"},       {"wma", "WMA"},
    {"asf", "ASF"},       {"ape", "Monkey's Audio"},
    {"wv", "WavPack"},    {"tta", "TTA"},
    {"mka", "Matroska"},  {"mkv", "Matroska"},
    {"webm", "WebM"},     {"ac3", "AC-3"},
    {"eac3", "E-AC-3"},   {"dts", "DTS"},
    {"dsf", "DSD"},       {"dff", "DSD"},
    {"spx", "Speex"},     {"ra", "RealAudio"},
    {"avi", "AVI"},       {"shn", "Shorten"},
    {"mpc", "Musepack"},
};

// What libsndfile reads but the tool cannot write (writable_formats.cpp says why).
constexpr ForeignFormat kReadOnly[] = {
    {"mp1", "MPEG Layer I"},
    {"m1a", "MPEG Layer I"},
    {"mp2", "MPEG Layer II"},
    {"sd2", "SD2 (Sound Designer II)"},
};

std::optional<std::string> listed_format(std::span<const ForeignFormat> table, const std::string& name) {
    const std::string extension = lowercase_extension(name);
    const auto found = std::ranges::find(table, std::string_view(extension), &ForeignFormat::extension);
    if (found == table.end()) return std::nullopt;
    return std::string(found->name);
}

// A shell word for `name`: quoted only when it needs to be.
std::string shell_word(const std::string& name) {
    // An empty name counts as not plain, so it comes out as '' and not as a missing argument.
    const bool plain = !name.empty() && std::ranges::all_of(name, [](unsigned char c) {
        return std::isalnum(c) || std::string_view("/._-+,:@%").find(static_cast<char>(c)) != std::string_view::npos;
    });
    if (plain) return name;
    std::string quoted = "'";
    // A single quote cannot appear inside single quotes, so each one closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string flac_name(const std::string& name) {
    const std::string flac = std::filesystem::path(name).replace_extension(".flac").string();
    // "take.m4a" gives "take.flac", but "take.flac" would give itself and make ffmpeg read and
    // write the same file, so it becomes "take-converted.flac".
    return flac != name ? flac : std::filesystem::path(name).replace_extension().string() + "-converted.flac";
}

// Why a file libsndfile did not recognise is plainly no sound in another
// format, so that it is not told to convert itself: it is empty or text. A
// device or FIFO (/dev/null) has no name to convert to; libsndfile's
// `reason` is all there is to say.
std::optional<std::string> plainly_no_sound(const std::string& name, const std::string& reason) {
    std::error_code error;
    const auto status = std::filesystem::status(name, error);
    if (error) return std::nullopt;
    if (!std::filesystem::is_regular_file(status)) return reason;
    if (std::filesystem::file_size(name, error) == 0 && !error) return "it is empty";
    std::ifstream file(name, std::ios::binary);
    std::string start(4096, '\0');
    file.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(file.gcount()));
    // Every sound format's header holds bytes that text never does.
    const bool text = !start.empty() && std::ranges::none_of(start, [](unsigned char c) {
        return (c < 0x20 && std::string_view("\t\n\r\f").find(static_cast<char>(c)) == std::string_view::npos) ||
               c == 0x7f;
    });
    if (text) return "it holds text, not sound";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> foreign_format(const std::string& name) { return listed_format(kForeign, name); }

std::optional<std::string> unwritable_format(const std::string& name) {
    if (auto foreign = foreign_format(name)) return foreign;
    return listed_format(kReadOnly, name);
}

std::string unreadable_input(const std::string& name, const std::string& reason, bool unrecognised, bool from_pipe) {
    if (from_pipe) {
        const std::string lowered = lowercase(reason);
        // libsndfile's FLAC decoder must seek back to the stream's start,
        // which a pipe cannot do: it then reports "lost sync".
        if (lowered.find("flac") != std::string::npos) {
            return "cannot read standard input: libsndfile cannot read FLAC from a pipe; give the FLAC file's name as "
                   "INPUT, or decode it on the way: ffmpeg -i in.flac -f wav - | murmex-denoise - out.wav";
        }
        return "cannot read standard input: " + reason;
    }
    const std::string converted = shell_word(flac_name(name));
    const std::string command = "ffmpeg -i " + shell_word(name) + " " + converted;
    if (const auto format = foreign_format(name)) {
        return "cannot read " + name + ": libsndfile does not read " + *format +
               "; convert it to FLAC (or WAV) first: " + command + ", then denoise " + converted;
    }
    if (!unrecognised) return "cannot read " + name + ": " + reason;
    if (const auto plainly = plainly_no_sound(name, reason)) return "cannot read " + name + ": " + *plainly;
    return "cannot read " + name + ": " + reason +
           " (sound in a format libsndfile does not read, such as AAC or WMA, " +
           "can be converted to FLAC first: " + command + ")";
}

std::string unwritable_output(const std::string& name, const std::string& format, const std::string& writable) {
    return "cannot write " + name + ": libsndfile does not write " + format + "; name OUTPUT with one of " + writable +
           " (or choose with --format), and convert the result with ffmpeg if you need " + format;
}

}  // namespace murmex_denoise
