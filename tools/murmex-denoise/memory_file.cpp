/*
 * Lets libsndfile work on a MemoryFile as if it were a file on disk. The callbacks capture nothing
 * and reach the MemoryFile through the user data pointer, so it has to outlive the SNDFILE opened
 * on it; reads, writes and seeks share its one position.
 */
#include "memory_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace murmex_denoise {

namespace {

MemoryFile& memory(void* data) { return *static_cast<MemoryFile*>(data); }

}  // namespace

SF_VIRTUAL_IO memory_io() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* data) -> sf_count_t { return static_cast<sf_count_t>(memory(data).bytes.size()); };
    io.seek = [](sf_count_t offset, int whence, void* data) -> sf_count_t {
        MemoryFile& file = memory(data);
        const sf_count_t base = whence == SEEK_SET   ? 0
                                : whence == SEEK_CUR ? file.position
                                                     : static_cast<sf_count_t>(file.bytes.size());
        // A target before the start becomes 0, but one past the end is kept, and read and write
        // both have to cope with it.
        file.position = std::max<sf_count_t>(0, base + offset);
        return file.position;
    };
    io.read = [](void* out, sf_count_t count, void* data) -> sf_count_t {
        MemoryFile& file = memory(data);
        const sf_count_t size = static_cast<sf_count_t>(file.bytes.size());
        // Past the end the difference is negative and clamps to 0. With 10 bytes, position 8 and
        // count 4, this gives 2.
        const sf_count_t got = std::clamp<sf_count_t>(size - file.position, 0, count);
        if (got > 0) std::memcpy(out, file.bytes.data() + file.position, static_cast<std::size_t>(got));
        file.position += got;
        return got;
    };
    io.write = [](const void* in, sf_count_t count, void* data) -> sf_count_t {
        MemoryFile& file = memory(data);
        const auto end = static_cast<std::size_t>(file.position + count);
        // Grows only when the write ends beyond the data, so rewriting a header in place keeps the
        // size. After a seek past the end, resize fills the gap with zeros.
        if (file.bytes.size() < end) file.bytes.resize(end);
        if (count > 0) std::memcpy(file.bytes.data() + file.position, in, static_cast<std::size_t>(count));
        file.position += count;
        return count;
    };
    io.tell = [](void* data) -> sf_count_t { return memory(data).position; };
    return io;
}

}  // namespace murmex_denoise
