/*
 * Looks through libsndfile's log of an opened file for a line on the audio chunk whose size is one
 * of the marks for an unknown length.
 */
#include "header_log.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace murmex_denoise {

bool announces_unknown_length(SNDFILE* file) {
    std::vector<char> log(16384, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    std::istringstream lines(std::string(log.data()));
    // "data : 4294967295", as libsndfile logs each chunk's size.
    for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find_first_not_of(' ');
        const std::size_t colon = line.find(':');
        if (start == std::string::npos || colon == std::string::npos) continue;
        const std::string label = line.substr(start, colon - start);
        if (!label.starts_with("data") && !label.starts_with("SSND")) continue;
        // atoll skips the space and stops at the first character that is no digit: "data :
        // 4294967295" gives kUnknownSize.
        if (unknown_size(std::atoll(line.c_str() + colon + 1))) return true;
    }
    return false;
}

}  // namespace murmex_denoise
