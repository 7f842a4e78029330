// Sound files through libsndfile: the input, and the output.
//
// OUTPUT is one of three kinds of target. A regular file, a new name or a
// symlink to either is written to a new file in the final file's folder and
// put in place by commit() only once it reads back whole: until then the file
// is untouched, and a symlink stays a symlink. On Linux the new file has no
// name (O_TMPFILE) until commit() links it, so no signal, not even SIGKILL,
// can leave it behind; elsewhere it has a short hidden name that the object's
// destruction and the handlers of the stopping signals remove. A character
// device, a FIFO or a socket (or "-", standard output) is written straight
// into, which works only with formats that need no seeking when the target
// cannot seek.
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

// Why a container cannot take this much audio, and what to choose instead.
std::string beyond_header_text(int format);

// Whether both paths name the same existing file (same device and inode).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Why the input ends before its header said, if it does: libsndfile shortens
// a truncated file's length silently and only its log tells.
std::optional<std::string> truncation_note(SNDFILE* input, sf_count_t frames_read);

// Why the audio read is not the whole of the input, if a decoder says so: an
// error that is not the end of a truncated file (a damaged FLAC frame), or an
// Ogg stream whose end is there but whose pages were not all decoded.
// `error` is the first sf_error() seen after a read (every libsndfile call
// clears it).
std::optional<std::string> input_damage(SNDFILE* input, sf_count_t frames_read, int error);

// Whether libsndfile writes a file of this format without any audio that it
// reads back (FLAC, Opus and MP3 write nothing decodable without audio).
bool empty_file_decodes(const SF_INFO& format);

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

// Whether the file a Replace target ends in exists and is write-protected:
// no write permission for anyone, or none for this user.
bool write_protected(const OutputTarget& target);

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
    // Throws Failure when libsndfile does not take every frame, or when the
    // container's header could not count them.
    void write(const float* interleaved, sf_count_t frames);
    // Samples beyond full scale so far, which an integer format clips.
    sf_count_t clipped() const { return clipped_; }
    // Closes the file. A Replace target is then flushed to disk, read back
    // (format, rate, channels, every frame decoded, header and decoder
    // agreeing) and only then put in place; throws Failure, leaving the
    // final file as it was, when any of that fails.
    void commit();

private:
    void open_replacement(const SF_INFO& info);
    void open_stream(const SF_INFO& info);
    void check_read_back() const;
    void put_in_place();
    void discard() noexcept;

    OutputTarget target_;
    int format_;
    int samplerate_;
    std::size_t channels_;
    bool integer_samples_;
    bool unnamed_ = false;             // an O_TMPFILE file, linked in commit()
    std::filesystem::path temporary_;  // else the temporary file's name
    FileDescriptor fd_;
    SoundFile file_;
    sf_count_t written_ = 0;
    sf_count_t clipped_ = 0;
    bool committed_ = false;
};

// Installs the handlers for the signals that stop a process (INT, TERM, HUP,
// QUIT, PIPE, ALRM, USR1, USR2, XCPU, XFSZ, VTALRM, PROF), except those that
// were ignored when it started: they remove a named temporary file, say
// "interrupted" on SIGINT and stop the process by the same signal.
void handle_stop_signals();

// Whether a progress line is open on standard error, so that the SIGINT
// message starts on a line of its own.
void set_progress_line_open(bool open);

}  // namespace murmex_denoise
