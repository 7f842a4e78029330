#include "denoise_stream.h"

#include "channel_workers.h"
#include "failure.h"
#include "temporary_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

namespace murmex_denoise {

namespace {

constexpr sf_count_t kBlockFrames = 4096;
// Blocks read and filtered per round from a file: the threads then meet
// once per 1.4 s of audio at 48 kHz rather than once per block, and with
// many channels fewer, so that the rounds' buffers stay within 12 MB (three
// slots of 16 blocks of 4 channels, in and out). Three slots let the
// threads run on through the rounds read ahead while the one before is
// written. From a stream, one block in one slot: each block is written
// before the next is read, as the output followed the input before.
constexpr std::size_t kBlocksPerRound = 16;
constexpr std::size_t kRoundBlockChannels = 16 * 4;
constexpr std::size_t kFileSlots = 3;

struct RoundShape {
    std::size_t blocks;  // per round
    std::size_t slots;   // rounds under way at once
};

RoundShape round_shape(const SF_INFO& info) {
    if (!info.seekable) return {1, 1};
    const auto channels = static_cast<std::size_t>(info.channels);
    return {std::clamp<std::size_t>(kRoundBlockChannels / channels, 1, kBlocksPerRound), kFileSlots};
}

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

// Interleaved input frames in the blocks they were read in, each block
// filtered by one run() of every instance, as it would be alone.
struct Round {
    std::vector<float> in;            // interleaved
    std::vector<std::size_t> blocks;  // frames of each block, in order
    std::size_t frames = 0;           // their sum

    void clear() {
        blocks.clear();
        frames = 0;
    }
    void add(std::size_t block_frames) {
        blocks.push_back(block_frames);
        frames += block_frames;
    }
};

// One instance per channel with its own audio buffers and control outputs,
// filtered on the channel's own thread (channel_workers.h), with the rounds
// in slots that are read, filtered and written in turn.
class ChannelBank {
public:
    ChannelBank(const Plugin& plugin, ChannelControls& controls, unsigned long rate, std::size_t channels,
                RoundShape shape, std::size_t threads)
        : descriptor_(plugin.descriptor()), latency_port_(latency_port(descriptor_)),
          round_frames_(shape.blocks * static_cast<std::size_t>(kBlockFrames)), rounds_(shape.slots) {
        for (Round& round : rounds_) round.in.assign(round_frames_ * channels, 0.0f);
        for (std::size_t c = 0; c < channels; ++c) {
            std::vector<LADSPA_Data>& values = controls.at(c);
            channels_.push_back(
                std::make_unique<Channel>(plugin, rate, descriptor_.PortCount, round_frames_, shape.slots));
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
        workers_.emplace(channels, threads, shape.slots, [this](std::size_t c, std::size_t slot) { filter(c, slot); });
    }

    std::size_t channels() const { return channels_.size(); }
    std::size_t slots() const { return rounds_.size(); }
    // The slot of round `round`: its input, and once done its output.
    Round& round(std::size_t round) { return rounds_[round % rounds_.size()]; }
    // The next round, in round(published()), through every channel; its slot
    // must not change until wait_done() says it is through.
    void publish() { workers_->publish(); }
    std::size_t published() const { return workers_->published(); }
    void wait_done(std::size_t round) { workers_->wait_done(round); }
    // Channel `c`'s output of round `round`, once done.
    const float* filtered(std::size_t c, std::size_t round) const {
        return channels_[c]->filtered[round % rounds_.size()].data();
    }

    // One empty run of the first channel, after which it reports its latency.
    void run_empty() {
        Channel& channel = *channels_.front();
        channel.instance.run(0);
        note_latency(channel);
    }

    // The latency the first channel reported after its first run; all run
    // with the same filter length.
    unsigned long latency() const {
        const LADSPA_Data value = channels_.front()->first_latency;
        if (!(value >= 0.0f) || value > 1e9f) {
            throw Failure("the plugin reports a latency of " + std::to_string(value) + " samples");
        }
        return static_cast<unsigned long>(std::lround(value));
    }

private:
    struct Channel {
        Channel(const Plugin& plugin, unsigned long rate, unsigned long ports, std::size_t round_frames,
                std::size_t slots)
            : instance(plugin, rate), in(kBlockFrames), out(kBlockFrames), outputs(ports, 0.0f),
              filtered(slots, std::vector<float>(round_frames)) {}
        HostedPlugin instance;
        std::vector<LADSPA_Data> in;
        std::vector<LADSPA_Data> out;
        std::vector<LADSPA_Data> outputs;          // control outputs, indexed by port
        std::vector<std::vector<float>> filtered;  // each slot's output
        bool ran = false;                          // whether run() was called yet
        LADSPA_Data first_latency = 0.0f;          // reported after the first run()
    };

    // The channel's instance over each block of the round, in order; runs
    // on the channel's thread alone.
    void filter(std::size_t c, std::size_t slot) {
        Channel& channel = *channels_[c];
        const Round& round = rounds_[slot];
        const std::size_t count = channels_.size();
        float* filtered = channel.filtered[slot].data();
        std::size_t offset = 0;
        for (const std::size_t frames : round.blocks) {
            const float* in = round.in.data() + offset * count;
            for (std::size_t i = 0; i < frames; ++i) channel.in[i] = in[i * count + c];
            channel.instance.run(frames);
            if (!channel.ran) note_latency(channel);
            std::copy_n(channel.out.data(), frames, filtered + offset);
            offset += frames;
        }
    }

    void note_latency(Channel& channel) const {
        channel.ran = true;
        if (latency_port_) channel.first_latency = channel.outputs[*latency_port_];
    }

    const LADSPA_Descriptor& descriptor_;
    std::optional<unsigned long> latency_port_;
    std::size_t round_frames_;
    std::vector<Round> rounds_;  // one per slot
    std::vector<std::unique_ptr<Channel>> channels_;
    std::optional<ChannelWorkers> workers_;  // last: its threads end before the channels go
};

// INPUT read block by block into rounds, as far as it goes.
class RoundReader {
public:
    RoundReader(InputFile& input, std::size_t blocks_per_round, StreamWatcher* watcher)
        : input_(input), channels_(static_cast<std::size_t>(input.info.channels)), blocks_per_round_(blocks_per_round),
          watcher_(watcher) {}

