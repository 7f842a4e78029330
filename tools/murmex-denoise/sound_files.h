// Sound files through libsndfile: the input, and the output.
//
// OUTPUT is one of three kinds of target. A regular file, a new name or a
// symlink to either is written to a new file with a unique name beside the
// final file (created with O_EXCL) and renamed onto it in commit(): until then
// the file is untouched, and a symlink stays a symlink. A character device, a
// FIFO or a socket (or "-", standard output) is written straight into, which
// works only with formats that need no seeking when the target cannot seek.
// If the object is destroyed before commit(), or the process is stopped by
// SIGINT, SIGTERM or SIGHUP, the temporary file is removed.
#pragma once

#include <sndfile.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace murmex_denoise {

struct SndfileCloser {
    void operator()(SNDFILE* file) const noexcept { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SndfileCloser>;

// The name that stands for standard input as INPUT and standard output as OUTPUT.
inline constexpr const char* kStandardStream = "-";

struct InputFile {
    SoundFile file;
    SF_INFO info;
    std::string name;  // for messages
};

// Whether the header gave the length: read from a pipe, libsndfile reports
// a length near 2^62 frames instead.
bool length_known(const SF_INFO& info);

// `name` a path or "-". Throws Failure when the file cannot be opened or is
// not a sound file.
InputFile open_input(const std::string& name);

// "WAV (Microsoft), Signed 16 bit PCM" and "WAV (Microsoft)" for messages.
std::string format_name(int format);
std::string container_name(int format);

std::string format_seconds(double seconds);

// Whether both paths name the same existing file (same device and inode).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Why the input ends before its header said, if it does: libsndfile shortens
// a truncated file's length silently and only its log tells.
std::optional<std::string> truncation_note(SNDFILE* input, sf_count_t frames_read);

// Where OUTPUT's bytes go.
struct OutputTarget {
    // Replace: a temporary file renamed onto `file`; the others are written
    // straight into.
    enum class Kind { Replace, Fifo, CharacterDevice, Socket, StandardOutput };
    Kind kind;
    std::string name;            // as given, for messages
    std::filesystem::path file;  // the file renamed onto, or the one opened

    bool replaced() const { return kind == Kind::Replace; }
    // "FIFO", "socket" ... for messages.
    std::string kind_name() const;
};

// Refuses, before any work, an OUTPUT that is a folder or a block device or
// lies in a folder that does not exist.
OutputTarget resolve_output(const std::string& name);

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
    // Rate and channels of `info`, written in `info.format`. Throws Failure
    // when the target cannot be written or libsndfile cannot write that
    // format there.
    OutputFile(const OutputTarget& target, const SF_INFO& info);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    SNDFILE* get() const { return file_.get(); }
    int format() const { return format_; }
    void write(const float* interleaved, sf_count_t frames);
    // Samples beyond full scale so far, which an integer format clips.
    sf_count_t clipped() const { return clipped_; }
    // Closes the file; a Replace target is flushed to disk and renamed onto
    // the final file.
    void commit();

private:
    void open_replacement(const SF_INFO& info);
    void open_stream(const SF_INFO& info);
    void discard() noexcept;

    OutputTarget target_;
    int format_;
    std::size_t channels_;
    bool integer_samples_;
    std::filesystem::path temporary_;
    FileDescriptor fd_;
    SoundFile file_;
    sf_count_t clipped_ = 0;
    bool committed_ = false;
};

// Installs the handlers for SIGINT, SIGTERM and SIGHUP: they remove a pending
// temporary file, say "interrupted" on SIGINT and stop the process.
void handle_stop_signals();

// Whether a progress line is open on standard error, so that the SIGINT
// message starts on a line of its own.
void set_progress_line_open(bool open);

}  // namespace murmex_denoise
