// Sound files through libsndfile: the input, and an output that appears under
// its name only once it is complete.
//
// OutputFile writes to a new file with a unique name in the target's folder
// (created with O_EXCL) and renames it over the target in commit(). Until
// then the target is untouched; if the object is destroyed first, or the
// process is stopped by SIGINT, SIGTERM or SIGHUP, the temporary file is
// removed.
#pragma once

#include <sndfile.h>

#include <filesystem>
#include <memory>
#include <string>

namespace murmex_denoise {

struct SndfileCloser {
    void operator()(SNDFILE* file) const noexcept { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SndfileCloser>;

struct InputFile {
    SoundFile file;
    SF_INFO info;
};

// Throws Failure when the file cannot be opened or is not a sound file.
InputFile open_input(const std::filesystem::path& path);

// "WAV (Microsoft), Signed 16 bit PCM" for messages.
std::string format_name(int format);

std::string format_seconds(double seconds);

// Whether both paths name the same existing file (same device and inode).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Refuses, before any work, an OUTPUT that is a folder or lies in a folder
// that does not exist.
void check_output_path(const std::filesystem::path& target);

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd);
    int release();

private:
    int fd_;
};

class OutputFile {
public:
    // Same format, rate and channels as `format`. Throws Failure when the
    // folder cannot be written or libsndfile cannot write that format.
    OutputFile(const std::filesystem::path& target, const SF_INFO& format);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    SNDFILE* get() const { return file_.get(); }
    void write(const float* interleaved, sf_count_t frames);
    // Copies title, artist and the other text fields of `input`.
    void copy_strings(SNDFILE* input);
    // Closes the file, flushes it to disk and renames it over the target.
    void commit();

private:
    void discard() noexcept;

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    FileDescriptor fd_;
    SoundFile file_;
    bool committed_ = false;
};

}  // namespace murmex_denoise
