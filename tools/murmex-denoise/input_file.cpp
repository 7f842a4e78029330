#include "input_file.h"

#include "failure.h"
#include "file_descriptor.h"
#include "foreign_formats.h"
#include "header_log.h"
#include "sound_formats.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

namespace murmex_denoise {

namespace {

constexpr const char* kRawHint =
    " (raw audio needs its layout: --raw-rate, --raw-channels, --raw-encoding and --raw-bits)";

// libsndfile's log of `file`, where its decoders say what they met.
std::string sndfile_log(SNDFILE* file) {
    std::vector<char> log(16384, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    return std::string(log.data());
}

// Raw audio may be anything, a sound file with a header too: read as raw,
// its header would be noise at the start.
void refuse_headed_file(const std::string& name) {
    SF_INFO info{};
    const SoundFile file(sf_open(name.c_str(), SFM_READ, &info));
    if (file && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_RAW) {
        throw Failure("cannot read " + name + " as raw audio: it is a " + container_name(info.format) +
                      " file; leave out --raw-rate and --raw-channels, which describe raw INPUT");
    }
}

}  // namespace

bool length_known(const SF_INFO& info) {
    constexpr sf_count_t kLongestReal = sf_count_t{1} << 48;  // years of audio at any rate
    return info.frames >= 0 && info.frames < kLongestReal;
}

InputFile open_input(const std::string& name, const std::optional<SF_INFO>& raw) {
    SF_INFO info = raw.value_or(SF_INFO{});
    SoundFile file;
    if (raw && name != kStandardStream) refuse_headed_file(name);
    if (name == kStandardStream) {
        file.reset(sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE));
        if (!file) {
            const bool unrecognised = !raw && sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT;
            throw Failure(unreadable_input("standard input", sf_strerror(nullptr), false, !seekable(STDIN_FILENO)) +
                          (unrecognised ? kRawHint : ""));
        }
    } else {
        std::error_code error;
        if (std::filesystem::is_directory(name, error)) throw Failure("cannot read " + name + ": it is a folder");
        file.reset(sf_open(name.c_str(), SFM_READ, &info));
        if (!file) {
            const bool unrecognised = sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT;
            throw Failure(unreadable_input(name, sf_strerror(nullptr), unrecognised, false));
        }
    }
    // From a pipe libsndfile takes an unknown size for the real one.
    if (!info.seekable && announces_unknown_length(file.get())) info.frames = SF_COUNT_MAX;
    const std::string shown = name == kStandardStream ? "standard input" : name;
    if (info.channels < 1 || info.samplerate < 1) {
        throw Failure("cannot read " + shown + ": no channels or no sample rate");
    }
    return {std::move(file), info, shown, raw};
}

std::optional<std::string> truncation_note(SNDFILE* input, sf_count_t frames_read) {
    SF_INFO info{};
    sf_command(input, SFC_GET_CURRENT_SF_INFO, &info, sizeof info);
    if (length_known(info) && frames_read < info.frames && !announces_unknown_length(input)) {
        return "read " + std::to_string(frames_read) + " of the " + std::to_string(info.frames) +
               " frames its header announces";
    }
    // A data chunk longer than the file: libsndfile logs "data : 96000
    // (should be 47978)" and reads what is there.
    std::istringstream lines(sndfile_log(input));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t should = line.find("(should be ");
        const std::size_t colon = line.find(':');
        if (should == std::string::npos || colon == std::string::npos) continue;
        const std::string label = line.substr(line.find_first_not_of(' '), colon);
        if (!label.starts_with("data") && !label.starts_with("SSND") && !label.starts_with("Data Size")) continue;
        const long long announced = std::atoll(line.c_str() + colon + 1);
        const long long present = std::atoll(line.c_str() + should + 11);
        if (unknown_size(announced) || announced <= present) continue;
        return "its header announces " + std::to_string(announced) + " bytes of audio, the file holds " +
               std::to_string(present) + "; read " + std::to_string(frames_read) + " frames";
    }
    return std::nullopt;
}

std::optional<std::string> input_damage(SNDFILE* input, sf_count_t frames_read, int error) {
    const std::string log = sndfile_log(input);
    const std::string read = "after " + std::to_string(frames_read) + " frames";
    if (error != SF_ERR_NO_ERROR) {
        // A truncated FLAC ends in decoder errors too, but there the decoder
        // has met the end of the file.
        if (log.find("END_OF_STREAM") != std::string::npos) return std::nullopt;
        return std::string("damaged: the decoder failed ") + read + " (" + sf_error_number(error) + ")";
    }
    if (log.find("libogg reports a hole") != std::string::npos) {
        return "damaged: part of its Ogg stream is missing (" + std::to_string(frames_read) + " frames decoded)";
    }
    SF_INFO info{};
    sf_command(input, SFC_GET_CURRENT_SF_INFO, &info, sizeof info);
    // An Ogg stream's length comes from its last page: a file that has it
    // did not simply end early.
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && length_known(info) && frames_read < info.frames) {
        return "damaged: the decoder stopped " + read + " of the " + std::to_string(info.frames) +
               " its last page announces";
    }
    return std::nullopt;
}

}  // namespace murmex_denoise
