/*
 * Feeds interleaved sound through one plugin instance per channel and writes the result without
 * the plugin's delay. Each block is split into per-channel buffers, run, joined again and handed
 * to the output and the optional watcher. The delay is known only once the plugin has run, so the
 * first block runs before it is asked. After the input ends, zeros are fed until as many frames
 * are written as were read. The frame size query uses the same bank with one channel and an empty
 * block.
 */
#include "denoise_stream.h"

#include "failure.h"
#include "temporary_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>

namespace murmex_denoise {

namespace {

// Sizes both the per-channel and the interleaved buffers, so no run may be given more frames than
// this.
constexpr sf_count_t kBlockFrames = 4096;

// The port named "latency" among the control outputs, if there is one.
std::optional<unsigned long> latency_port(const LADSPA_Descriptor& d) {
    for (unsigned long port = 0; port < d.PortCount; ++port) {
        const LADSPA_PortDescriptor kind = d.PortDescriptors[port];
        if (LADSPA_IS_PORT_CONTROL(kind) && LADSPA_IS_PORT_OUTPUT(kind) &&
            std::string_view(d.PortNames[port]) == "latency") {
            return port;
        }
    }
    return std::nullopt;
}

// One instance per channel with its own audio buffers and control outputs.
class ChannelBank {
public:
    // The plugin keeps the addresses connected here: `controls` must outlive the bank, and its
    // inner vectors must not be resized meanwhile. Each needs PortCount values, since they are
    // indexed by port; too few channel entries make at() throw.
    ChannelBank(const Plugin& plugin, ChannelControls& controls, unsigned long rate, std::size_t channels)
        : descriptor_(plugin.descriptor()), latency_port_(latency_port(descriptor_)) {
        for (std::size_t c = 0; c < channels; ++c) {
            std::vector<LADSPA_Data>& values = controls.at(c);
            // Held by pointer, so a growing channels_ never moves a Channel whose ports are
            // already connected.
            channels_.push_back(std::make_unique<Channel>(plugin, rate, descriptor_.PortCount));
            Channel& channel = *channels_.back();
            for (unsigned long port = 0; port < descriptor_.PortCount; ++port) {
                const LADSPA_PortDescriptor kind = descriptor_.PortDescriptors[port];
                LADSPA_Data* location = nullptr;
                if (LADSPA_IS_PORT_AUDIO(kind)) {
                    location = LADSPA_IS_PORT_INPUT(kind) ? channel.in.data() : channel.out.data();
                } else if (LADSPA_IS_PORT_INPUT(kind)) {
                    location = &values[port];
                } else {
                    location = &channel.outputs[port];
                }
                channel.instance.connect(port, location);
            }
            channel.instance.activate();
        }
    }

    // Runs every channel on `frames` interleaved frames of `in`, leaving the
    // interleaved result in `out`.
    void run(const float* in, float* out, std::size_t frames) {
        const std::size_t count = channels_.size();
        for (std::size_t c = 0; c < count; ++c) {
            Channel& channel = *channels_[c];
            // Sample i of channel c sits at i * count + c: in stereo, frame 3 of channel 1 is
            // in[7]. With 0 frames neither pointer is touched, so both may be null.
            for (std::size_t i = 0; i < frames; ++i) channel.in[i] = in[i * count + c];
            channel.instance.run(frames);
            for (std::size_t i = 0; i < frames; ++i) out[i * count + c] = channel.out[i];
        }
    }

    // The latency the first channel reports; all run with the same filter length.
    unsigned long latency() const {
        if (!latency_port_) return 0;
        const LADSPA_Data value = channels_.front()->outputs[*latency_port_];
        // Written as a negation so that NaN fails too; the upper limit also keeps infinity away
        // from the conversion below.
        if (!(value >= 0.0f) || value > 1e9f) {
            throw Failure("the plugin reports a latency of " + std::to_string(value) + " samples");
        }
        return static_cast<unsigned long>(std::lround(value));
    }

private:
    struct Channel {
        Channel(const Plugin& plugin, unsigned long rate, unsigned long ports)
            : instance(plugin, rate), in(kBlockFrames), out(kBlockFrames), outputs(ports, 0.0f) {}
        HostedPlugin instance;
        std::vector<LADSPA_Data> in;
        std::vector<LADSPA_Data> out;
        std::vector<LADSPA_Data> outputs;  // control outputs, indexed by port
    };

