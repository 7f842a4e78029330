// --picture FILE.png: one channel of INPUT and of OUTPUT drawn as `make demo`
// draws its example (both spectrograms, what was removed, the level over
// time), by gnuplot running picture.gp.
//
// gnuplot is given no name the user chose, nor any text to run: it runs in a
// private folder of the tool's, on tables and a script with fixed names, and
// writes a fixed name there; the title reaches it as a plain string argument
// (gnuplot -c). The tool then puts the PNG in place the way it puts OUTPUT in
// place (temporary_file.h).
#pragma once

#include "denoise_stream.h"
#include "output_target.h"
#include "sound_sketch.h"

#include <cstddef>
#include <optional>
#include <string>

namespace murmex_denoise {

struct PictureRequest {
    OutputTarget target;  // the PNG, always one to replace
    std::size_t channel;  // from 0
};

struct PictureOptions {
    std::string name;                    // --picture FILE.png
    std::optional<std::size_t> channel;  // --picture-channel N, from 1
};

// Refuses, before any work, a name that does not end in .png, is not a
// file's name (a folder, a device, "-"), is INPUT or OUTPUT, or is
// write-protected without `force`, and a channel INPUT does not have.
PictureRequest plan_picture(const PictureOptions& options, const std::string& input_name, int input_channels,
                            const OutputTarget& output, bool force);

// Sketches the requested channel as it goes into the plugin and as it comes out.
class PictureRecorder : public StreamWatcher {
public:
    PictureRecorder(std::size_t channel, int rate) : channel_(channel), before_(rate), after_(rate) {}

    void read(const float* interleaved, std::size_t frames, std::size_t channels) override {
        before_.add(interleaved + channel_, frames, channels);
    }
    void written(const float* interleaved, std::size_t frames, std::size_t channels) override {
        after_.add(interleaved + channel_, frames, channels);
    }
    const SoundSketch& before() const { return before_; }
    const SoundSketch& after() const { return after_; }

private:
    std::size_t channel_;
    SoundSketch before_;
    SoundSketch after_;
};

// Draws the picture under `title` and puts it in place; returns why it could
// not (gnuplot missing or failing, a sound too short, the PNG's folder), in
// which case no PNG is left.
std::optional<std::string> draw_picture(const PictureRequest& request, const PictureRecorder& recorder,
                                        const std::string& title);

}  // namespace murmex_denoise
