// Running murmex-denoise as a subprocess, and the sound files it works on.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace denoise_test {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    // Names of the entries, sorted, for checking that nothing was left behind.
    std::vector<std::string> listing() const;

private:
    fs::path path_;
};

struct SndfileCloser {
    void operator()(SNDFILE* file) const noexcept { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SndfileCloser>;

struct ToolRun {
    int status;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

struct RunOptions {
    fs::path tool = MURMEX_DENOISE_TOOL;
    bool with_plugin = true;                                // adds --plugin <the built module>
    std::map<std::string, std::optional<std::string>> env;  // set, or unset when nullopt
    fs::path stdin_file = "/dev/null";
    std::optional<fs::path> stderr_file;  // instead of capturing it (ToolRun::err stays empty)
    std::optional<fs::path> folder;       // working folder of the tool
    std::vector<std::string> wrapper;     // a program and its words that run the tool
};

ToolRun run_tool(const std::vector<std::string>& args, const RunOptions& options = {});

// ffmpeg run quietly ("-nostdin -loglevel error -y" first), or none when the
// build found no ffmpeg.
std::optional<ToolRun> run_ffmpeg(const std::vector<std::string>& args);

// The tool as a shell or PATH starts it: the built tool, or when the tests run
// under an emulator, a launcher of that name that starts it through the
// emulator (in a folder that lasts as long as this process).
fs::path tool_for_shell();

// `script` run by /bin/sh, with TOOL and PLUGIN in its environment naming the
// tool (as tool_for_shell gives it) and the built module: for pipelines.
ToolRun run_shell(const std::string& script);

// Whether the build found ffmpeg and sox, which the pipelines with them need.
bool have_ffmpeg_and_sox();

// The tool started in the background; wait() collects it like run_tool.
class StartedTool {
public:
    StartedTool(const std::vector<std::string>& args, const RunOptions& options = {});
    StartedTool(const StartedTool&) = delete;
    StartedTool& operator=(const StartedTool&) = delete;
    int pid() const { return pid_; }
    ToolRun wait();

private:
    TempDir capture_;
    int pid_ = -1;
};

struct Sound {
    SF_INFO info{};
    std::vector<float> samples;  // interleaved
    float at(std::size_t frame, std::size_t channel) const {
        return samples[frame * static_cast<std::size_t>(info.channels) + channel];
    }
};

void write_sound(const fs::path& path, int format, int rate, int channels, const std::vector<float>& samples);
Sound read_sound(const fs::path& path);
// Headerless samples, read as libsndfile format `format` (SF_FORMAT_RAW | ...).
Sound read_raw_sound(const fs::path& path, int format, int rate, int channels);
// Only the header's description, without reading the audio.
SF_INFO read_sound_info(const fs::path& path);

// Gaussian noise, `count` samples of standard deviation `sigma`, reproducible.
std::vector<float> white_noise(std::size_t count, double sigma, unsigned seed);

// RMS level in dB of one channel over frames [first, last).
double rms_db(const Sound& sound, std::size_t channel, std::size_t first, std::size_t last);

// Sound in memory, as a sound file's bytes (for standard output and FIFOs).
Sound read_sound_bytes(const std::string& bytes);

// The number printed after `label` in `text`, or NaN.
double value_after(const std::string& text, const std::string& label);

std::string read_text(const fs::path& path);
void write_text(const fs::path& path, const std::string& text);
std::size_t line_count(const std::string& text);

}  // namespace denoise_test