    // Fills `round` with up to a round's blocks; leaves it empty at the end.
    void read(Round& round) {
        round.clear();
        while (!ended_ && round.blocks.size() < blocks_per_round_) {
            float* at = round.in.data() + round.frames * channels_;
            const sf_count_t frames = sf_readf_float(input_.file.get(), at, kBlockFrames);
            if (decoder_error_ == SF_ERR_NO_ERROR) decoder_error_ = sf_error(input_.file.get());
            if (frames < 0) throw Failure(std::string("cannot read the input: ") + sf_strerror(input_.file.get()));
            if (frames == 0) {
                ended_ = true;
                break;
            }
            read_ += frames;
            if (watcher_) watcher_->read(at, static_cast<std::size_t>(frames), channels_);
            round.add(static_cast<std::size_t>(frames));
        }
    }

    sf_count_t frames_read() const { return read_; }
    // The first sf_error() seen after a read.
    int decoder_error() const { return decoder_error_; }

private:
    InputFile& input_;
    std::size_t channels_;
    std::size_t blocks_per_round_;
    StreamWatcher* watcher_;
    sf_count_t read_ = 0;
    int decoder_error_ = SF_ERR_NO_ERROR;
    bool ended_ = false;
};

// The filtered blocks handed on to OUTPUT, without the plugin's leading
// latency and never more than the input held.
class AlignedWriter {
public:
    AlignedWriter(ChannelBank& bank, OutputFile& output, StreamWatcher* watcher)
        : bank_(bank), output_(output), watcher_(watcher),
          block_(static_cast<std::size_t>(kBlockFrames) * bank.channels()) {}

    // Round `round`'s blocks, in order; `of_input` when they are input the
    // output may match, not the zeros after its end.
    void write_round(std::size_t round, bool of_input) {
        const std::size_t count = bank_.channels();
        std::size_t offset = 0;
        for (const std::size_t frames : bank_.round(round).blocks) {
            for (std::size_t c = 0; c < count; ++c) {
                const float* filtered = bank_.filtered(c, round) + offset;
                for (std::size_t i = 0; i < frames; ++i) block_[i * count + c] = filtered[i];
            }
            if (of_input) input_frames_ += static_cast<sf_count_t>(frames);
            write_block(frames);
            offset += frames;
        }
    }

