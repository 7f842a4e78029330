// The file through the plugin, block by block: one instance per channel, the
// plugin's latency taken off the front and made up with zeros at the end so
// the output is sample-aligned with the input and exactly as long.
#pragma once

#include "input_file.h"
#include "output_file.h"
#include "plugin_host.h"

#include <ladspa.h>

#include <vector>

namespace murmex_denoise {

// A bar on standard error, drawn only when it is enabled.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void show(double fraction);
    // Ends a drawn line so that a message starts on its own; the bar is
    // drawn again by the next show().
    void end_line();
    void finish();

private:
    bool enabled_;
    int drawn_ = -1;  // per mille last drawn
};

struct StreamResult {
    sf_count_t frames;      // written, equal to the frames read
    unsigned long latency;  // as the plugin reported it
};

// Sees the interleaved frames as they are read from INPUT and as they are
// written to OUTPUT, sample-aligned with them.
class StreamWatcher {
public:
    virtual ~StreamWatcher() = default;
    virtual void read(const float* interleaved, std::size_t frames, std::size_t channels) = 0;
    virtual void written(const float* interleaved, std::size_t frames, std::size_t channels) = 0;
};

// One value for every port, indexed by port, for each channel's instance.
using ChannelControls = std::vector<std::vector<LADSPA_Data>>;

// The frame size (the latency) that one instance with these control values
// reports after an empty block: the plugin's own rule, asked rather than
// restated.
unsigned long frame_size_of(const Plugin& plugin, std::vector<LADSPA_Data> values, unsigned long rate);

// `controls` holds one entry per channel; its control inputs are connected
// to that channel's instance. `watcher`, when given, sees every frame.
StreamResult denoise_stream(const Plugin& plugin, ChannelControls& controls, InputFile& input, OutputFile& output,
                            ProgressBar& progress, StreamWatcher* watcher = nullptr);

}  // namespace murmex_denoise
