/*
 * Picks the libsndfile format code, container and sample subtype in one int, that the output gets.
 * output_format() settles the container from the option or the output's extension, with
 * container_for_extension() trying a small alias table before libsndfile's own list. When the
 * container or codec changes, nearest_format() walks an ordered list of subtypes and returns the
 * first that sf_format_check() accepts for the input's rate and channel count. Nothing is opened
 * or written here, and a choice that cannot work ends in a Failure.
 */
#include "output_format.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "extension.h"
#include "failure.h"
#include "foreign_formats.h"
#include "sound_files.h"

namespace murmex_denoise {

namespace {

struct Alias {
    std::string_view extension;
    int container;
};

// Extensions libsndfile does not list itself, or lists under another name.
constexpr Alias kAliases[] = {
    {"aif", SF_FORMAT_AIFF}, {"aifc", SF_FORMAT_AIFF}, {"snd", SF_FORMAT_AU},   {"ogg", SF_FORMAT_OGG},
    {"opus", SF_FORMAT_OGG}, {"mp3", SF_FORMAT_MPEG},  {"mp2", SF_FORMAT_MPEG}, {"wave", SF_FORMAT_WAV},
};

// libsndfile's table of containers or of subtypes.
std::vector<SF_FORMAT_INFO> format_table(int count_command, int entry_command) {
    int count = 0;
    sf_command(nullptr, count_command, &count, sizeof count);
    std::vector<SF_FORMAT_INFO> list;
    for (int i = 0; i < count; ++i) {
        // The index goes in through info.format and the call overwrites it with a format code, so
        // the struct is set up afresh on each round. An index the library refuses is left out of
        // the list.
        SF_FORMAT_INFO info{};
        info.format = i;
        if (sf_command(nullptr, entry_command, &info, sizeof info) == 0) list.push_back(info);
    }
    return list;
}

std::vector<SF_FORMAT_INFO> containers() { return format_table(SFC_GET_FORMAT_MAJOR_COUNT, SFC_GET_FORMAT_MAJOR); }

// The subtypes to try for an input subtype, nearest first.
std::vector<int> preferred_subtypes(int input_subtype, const std::string& extension) {
    // These extensions name a codec, not a container of their own: opus shares SF_FORMAT_OGG with
    // ogg, and mp2 shares SF_FORMAT_MPEG with mp3. The input's subtype has no say for them.
    if (extension == "opus") return {SF_FORMAT_OPUS};
    if (extension == "mp3") return {SF_FORMAT_MPEG_LAYER_III};
    if (extension == "mp2") return {SF_FORMAT_MPEG_LAYER_II};
    switch (input_subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_DPCM_8:
        return {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT};
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
        return {SF_FORMAT_PCM_24, SF_FORMAT_ALAC_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_PCM_16};
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32:
        return {SF_FORMAT_PCM_32, SF_FORMAT_ALAC_32, SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    case SF_FORMAT_FLOAT: return {SF_FORMAT_FLOAT, SF_FORMAT_PCM_32, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    case SF_FORMAT_DOUBLE:
        return {SF_FORMAT_DOUBLE, SF_FORMAT_FLOAT, SF_FORMAT_PCM_32, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
        // A decoded lossy stream has no bit depth; keep all it has.
        return {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    default:  // 16 bits and the 13- to 16-bit codecs
        return {SF_FORMAT_PCM_16, SF_FORMAT_ALAC_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT, SF_FORMAT_PCM_32};
    }
}

std::vector<int> every_subtype() {
    std::vector<int> list;
    for (const SF_FORMAT_INFO& info : format_table(SFC_GET_FORMAT_SUBTYPE_COUNT, SFC_GET_FORMAT_SUBTYPE)) {
        list.push_back(info.format);
    }
    return list;
}

// Keeps the input's rate and channel count in the probe and varies the format alone. For 32-bit
// PCM going to FLAC, PCM_32, ALAC_32 and FLOAT are refused and PCM_24 is taken.
int nearest_format(const SF_INFO& input, int container, const std::string& extension) {
    SF_INFO probe = input;
    std::vector<int> candidates = preferred_subtypes(input.format & SF_FORMAT_SUBMASK, extension);
    const std::vector<int> rest = every_subtype();
    // The full subtype table follows the preferred ones, so a container with just its own codec
    // still finds a match. Subtypes that now occur twice do no harm, as the first accepted one
    // wins.
    candidates.insert(candidates.end(), rest.begin(), rest.end());
    for (const int subtype : candidates) {
        probe.format = container | subtype;
        if (sf_format_check(&probe)) return probe.format;
    }
    throw Failure("libsndfile cannot write " + container_name(container) + " files of " +
                  std::to_string(input.channels) + " channels at " + std::to_string(input.samplerate) + " Hz");
}

}  // namespace

std::optional<int> container_for_extension(std::string extension) {
    extension = lowercase(std::move(extension));
    if (extension.empty()) return std::nullopt;
    // The aliases come first, so they win over an equal name in libsndfile's table. Both
    // comparisons rely on the lowercasing above.
    for (const Alias& alias : kAliases) {
        if (alias.extension == extension) return alias.container;
    }
    for (const SF_FORMAT_INFO& info : containers()) {
        if (info.extension && extension == info.extension) return info.format & SF_FORMAT_TYPEMASK;
    }
    return std::nullopt;
}

std::string known_extensions() {
    std::vector<std::string> names;
    for (const SF_FORMAT_INFO& info : containers()) {
        if (info.extension) names.emplace_back(info.extension);
    }
    for (const Alias& alias : kAliases) names.emplace_back(alias.extension);
    // unique() drops only neighbouring duplicates, hence the sort before it.
    std::ranges::sort(names);
    const auto [first, last] = std::ranges::unique(names);
    names.erase(first, last);
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

int output_format(const SF_INFO& input, const std::string& input_name, const std::string& output_name,
                  const std::optional<std::string>& format_option) {
    std::string extension;
    std::optional<int> container;
    if (format_option) {
        extension = lowercase(*format_option);
        // ".FLAC" and "flac" both arrive here as "flac".
        if (extension.starts_with('.')) extension.erase(0, 1);
        container = container_for_extension(extension);
        if (!container) {
            throw Failure("--format " + *format_option + ": not a format libsndfile writes (one of " +
                          known_extensions() + ")");
        }
    } else if (output_name != "-") {
        extension = lowercase_extension(output_name);
        if (input_name != "-" && extension == lowercase_extension(input_name)) return input.format;
        container = container_for_extension(extension);
        // Asked only when libsndfile does not know the extension. A name that is not foreign
        // either leaves the container unset, and the input's format is kept below.
        const auto foreign = container ? std::nullopt : foreign_format(output_name);
        if (foreign) throw Failure(unwritable_output(output_name, *foreign, known_extensions()));
    }
    if (!container || *container == (input.format & SF_FORMAT_TYPEMASK)) {
        // An equal container is not enough for these three. Ogg Vorbis input with --format opus
        // has the same container but needs another codec, so it goes on to nearest_format(); with
        // --format ogg it stays Vorbis.
        const bool wants_other_codec = extension == "opus" || extension == "mp3" || extension == "mp2";
        if (!container || !wants_other_codec) return input.format;
    }
    return nearest_format(input, *container, extension);
}

}  // namespace murmex_denoise