    sf_count_t written() const { return written_; }
    // Input frames filtered and handed on so far.
    sf_count_t input_frames() const { return input_frames_; }
    bool latency_known() const { return latency_known_; }
    unsigned long latency() const { return latency_; }

private:
    void write_block(std::size_t frames) {
        if (!latency_known_) {
            latency_ = bank_.latency();
            to_drop_ = static_cast<sf_count_t>(latency_);
            latency_known_ = true;
        }
        const auto dropped = static_cast<std::size_t>(std::min<sf_count_t>(to_drop_, static_cast<sf_count_t>(frames)));
        to_drop_ -= static_cast<sf_count_t>(dropped);
        const sf_count_t room = input_frames_ - written_;
        const auto count = std::min<sf_count_t>(static_cast<sf_count_t>(frames - dropped), room);
        if (count > 0) output_.write(block_.data() + dropped * bank_.channels(), count);
        if (count > 0 && watcher_) {
            watcher_->written(block_.data() + dropped * bank_.channels(), static_cast<std::size_t>(count),
                              bank_.channels());
        }
        written_ += count;
    }

    ChannelBank& bank_;
    OutputFile& output_;
    StreamWatcher* watcher_;
    std::vector<float> block_;     // one block, interleaved
    sf_count_t input_frames_ = 0;  // input frames handed in so far
    sf_count_t written_ = 0;       // output frames written
    bool latency_known_ = false;   // read after the first block
    unsigned long latency_ = 0;    // as the plugin reported it
    sf_count_t to_drop_ = 0;       // leading output frames still to drop
};

}  // namespace

unsigned long frame_size_of(const Plugin& plugin, std::vector<LADSPA_Data> values, unsigned long rate) {
    ChannelControls controls{std::move(values)};
    ChannelBank bank(plugin, controls, rate, 1, {1, 1}, 0);
    bank.run_empty();
    const unsigned long latency = bank.latency();
    if (latency == 0) throw Failure("the plugin reports no latency, so its frame size is unknown");
    return latency;
}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::show(double fraction) {
    if (!enabled_) return;
    const int per_mille = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000.0);
    if (per_mille == drawn_) return;
    drawn_ = per_mille;
    constexpr int width = 40;
    const int filled = per_mille * width / 1000;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '-');
    std::fprintf(stderr, "\rmurmex-denoise: [%s] %5.1f%%", bar.c_str(), per_mille / 10.0);
    std::fflush(stderr);
    set_progress_line_open(true);
}

void ProgressBar::end_line() {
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
                            ProgressBar& progress, std::size_t thread_budget, StreamWatcher* watcher) {
    const auto channels = static_cast<std::size_t>(input.info.channels);
    const RoundShape shape = round_shape(input.info);
    ChannelBank bank(plugin, controls, static_cast<unsigned long>(input.info.samplerate), channels, shape,
                     channel_threads(channels, thread_budget));
    RoundReader reader(input, shape.blocks, watcher);
    AlignedWriter writer(bank, output, watcher);
    const bool known_length = length_known(input.info);
    const double total = static_cast<double>(known_length ? input.info.frames : 1);

    // Rounds are read ahead into every free slot, and written in order as
    // they are through.
    std::size_t written = 0;  // rounds written
    bool ended = false;
    for (;;) {
        while (!ended && bank.published() - written < bank.slots()) {
            Round& round = bank.round(bank.published());
            reader.read(round);
            ended = round.blocks.empty();
            if (!ended) bank.publish();
        }
        if (written == bank.published()) break;
        bank.wait_done(written);
        writer.write_round(written++, true);
        if (known_length) progress.show(static_cast<double>(writer.input_frames()) / total);
    }
    const sf_count_t read = reader.frames_read();
    // A file that merely ends early is kept as far as it goes (the caller
    // warns); a damaged one is not.
    if (const auto damage = input_damage(input.file.get(), read, reader.decoder_error())) {
        throw Failure("cannot read " + input.name + ": " + *damage);
    }

    // Zeros after the end bring out the samples the latency still holds,
    // block by block: each block's length depends on what the one before
    // wrote.
    sf_count_t zero_frames = 0;
    while (writer.written() < read) {
        const sf_count_t frames = std::min<sf_count_t>(kBlockFrames, read - writer.written());
        if (writer.latency_known() && zero_frames >= static_cast<sf_count_t>(writer.latency()) + kBlockFrames) {
            throw Failure("the plugin's output did not catch up with its reported latency");
        }
        const std::size_t round = bank.published();
        Round& zeros = bank.round(round);
        std::fill_n(zeros.in.begin(), static_cast<std::size_t>(frames) * channels, 0.0f);
        zeros.clear();
        zeros.add(static_cast<std::size_t>(frames));
        bank.publish();
        bank.wait_done(round);
        zero_frames += frames;
        writer.write_round(round, false);
    }
    progress.finish();
    return {writer.written(), writer.latency()};
}

}  // namespace murmex_denoise
