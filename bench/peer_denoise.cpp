// peer-denoise: one of the peers of peers.h over a sound file, so that
// tools/quality/quality.py can measure them beside murmex-denoise on the same
// material. INPUT is any 48 kHz mono file libsndfile reads; OUTPUT is a
// 32-bit float WAV file of the same length. The peer's own delay stays in
// OUTPUT (the measuring side aligns it), and a last part shorter than the
// peer's 10 ms frame passes unchanged.
//
//     peer-denoise --peer speexdsp|webrtc INPUT OUTPUT
#include "peers.h"

#include <sndfile.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using murmex::bench::SpeexDenoiser;
using murmex::bench::WebRtcSuppressor;

constexpr int kRate = 48000;
constexpr const char* kUsage = "usage: peer-denoise --peer speexdsp|webrtc INPUT OUTPUT";

struct Arguments {
    std::string peer;    // "speexdsp" or "webrtc"
    std::string input;   // file name
    std::string output;  // file name
};

struct SoundFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

Arguments parse_arguments(int argc, char** argv) {
    if (argc != 5 || std::string_view(argv[1]) != "--peer") throw std::invalid_argument(kUsage);
    Arguments arguments{argv[2], argv[3], argv[4]};
    if (arguments.peer != "speexdsp" && arguments.peer != "webrtc") {
        throw std::invalid_argument("--peer: speexdsp or webrtc, not " + arguments.peer);
    }
    return arguments;
}

std::vector<float> read_mono(const std::string& path) {
    SF_INFO info{};
    const SoundFile file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
    if (info.channels != 1 || info.samplerate != kRate) {
        throw std::runtime_error(path + ": " + std::to_string(info.channels) + " channels at " +
                                 std::to_string(info.samplerate) + " Hz, not mono at 48000 Hz");
    }
    std::vector<float> samples(static_cast<std::size_t>(info.frames));
    if (sf_readf_float(file.get(), samples.data(), info.frames) != info.frames) {
        throw std::runtime_error(path + ": shorter than its header says");
    }
    return samples;
}

void write_float(const std::string& path, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    const SoundFile file(sf_open(path.c_str(), SFM_WRITE, &info));
    if (!file) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
    const auto count = static_cast<sf_count_t>(samples.size());
    if (sf_writef_float(file.get(), samples.data(), count) != count) {
        throw std::runtime_error(path + ": " + sf_strerror(file.get()));
    }
}

std::vector<float> denoised(const std::string& peer, const std::vector<float>& in) {
    std::vector<float> out(in.size());
    if (peer == "speexdsp") {
        SpeexDenoiser().process(in, out);
    } else {
        WebRtcSuppressor().process(in, out);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Arguments arguments = parse_arguments(argc, argv);
        write_float(arguments.output, denoised(arguments.peer, read_mono(arguments.input)));
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "peer-denoise: %s\n", failure.what());
        return 1;
    }
}