    // Must stay declared before latency_port_, whose initialiser reads it.
    const LADSPA_Descriptor& descriptor_;
    std::optional<unsigned long> latency_port_;
    std::vector<std::unique_ptr<Channel>> channels_;
};

}  // namespace

unsigned long frame_size_of(const Plugin& plugin, std::vector<LADSPA_Data> values, unsigned long rate) {
    ChannelControls controls{std::move(values)};
    ChannelBank bank(plugin, controls, rate, 1);
    // An empty block is enough to have the plugin fill in its control outputs.
    bank.run(nullptr, nullptr, 0);
    const unsigned long latency = bank.latency();
    // Zero stands both for a plugin without a latency port and for one that reports 0.
    if (latency == 0) throw Failure("the plugin reports no latency, so its frame size is unknown");
    return latency;
}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::show(double fraction) {
    if (!enabled_) return;
    // Steps of a tenth of a percent limit redrawing: 0.4567 becomes 456, shown as 45.6% with 18 of
    // 40 marks, and nothing is drawn again until 457.
    const int per_mille = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000.0);
    if (per_mille == drawn_) return;
    drawn_ = per_mille;
    constexpr int width = 40;
    const int filled = per_mille * width / 1000;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '-');
    // The carriage return without a newline draws over the previous bar, which the fixed widths
    // cover completely.
    std::fprintf(stderr, "\rmurmex-denoise: [%s] %5.1f%%", bar.c_str(), per_mille / 10.0);
    std::fflush(stderr);
    set_progress_line_open(true);
}

void ProgressBar::end_line() {
    // A negative drawn_ means no line is open, so repeated calls print nothing. Resetting it below
    // lets the next show() draw even an unchanged fraction.
    if (drawn_ < 0) return;
    std::fputc('\n', stderr);
    drawn_ = -1;
    set_progress_line_open(false);
}

void ProgressBar::finish() {
    end_line();
    enabled_ = false;
}

StreamResult denoise_stream(const Plugin& plugin, ChannelControls& controls, InputFile& input, OutputFile& output,
                            ProgressBar& progress, StreamWatcher* watcher) {
    const auto channels = static_cast<std::size_t>(input.info.channels);
    ChannelBank bank(plugin, controls, static_cast<unsigned long>(input.info.samplerate), channels);
    std::vector<float> in(static_cast<std::size_t>(kBlockFrames) * channels, 0.0f);
    std::vector<float> out(in.size(), 0.0f);

    sf_count_t read = 0;                // input frames read
    sf_count_t written = 0;             // output frames written
    std::optional<sf_count_t> to_drop;  // leading output frames still to drop
    unsigned long latency = 0;

    // Hands the block's output on, without the plugin's leading latency and
    // never more than the input held.
    auto emit = [&](std::size_t frames) {
        std::size_t offset = 0;
        if (!to_drop) {
            latency = bank.latency();
            to_drop = static_cast<sf_count_t>(latency);
        }
        // With a latency of 5000, the first block of 4096 is dropped whole; the second loses 904
        // frames and passes on 3192.
        const auto dropped = static_cast<std::size_t>(std::min<sf_count_t>(*to_drop, static_cast<sf_count_t>(frames)));
        *to_drop -= static_cast<sf_count_t>(dropped);
        offset = dropped;
        // Keeps `written` from passing `read`, which the closing loop relies on to end at equal
        // lengths.
        const sf_count_t room = read - written;
        const auto count = std::min<sf_count_t>(static_cast<sf_count_t>(frames - offset), room);
        if (count > 0) output.write(out.data() + offset * channels, count);
        if (count > 0 && watcher)
            watcher->written(out.data() + offset * channels, static_cast<std::size_t>(count), channels);
        written += count;
    };

    const bool known_length = length_known(input.info);
    const double total = static_cast<double>(known_length ? input.info.frames : 1);
    int decoder_error = SF_ERR_NO_ERROR;
    for (;;) {
        const sf_count_t frames = sf_readf_float(input.file.get(), in.data(), kBlockFrames);
        // Keeps the first error, as a later read may clear it; asked before the end test so that
        // the last read counts too.
        if (decoder_error == SF_ERR_NO_ERROR) decoder_error = sf_error(input.file.get());
        if (frames < 0) throw Failure(std::string("cannot read the input: ") + sf_strerror(input.file.get()));
        if (frames == 0) break;
        read += frames;
        if (watcher) watcher->read(in.data(), static_cast<std::size_t>(frames), channels);
        bank.run(in.data(), out.data(), static_cast<std::size_t>(frames));
        emit(static_cast<std::size_t>(frames));
        if (known_length) progress.show(static_cast<double>(read) / total);
    }
    // A file that merely ends early is kept as far as it goes (the caller
    // warns); a damaged one is not.
    if (const auto damage = input_damage(input.file.get(), read, decoder_error)) {
        throw Failure("cannot read " + input.name + ": " + *damage);
    }

    // Zeros after the end bring out the samples the latency still holds.
    std::ranges::fill(in, 0.0f);
    sf_count_t zeros = 0;
    while (written < read) {
        // The zeros add up to the latency. For 10000 frames and a latency of 480, 9520 are written
        // by now and one run of 480 finishes. An input shorter than the latency takes several
        // runs, the first ones being dropped whole.
        const sf_count_t frames = std::min<sf_count_t>(kBlockFrames, read - written);
        if (to_drop && zeros >= static_cast<sf_count_t>(latency) + kBlockFrames) {
            throw Failure("the plugin's output did not catch up with its reported latency");
        }
        bank.run(in.data(), out.data(), static_cast<std::size_t>(frames));
        zeros += frames;
        emit(static_cast<std::size_t>(frames));
    }
    progress.finish();
    // For an empty input no block ran, so the latency was never asked and is returned as 0.
    return {written, latency};
}

}  // namespace murmex_denoise
