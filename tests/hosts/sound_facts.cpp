// sound_facts: writes the test signals the host tests feed to real LADSPA hosts
// and prints facts about the files those hosts write back.
//
//   sound_facts make OUT FORMAT RATE FRAMES CHANNEL...
//     Writes a WAV file. FORMAT is f32 (32-bit float) or s16 (16-bit PCM).
//     Each CHANNEL is a sum of parts joined with '+', each part one of
//       silence                     nothing
//       noise:DB:SEED               Gaussian white noise, RMS DB dBFS
//       impulse:INDEX:AMP           AMP at sample INDEX
//       tone:HZ:DB:FIRST:COUNT      sine of RMS DB dBFS on samples [FIRST, FIRST+COUNT)
//     e.g. noise:-60:3+impulse:50000:0.5 is a spike on a quiet noise bed.
//
//   sound_facts info FILE [FIRST COUNT]
//     Prints one "key value" line per fact: frames, channels, rate, then per
//     channel c: rms_dbfs.c over samples [FIRST, FIRST+COUNT) (the whole file
//     when not given; -inf for digital silence), peak.c (the sample of largest
//     magnitude, with its sign), peak_index.c (first sample holding it),
//     first_active.c and last_active.c (first and last sample with
//     |x| > 1e-5, -1 if none).
#include <sndfile.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr double kActiveThreshold = 1e-5;

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

double number(std::string_view text) {
    // strtod rather than from_chars: it takes the same forms a shell script writes.
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (copy.empty() || *end != '\0') throw std::invalid_argument("not a number: " + copy);
    return value;
}

std::int64_t integer(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        throw std::invalid_argument("not an integer: " + std::string(text));
    return value;
}

void add_noise(std::vector<double>& channel, double db, std::uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::normal_distribution<double> gauss(0.0, std::pow(10.0, db / 20.0));
    for (auto& x : channel) x += gauss(generator);
}

// Adds one part of a channel description to the channel.
void add_part(std::vector<double>& channel, std::string_view part, double rate) {
    const auto fields = split(part, ':');
    const auto frames = static_cast<std::int64_t>(channel.size());
    if (fields[0] == "silence" && fields.size() == 1) return;
    if (fields[0] == "noise" && fields.size() == 3) {
        add_noise(channel, number(fields[1]), static_cast<std::uint64_t>(integer(fields[2])));
        return;
    }
    if (fields[0] == "impulse" && fields.size() == 3) {
        const auto index = integer(fields[1]);
        if (index < 0 || index >= frames) throw std::invalid_argument("impulse outside the file");
        channel[static_cast<std::size_t>(index)] += number(fields[2]);
        return;
    }
    if (fields[0] == "tone" && fields.size() == 5) {
        const double hz = number(fields[1]);
        const double amplitude = std::sqrt(2.0) * std::pow(10.0, number(fields[2]) / 20.0);
        const auto first = integer(fields[3]);
        const auto count = integer(fields[4]);
        if (first < 0 || count < 0 || first + count > frames) throw std::invalid_argument("tone outside the file");
        constexpr double two_pi = 6.283185307179586;
        for (std::int64_t i = first; i < first + count; ++i)
            channel[static_cast<std::size_t>(i)] += amplitude * std::sin(two_pi * hz * static_cast<double>(i) / rate);
        return;
    }
    throw std::invalid_argument("unknown channel part: " + std::string(part));
}

std::vector<double> make_channel(std::string_view description, std::int64_t frames, double rate) {
    std::vector<double> channel(static_cast<std::size_t>(frames), 0.0);
    for (const auto part : split(description, '+')) add_part(channel, part, rate);
    return channel;
}

int make(int argc, char** argv) {
    if (argc < 7) throw std::invalid_argument("make OUT FORMAT RATE FRAMES CHANNEL...");
    const std::string_view format = argv[3];
    const auto rate = integer(argv[4]);
    const auto frames = integer(argv[5]);
    const int channels = argc - 6;
    std::vector<std::vector<double>> data;
    for (int c = 0; c < channels; ++c) data.push_back(make_channel(argv[6 + c], frames, static_cast<double>(rate)));

    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = channels;
    if (format == "f32") {
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    } else if (format == "s16") {
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    } else {
        throw std::invalid_argument("format must be f32 or s16");
    }
    SNDFILE* file = sf_open(argv[2], SFM_WRITE, &info);
    if (file == nullptr) throw std::runtime_error(std::string("cannot write ") + argv[2] + ": " + sf_strerror(nullptr));
    std::vector<double> interleaved(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < static_cast<std::size_t>(frames); ++i)
        for (int c = 0; c < channels; ++c) interleaved[i * channels + c] = data[c][i];
    const auto written = sf_writef_double(file, interleaved.data(), frames);
    sf_close(file);
    if (written != frames) throw std::runtime_error("short write");
    return 0;
}

int info(int argc, char** argv) {
    if (argc != 3 && argc != 5) throw std::invalid_argument("info FILE [FIRST COUNT]");
    SF_INFO sf{};
    SNDFILE* file = sf_open(argv[2], SFM_READ, &sf);
    if (file == nullptr) throw std::runtime_error(std::string("cannot read ") + argv[2] + ": " + sf_strerror(nullptr));
    const auto frames = static_cast<std::int64_t>(sf.frames);
    const int channels = sf.channels;
    std::vector<double> samples(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
    const auto got = sf_readf_double(file, samples.data(), sf.frames);
    sf_close(file);
    if (got != sf.frames) throw std::runtime_error("short read");

    std::int64_t first = 0;
    std::int64_t count = frames;
    if (argc == 5) {
        first = integer(argv[3]);
        count = integer(argv[4]);
        if (first < 0 || count <= 0 || first + count > frames)
            throw std::invalid_argument("range outside the file (" + std::to_string(frames) + " frames)");
    }

    std::printf("frames %lld\nchannels %d\nrate %d\n", static_cast<long long>(frames), channels, sf.samplerate);
    for (int c = 0; c < channels; ++c) {
        auto at = [&](std::int64_t i) { return samples[static_cast<std::size_t>(i) * channels + c]; };
        double energy = 0.0;
        for (std::int64_t i = first; i < first + count; ++i) energy += at(i) * at(i);
        double peak = 0.0;
        std::int64_t peak_index = frames > 0 ? 0 : -1;
        std::int64_t first_active = -1;
        std::int64_t last_active = -1;
        for (std::int64_t i = 0; i < frames; ++i) {
            const double magnitude = std::fabs(at(i));
            if (magnitude > peak) {
                peak = magnitude;
                peak_index = i;
            }
            if (magnitude > kActiveThreshold) {
                if (first_active < 0) first_active = i;
                last_active = i;
            }
        }
        const double rms = count > 0 ? std::sqrt(energy / static_cast<double>(count)) : 0.0;
        if (rms > 0.0) {
            std::printf("rms_dbfs.%d %.3f\n", c, 20.0 * std::log10(rms));
        } else {
            std::printf("rms_dbfs.%d -inf\n", c);
        }
        std::printf("peak.%d %.9g\npeak_index.%d %lld\n", c, peak_index < 0 ? 0.0 : at(peak_index), c,
                    static_cast<long long>(peak_index));
        std::printf("first_active.%d %lld\nlast_active.%d %lld\n", c, static_cast<long long>(first_active), c,
                    static_cast<long long>(last_active));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string_view command = argc > 1 ? argv[1] : "";
        if (command == "make") return make(argc, argv);
        if (command == "info") return info(argc, argv);
        throw std::invalid_argument("usage: sound_facts make|info ...");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sound_facts: %s\n", error.what());
        return 2;
    }
}
