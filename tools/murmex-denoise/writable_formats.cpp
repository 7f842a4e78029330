#include "writable_formats.h"

#include "extension.h"

#include <sndfile.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace murmex_denoise {

namespace {

// Left out, though libsndfile names them: .mpc (it writes Akai MPC 2000
// sampler files there, where everyone else means Musepack), .m1a and .mp2
// (it decodes MPEG Layers I and II but encodes only Layer III), .sd2 (it
// writes Sound Designer II only to a file it opens by name, for the
// resource fork beside it, never into the temporary file that takes
// OUTPUT's place), and NIST Sphere and WAVEX, which it lists under .wav.
constexpr WritableFormat kWritable[] = {
    {"aif", SF_FORMAT_AIFF, 0},
    {"aifc", SF_FORMAT_AIFF, 0},
    {"aiff", SF_FORMAT_AIFF, 0},
    {"au", SF_FORMAT_AU, 0},
    {"avr", SF_FORMAT_AVR, 0},
    {"caf", SF_FORMAT_CAF, 0},
    {"flac", SF_FORMAT_FLAC, 0},
    {"htk", SF_FORMAT_HTK, 0},
    {"iff", SF_FORMAT_SVX, 0},
    {"mat", SF_FORMAT_MAT4, 0},
    {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III},
    {"oga", SF_FORMAT_OGG, 0},
    {"ogg", SF_FORMAT_OGG, 0},
    {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS},
    {"paf", SF_FORMAT_PAF, 0},
    {"pvf", SF_FORMAT_PVF, 0},
    {"raw", SF_FORMAT_RAW, 0},
    {"rf64", SF_FORMAT_RF64, 0},
    {"sds", SF_FORMAT_SDS, 0},
    {"sf", SF_FORMAT_IRCAM, 0},
    {"snd", SF_FORMAT_AU, 0},
    {"voc", SF_FORMAT_VOC, 0},
    {"w64", SF_FORMAT_W64, 0},
    {"wav", SF_FORMAT_WAV, 0},
    {"wave", SF_FORMAT_WAV, 0},
    {"wve", SF_FORMAT_WVE, 0},
    {"xi", SF_FORMAT_XI, 0},
};

// Whether libsndfile lists `format` among its containers (count and entry
// commands for them) or its subtypes.
bool listed(int format, int count_command, int entry_command) {
    int count = 0;
    sf_command(nullptr, count_command, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        if (sf_command(nullptr, entry_command, &info, sizeof info) == 0 && info.format == format) return true;
    }
    return false;
}

}  // namespace

bool available(const WritableFormat& format) {
    return listed(format.container, SFC_GET_FORMAT_MAJOR_COUNT, SFC_GET_FORMAT_MAJOR) &&
           (format.codec == 0 || listed(format.codec, SFC_GET_FORMAT_SUBTYPE_COUNT, SFC_GET_FORMAT_SUBTYPE));
}

std::optional<WritableFormat> writable_format(const std::string& extension) {
    const std::string lowered = lowercase(extension);
    for (const WritableFormat& format : kWritable) {
        if (lowered == format.extension) return format;
    }
    return std::nullopt;
}

std::string writable_extensions() {
    std::vector<std::string_view> names;
    for (const WritableFormat& format : kWritable) {
        if (available(format)) names.emplace_back(format.extension);
    }
    std::ranges::sort(names);
    std::string text;
    for (const std::string_view name : names) text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

}  // namespace murmex_denoise
