// A sound file held in memory, through libsndfile's virtual I/O: for asking
// libsndfile what it would write without touching any file.
#pragma once

#include <sndfile.h>

#include <vector>

namespace murmex_denoise {

struct MemoryFile {
    std::vector<unsigned char> bytes;
    sf_count_t position = 0;
};

// The callbacks that read, write and seek in the MemoryFile handed to
// sf_open_virtual as its user data.
SF_VIRTUAL_IO memory_io();

}  // namespace murmex_denoise
