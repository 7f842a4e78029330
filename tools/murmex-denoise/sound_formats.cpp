/*
 * Answers questions about libsndfile formats, partly by asking the library and partly by trying.
 * The naming functions split a format into container and sample format by mask and look each up,
 * with a fallback text for unknown ones. empty_file_decodes instead writes a file without audio to
 * memory and reads it back.
 */
#include "sound_formats.h"

#include "memory_file.h"
#include "output_length.h"
#include "sound_file.h"

#include <cstdint>
#include <cstdio>

namespace murmex_denoise {

namespace {

std::string format_info_name(int format) {
    SF_FORMAT_INFO info{};
    info.format = format;
    // No open file is needed for this query. It looks up a container or a subtype, not both at
    // once, so callers mask the format first.
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || !info.name) return "";
    return info.name;
}

}  // namespace

std::string container_name(int format) {
    const std::string name = format_info_name(format & SF_FORMAT_TYPEMASK);
    return name.empty() ? "this" : name;
}

std::string format_name(int format) {
    const std::string major = format_info_name(format & SF_FORMAT_TYPEMASK);
    const std::string subtype = format_info_name(format & SF_FORMAT_SUBMASK);
    if (major.empty() || subtype.empty()) {
        char fallback[32];
        std::snprintf(fallback, sizeof fallback, "format 0x%08x", static_cast<unsigned>(format));
        return fallback;
    }
    return major + ", " + subtype;
}

std::string beyond_header_text(int format) {
    const auto limit = audio_byte_limit(format);
    // Only a limit below 2^31 bytes reads as 2 GiB; a larger one, or none, gives the 4 GiB
    // wording.
    const std::string most = limit && *limit < (std::uint64_t{1} << 31) ? "2 GiB" : "4 GiB";
    return "more audio than a " + container_name(format) + " header can count (under " + most +
           "); choose --format rf64, w64, caf or flac";
}

bool integer_subtype(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return false;
    // A subtype not listed above counts as integer, so a new float or lossy one must be added
    // there.
    default: return true;
    }
}

bool empty_file_decodes(const SF_INFO& format) {
    SF_VIRTUAL_IO io = memory_io();
    MemoryFile file;
    SF_INFO info = format;
    info.frames = 0;
    SNDFILE* writer = sf_open_virtual(&io, SFM_WRITE, &info, &file);
    // Closed by hand because the result of closing matters: some of the file may be written only
    // then.
    if (!writer || sf_close(writer) != 0) return false;
    // The reader shares the writer's position, so it has to go back to the start.
    file.position = 0;
    SF_INFO back{};
    const SoundFile reader(sf_open_virtual(&io, SFM_READ, &back, &file));
    return reader && back.frames == 0;
}

}  // namespace murmex_denoise
