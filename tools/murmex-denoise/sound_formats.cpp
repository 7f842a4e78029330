#include "sound_formats.h"

#include "output_length.h"
#include "sound_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace murmex_denoise {

namespace {

std::string format_info_name(int format) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || !info.name) return "";
    return info.name;
}

// A file held in memory, for libsndfile's virtual I/O.
struct MemoryFile {
    std::vector<unsigned char> bytes;
    sf_count_t position = 0;
};

MemoryFile& memory(void* data) { return *static_cast<MemoryFile*>(data); }

SF_VIRTUAL_IO memory_io() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* data) -> sf_count_t { return static_cast<sf_count_t>(memory(data).bytes.size()); };
    io.seek = [](sf_count_t offset, int whence, void* data) -> sf_count_t {
        MemoryFile& file = memory(data);
        const sf_count_t base = whence == SEEK_SET   ? 0
                                : whence == SEEK_CUR ? file.position
                                                     : static_cast<sf_count_t>(file.bytes.size());
        file.position = std::max<sf_count_t>(0, base + offset);
        return file.position;
    };
    io.read = [](void* out, sf_count_t count, void* data) -> sf_count_t {
        MemoryFile& file = memory(data);
        const sf_count_t size = static_cast<sf_count_t>(file.bytes.size());
        const sf_count_t got = std::clamp<sf_count_t>(size - file.position, 0, count);
        if (got > 0) std::memcpy(out, file.bytes.data() + file.position, static_cast<std::size_t>(got));
        file.position += got;
        return got;
    };
    io.write = [](const void* in, sf_count_t count, void* data) -> sf_count_t {
        MemoryFile& file = memory(data);
        const auto end = static_cast<std::size_t>(file.position + count);
        if (file.bytes.size() < end) file.bytes.resize(end);
        if (count > 0) std::memcpy(file.bytes.data() + file.position, in, static_cast<std::size_t>(count));
        file.position += count;
        return count;
    };
    io.tell = [](void* data) -> sf_count_t { return memory(data).position; };
    return io;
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
    default: return true;
    }
}

bool empty_file_decodes(const SF_INFO& format) {
    SF_VIRTUAL_IO io = memory_io();
    MemoryFile file;
    SF_INFO info = format;
    info.frames = 0;
    SNDFILE* writer = sf_open_virtual(&io, SFM_WRITE, &info, &file);
    if (!writer || sf_close(writer) != 0) return false;
    file.position = 0;
    SF_INFO back{};
    const SoundFile reader(sf_open_virtual(&io, SFM_READ, &back, &file));
    return reader && back.frames == 0;
}

}  // namespace murmex_denoise
