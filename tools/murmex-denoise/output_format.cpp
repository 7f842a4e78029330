/*
 * Chooses the libsndfile format code for OUTPUT from the --format option, else from the output
 * name's extension, else from the input. Where the container stays the same and no codec is
 * prescribed, the input's code is kept as it is. Otherwise nearest_format tries subtypes in order
 * of closeness to the input's until sf_format_check accepts one for this rate and channel count.
 */
#include "output_format.h"

#include <initializer_list>
#include <vector>

#include "extension.h"
#include "failure.h"
#include "foreign_formats.h"
#include "sound_file.h"
#include "sound_formats.h"
#include "writable_formats.h"

namespace murmex_denoise {

namespace {

// libsndfile's table of subtypes.
std::vector<int> every_subtype() {
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &count, sizeof count);
    std::vector<int> list;
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        // The field carries the index in and the subtype code out.
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &info, sizeof info) == 0) list.push_back(info.format);
    }
    return list;
}

// The subtypes to try for an input subtype, nearest first.
std::vector<int> preferred_subtypes(int input_subtype, const WritableFormat& output) {
    // A format that names its own codec puts that first, whatever the input holds.
    if (output.codec != 0) return {output.codec};
    switch (input_subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_DPCM_8:
        // Both signs are listed because containers differ: WAV takes 8-bit samples only unsigned,
        // so PCM_S8 falls through to PCM_U8 there.
        return {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT};
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
        // Wider types come before PCM_16 because 32-bit integers and floats both hold 24 bits
        // without loss.
        return {SF_FORMAT_PCM_24, SF_FORMAT_ALAC_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_PCM_16};
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32:
        return {SF_FORMAT_PCM_32, SF_FORMAT_ALAC_32, SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    // For FLAC, which takes neither floats nor 32-bit integers in libsndfile, this ends at PCM_24.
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

int nearest_format(const SF_INFO& input, const WritableFormat& output) {
    SF_INFO probe = input;
    std::vector<int> candidates = preferred_subtypes(input.format & SF_FORMAT_SUBMASK, output);
    const std::vector<int> rest = every_subtype();
    // The full table goes last, as a fallback for containers that take none of the near subtypes.
    // Subtypes tried twice do no harm.
    candidates.insert(candidates.end(), rest.begin(), rest.end());
    for (const int subtype : candidates) {
        // Built from container and subtype alone, so the input's byte order is dropped and the
        // container's default applies.
        probe.format = output.container | subtype;
        if (sf_format_check(&probe)) return probe.format;
    }
    throw Failure("libsndfile cannot write " + container_name(output.container) + " files of " +
                  std::to_string(input.channels) + " channels at " + std::to_string(input.samplerate) + " Hz");
}

}  // namespace

int output_format(const SF_INFO& input, const std::string& input_name, const std::string& output_name,
                  const std::optional<std::string>& format_option) {
    std::optional<WritableFormat> output;
    if (format_option) {
        std::string extension = *format_option;
        // Lets ".flac" and "flac" mean the same.
        if (extension.starts_with('.')) extension.erase(0, 1);
        output = writable_format(extension);
        if (!output) {
            throw UsageError("--format " + *format_option + ": not a format this tool writes (one of " +
                             writable_extensions() + ")");
        }
    } else if (output_name != kStandardStream) {
        const std::string extension = lowercase_extension(output_name);
        // Equal extensions keep the input's format whole, subtype and byte order included, without
        // a look at the table of writable formats.
        if (input_name != kStandardStream && extension == lowercase_extension(input_name)) return input.format;
        output = writable_format(extension);
        // Asked only for an extension that is not writable. One that neither table knows passes on
        // and gets the input's format below.
        const auto unwritable = output ? std::nullopt : unwritable_format(output_name);
        if (unwritable) throw Failure(unwritable_output(output_name, *unwritable, writable_extensions()));
    }
    if (!output) return input.format;
    if (!available(*output)) {
        const std::string shown = output_name == kStandardStream ? "standard output" : output_name;
        throw Failure("cannot write " + shown + ": the libsndfile here was built without the ." + output->extension +
                      " format");
    }
    // Naming the container the input already has is no request to convert, so the subtype and byte
    // order survive.
    if (output->container == (input.format & SF_FORMAT_TYPEMASK) && output->codec == 0) return input.format;
    return nearest_format(input, *output);
}

}  // namespace murmex_denoise
