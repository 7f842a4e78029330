/*
 * Opens sound input, describes damage or early ends in it, and writes output so that a failed run
 * leaves an existing target file as it was. resolve_output() classifies the target, and OutputFile
 * then writes either straight into a stream or into a temporary file in the target's folder.
 * commit() closes the encoder and, for a replaced file, syncs it, decodes it again and puts it in
 * place; without a completed commit() the destructor discards the temporary. The signal handlers
 * share the path of a named temporary through process-wide state, which allows one such output at
 * a time.
 */
#include "sound_files.h"

#include "failure.h"
#include "foreign_formats.h"
#include "header_log.h"
#include "output_length.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>
#include <vector>

namespace murmex_denoise {

namespace fs = std::filesystem;

namespace {

// The temporary file a signal handler removes; one output at a time.
char pending_path[4096];
// Tells the handler that pending_path is complete. volatile sig_atomic_t is the type a handler may
// read while the main program writes it.
volatile std::sig_atomic_t pending = 0;
volatile std::sig_atomic_t progress_open = 0;

// Keeps to calls POSIX allows in a signal handler, hence write() and fixed texts in place of
// streams or strings. Restoring the default action and raising the signal again lets the parent
// see a death by that signal, not an ordinary exit.
extern "C" void remove_pending_and_stop(int signal_number) {
    if (pending) unlink(pending_path);
    if (signal_number == SIGINT) {
        static const char kNewline[] = "\n";
        static const char kInterrupted[] = "murmex-denoise: interrupted\n";
        // Ends the half-written progress line, so that the message starts on a line of its own.
        if (progress_open) (void)!write(STDERR_FILENO, kNewline, sizeof kNewline - 1);
        (void)!write(STDERR_FILENO, kInterrupted, sizeof kInterrupted - 1);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// One list serves both handle_stop_signals() and StoppingSignalsBlocked, so a signal added here is
// handled and also held off.
constexpr int kStoppingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,   SIGALRM,
                                    SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

// Every stopping signal held off, so that none comes between two steps
// that must both happen; SIGKILL cannot be.
class StoppingSignalsBlocked {
public:
    StoppingSignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal_number : kStoppingSignals) sigaddset(&set, signal_number);
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    // Restores the saved mask instead of unblocking, so signals the caller had blocked stay
    // blocked. One that arrived meanwhile is delivered now.
    ~StoppingSignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    StoppingSignalsBlocked(const StoppingSignalsBlocked&) = delete;
    StoppingSignalsBlocked& operator=(const StoppingSignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

void watch_temporary(const fs::path& path) {
    const std::string& text = path.native();
    // A path that does not fit is not watched, as a shortened one would name another file.
    // discard() still removes the temporary when the object goes.
    if (text.size() >= sizeof pending_path) return;
    std::memcpy(pending_path, text.c_str(), text.size() + 1);
    // Set after the copy: raised earlier, the handler could unlink a half-copied path.
    pending = 1;
}

void unwatch_temporary() { pending = 0; }

std::string system_error_text(int error) { return std::generic_category().message(error); }

// A bare name such as "out.wav" has an empty parent path, which open() would refuse; "." stands
// for the current folder.
fs::path folder_of(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// A name for a temporary file in `folder`, short enough beside any name the
// file system allows: ".murmex-" and six random letters.
fs::path temporary_name(const fs::path& folder) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // Weak random bytes are good enough as a fallback: the files are created or linked in a
        // way that fails on an existing name, and the callers then try another.
        for (unsigned char& byte : random) byte = static_cast<unsigned char>(std::rand());
    }
    std::string leaf = ".murmex-";
    // Subtracting 1 leaves out the terminating zero, so 62 letters remain. A byte of 200 gives 200
    // % 62 = 14, the letter 'o'.
    for (const unsigned char byte : random) leaf += kLetters[byte % (sizeof kLetters - 1)];
    return folder / leaf;
}

// What failed in a write: the system's reason (a full disk, a file size
// limit) where there is one, since the encoders do not all pass it on.
std::string write_error_text(SNDFILE* file, int system_error) {
    return system_error != 0 ? system_error_text(system_error) : sf_strerror(file);
}

// While alive, standard error goes nowhere: the MP3 decoder prints its own
// remarks on a damaged file there, where only one line of ours belongs.
class StandardErrorSilenced {
public:
    // Redirects only when the original descriptor could be duplicated, since the destructor needs
    // that copy to undo it. The redirection holds for the whole process, so messages of our own
    // printed meanwhile are lost too.
    StandardErrorSilenced() : saved_(dup(STDERR_FILENO)) {
        const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && nowhere >= 0) dup2(nowhere, STDERR_FILENO);
        if (nowhere >= 0) close(nowhere);
    }
    ~StandardErrorSilenced() {
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    StandardErrorSilenced(const StandardErrorSilenced&) = delete;
    StandardErrorSilenced& operator=(const StandardErrorSilenced&) = delete;

private:
    int saved_;
};

// libsndfile's log of `file`, where its decoders say what they met.
std::string sndfile_log(SNDFILE* file) {
    std::vector<char> log(16384, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    return std::string(log.data());
}

// Permissions a newly created file would get: 0666 less the umask; an
// existing target keeps its own.
mode_t output_mode(const fs::path& target) {
    struct stat existing {};
    if (stat(target.c_str(), &existing) == 0) return existing.st_mode & 07777;
    // The umask can be read only by setting it, so it is set to 0 and put back at once. With a
    // umask of 022 a new file gets 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::string format_info_name(int format, int command) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, command, &info, sizeof info) != 0 || !info.name) return "";
    return info.name;
}

// The file a chain of symlinks ends in, which need not exist.
fs::path final_target(const fs::path& link) {
    fs::path current = link;
    // The bound ends the walk when links form a circle. A path that does not exist is not a
    // symlink either, so it is returned as the target to create.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(current, error))) return current;
        const fs::path next = fs::read_symlink(current, error);
        if (error) throw Failure("cannot write " + link.string() + ": " + error.message());
        // A relative link counts from the folder the link is in: /music/out.wav pointing to
        // takes/a.wav leads to /music/takes/a.wav.
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    throw Failure("cannot write " + link.string() + ": too many levels of symbolic links");
}

void check_folder_exists(const std::string& name, const fs::path& file) {
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        throw Failure("cannot write " + name + ": folder " + folder.string() + " does not exist");
    }
}

// Moving by 0 from the current position changes nothing, but fails on pipes, FIFOs and sockets.
bool seekable(int fd) { return lseek(fd, 0, SEEK_CUR) != static_cast<off_t>(-1); }

// Whether libsndfile writes this format into a pipe, tried on a pipe of our
// own so that nothing reaches the real target.
bool streams(const SF_INFO& format) {
    int ends[2];
    if (pipe(ends) != 0) return false;
    SF_INFO info = format;
    // The read end stays open until the encoder is closed; otherwise whatever it writes into the
    // pipe would raise SIGPIPE. A failed open is the answer that the format cannot stream.
    SNDFILE* file = sf_open_fd(ends[1], SFM_WRITE, &info, SF_FALSE);
    if (file) sf_close(file);
    close(ends[0]);
    close(ends[1]);
    return file != nullptr;
}

[[noreturn]] void refuse_seeking_format(const OutputTarget& target, int format) {
    // Standard output's name is its kind: "into standard output".
    const std::string where =
        target.kind == OutputTarget::Kind::StandardOutput ? target.name : target.kind_name() + " " + target.name;
    throw Failure(
        "cannot write " + container_name(format) + " into " + where +
        ": that format needs a file it can seek in; choose one that streams with --format (au, flac, ogg, raw)");
}

int connect_socket(const OutputTarget& target) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& path = target.file.native();
    // sun_path is a small fixed array that must also hold the terminating zero, hence >= and the +
    // 1 in the copy.
    if (path.size() >= sizeof address.sun_path) throw Failure("cannot write " + target.name + ": socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw Failure("cannot write " + target.name + ": " + system_error_text(errno));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, because close() may change errno.
        const int error = errno;
        close(fd);
        throw Failure("cannot write " + target.name + ": " + system_error_text(error));
    }
    return fd;
}

// Decides whether write() counts clipped samples. Float subtypes can hold values beyond full
// scale, and the lossy codecs listed here are not counted either; a subtype not listed counts as
// integer.
bool integer_subtype(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return false;
    default: return true;
    }
}

}  // namespace

bool length_known(const SF_INFO& info) {
    constexpr sf_count_t kLongestReal = sf_count_t{1} << 48;  // years of audio at any rate
    // The upper bound also turns away SF_COUNT_MAX, which open_input() stores as the frame count
    // when a pipe's header announces no length.
    return info.frames >= 0 && info.frames < kLongestReal;
}

InputFile open_input(const std::string& name) {
    SF_INFO info{};
    SoundFile file;
    if (name == kStandardStream) {
        // SF_FALSE leaves descriptor 0 open when the SoundFile closes.
        file.reset(sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE));
        if (!file)
            throw Failure(unreadable_input("standard input", sf_strerror(nullptr), false, !seekable(STDIN_FILENO)));
    } else {
        std::error_code error;
        if (fs::is_directory(name, error)) throw Failure("cannot read " + name + ": it is a folder");
        file.reset(sf_open(name.c_str(), SFM_READ, &info));
        if (!file) {
            // With a null file, sf_error() and sf_strerror() report on the last failed open, so
            // both are read before another file is opened.
            const bool unrecognised = sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT;
            throw Failure(unreadable_input(name, sf_strerror(nullptr), unrecognised, false));
        }
    }
    // From a pipe libsndfile takes an unknown size for the real one.
    if (!info.seekable && announces_unknown_length(file.get())) info.frames = SF_COUNT_MAX;
    const std::string shown = name == kStandardStream ? "standard input" : name;
    // Later code multiplies and divides by the channel count, so an input with none is stopped
    // here.
    if (info.channels < 1 || info.samplerate < 1) {
        throw Failure("cannot read " + shown + ": no channels or no sample rate");
    }
    return {std::move(file), info, shown};
}

std::string container_name(int format) {
    const std::string name = format_info_name(format & SF_FORMAT_TYPEMASK, SFC_GET_FORMAT_INFO);
    return name.empty() ? "this" : name;
}

std::string format_name(int format) {
    const std::string major = format_info_name(format & SF_FORMAT_TYPEMASK, SFC_GET_FORMAT_INFO);
    const std::string subtype = format_info_name(format & SF_FORMAT_SUBMASK, SFC_GET_FORMAT_INFO);
    // Falls back to the bare code, byte-order bits included, if either half has no name in
    // libsndfile's tables.
    if (major.empty() || subtype.empty()) {
        char fallback[32];
        std::snprintf(fallback, sizeof fallback, "format 0x%08x", static_cast<unsigned>(format));
        return fallback;
    }
    return major + ", " + subtype;
}

std::string beyond_header_text(int format) {
    const auto limit = audio_byte_limit(format);
    // The limit for AIFF and SVX is 2^31 less the header allowance and gives "2 GiB"; the larger
    // limit, or none, gives "4 GiB".
    const std::string most = limit && *limit < (std::uint64_t{1} << 31) ? "2 GiB" : "4 GiB";
    return "more audio than a " + container_name(format) + " header can count (under " + most +
           "); choose --format rf64, w64, caf or flac";
}

std::string format_seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    std::string result(text);
    while (result.size() > 1 && result.back() == '0') result.pop_back();
    // 1.500 becomes "1.5" and 2.000 becomes "2". In 10.000 the stripping of zeros stops at the
    // point, so the zero of the 10 survives.
    if (result.back() == '.') result.pop_back();
    return result;
}

bool same_file(const fs::path& a, const fs::path& b) {
    struct stat sa {};
    struct stat sb {};
    // Comparing device and inode finds the same file behind hard links, symlinks and different
    // spellings. If either path cannot be examined, for instance an output that does not exist
    // yet, the answer is false.
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Looks for a short input in two ways: fewer frames read than the header's count, then
// libsndfile's log, for the case where the library has already lowered that count to what is
// there.
std::optional<std::string> truncation_note(SNDFILE* input, sf_count_t frames_read) {
    SF_INFO info{};
    sf_command(input, SFC_GET_CURRENT_SF_INFO, &info, sizeof info);
    if (length_known(info) && frames_read < info.frames && !announces_unknown_length(input)) {
        return "read " + std::to_string(frames_read) + " of the " + std::to_string(info.frames) +
               " frames its header announces";
    }
    // A data chunk longer than the file: libsndfile logs "data : 96000
    // (should be 47978)" and reads what is there.
    std::istringstream lines(sndfile_log(input));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t should = line.find("(should be ");
        const std::size_t colon = line.find(':');
        if (should == std::string::npos || colon == std::string::npos) continue;
        const std::string label = line.substr(line.find_first_not_of(' '), colon);
        if (!label.starts_with("data") && !label.starts_with("SSND") && !label.starts_with("Data Size")) continue;
        const long long announced = std::atoll(line.c_str() + colon + 1);
        // Skips the 11 characters of "(should be ". For the line quoted above, announced is 96000
        // and present is 47978, so a note is returned.
        const long long present = std::atoll(line.c_str() + should + 11);
        // kUnknownSize is a placeholder and not a real length, so it is no sign of truncation. An
        // announced size at or below the present one is not either.
        if (announced == kUnknownSize || announced <= present) continue;
        return "its header announces " + std::to_string(announced) + " bytes of audio, the file holds " +
               std::to_string(present) + "; read " + std::to_string(frames_read) + " frames";
    }
    return std::nullopt;
}

// Takes the first sign that applies: the decoder's error code, then a gap logged by libogg, then
// an Ogg stream that ended before its announced length. An empty result means no damage was
// recognised, which does not exclude an early end; that is for truncation_note().
std::optional<std::string> input_damage(SNDFILE* input, sf_count_t frames_read, int error) {
    const std::string log = sndfile_log(input);
    const std::string read = "after " + std::to_string(frames_read) + " frames";
    if (error != SF_ERR_NO_ERROR) {
        // A truncated FLAC ends in decoder errors too, but there the decoder
        // has met the end of the file.
        if (log.find("END_OF_STREAM") != std::string::npos) return std::nullopt;
        return std::string("damaged: the decoder failed ") + read + " (" + sf_error_number(error) + ")";
    }
    if (log.find("libogg reports a hole") != std::string::npos) {
        return "damaged: part of its Ogg stream is missing (" + std::to_string(frames_read) + " frames decoded)";
    }
    SF_INFO info{};
    sf_command(input, SFC_GET_CURRENT_SF_INFO, &info, sizeof info);
    // An Ogg stream's length comes from its last page: a file that has it
    // did not simply end early.
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && length_known(info) && frames_read < info.frames) {
        return "damaged: the decoder stopped " + read + " of the " + std::to_string(info.frames) +
               " its last page announces";
    }
    return std::nullopt;
}

namespace {

// A file held in memory, for libsndfile's virtual I/O.
struct MemoryFile {
    std::vector<unsigned char> bytes;
    sf_count_t position = 0;
};

MemoryFile& memory(void* data) { return *static_cast<MemoryFile*>(data); }

// The lambdas capture nothing, as libsndfile takes plain function pointers. Their state arrives
// through the data pointer, which must be a MemoryFile that outlives the open sound file.
SF_VIRTUAL_IO memory_io() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* data) -> sf_count_t { return static_cast<sf_count_t>(memory(data).bytes.size()); };
    io.seek = [](sf_count_t offset, int whence, void* data) -> sf_count_t {
        MemoryFile& file = memory(data);
        const sf_count_t base = whence == SEEK_SET   ? 0
                                : whence == SEEK_CUR ? file.position
                                                     : static_cast<sf_count_t>(file.bytes.size());
        // A target before the start is held at 0. One past the end is allowed: a read there gets
        // nothing, and a write fills the gap with zeros through resize().
        file.position = std::max<sf_count_t>(0, base + offset);
        return file.position;
    };
    io.read = [](void* out, sf_count_t count, void* data) -> sf_count_t {
        MemoryFile& file = memory(data);
        const sf_count_t size = static_cast<sf_count_t>(file.bytes.size());
        // With 100 bytes and a position of 120 the remainder is -20, which clamp() turns into 0,
        // the sign of the end of the file.
        const sf_count_t got = std::clamp<sf_count_t>(size - file.position, 0, count);
        if (got > 0) std::memcpy(out, file.bytes.data() + file.position, static_cast<std::size_t>(got));
        file.position += got;
        return got;
    };
    io.write = [](const void* in, sf_count_t count, void* data) -> sf_count_t {
        MemoryFile& file = memory(data);
        const auto end = static_cast<std::size_t>(file.position + count);
        // Grows but never shrinks, so an encoder that goes back to rewrite its header keeps the
        // audio after it.
        if (file.bytes.size() < end) file.bytes.resize(end);
        if (count > 0) std::memcpy(file.bytes.data() + file.position, in, static_cast<std::size_t>(count));
        file.position += count;
        return count;
    };
    io.tell = [](void* data) -> sf_count_t { return memory(data).position; };
    return io;
}

}  // namespace

// Tries a file without any frames in memory: writes one in this format, opens it again and accepts
// it only if it reports 0 frames. Some formats cannot be read back when empty, and the real target
// is not touched to find out.
bool empty_file_decodes(const SF_INFO& format) {
    SF_VIRTUAL_IO io = memory_io();
    MemoryFile file;
    SF_INFO info = format;
    info.frames = 0;
    SNDFILE* writer = sf_open_virtual(&io, SFM_WRITE, &info, &file);
    // Closing completes the file, so it has to come before the reading below, and its failure
    // counts as a refusal.
    if (!writer || sf_close(writer) != 0) return false;
    file.position = 0;
    SF_INFO back{};
    SNDFILE* reader = sf_open_virtual(&io, SFM_READ, &back, &file);
    if (!reader) return false;
    sf_close(reader);
    return back.frames == 0;
}

OutputTarget resolve_output(const std::string& name) {
    using enum OutputTarget::Kind;
    if (name == kStandardStream) return {StandardOutput, "standard output", ""};
    const fs::path path(name);
    struct stat info {};
    // stat() follows symlinks, so a link to a FIFO is treated as a FIFO. A missing file or a
    // dangling link fails here and goes on to final_target().
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) throw Failure("cannot write " + name + ": it is a folder");
        if (S_ISFIFO(info.st_mode)) return {Fifo, name, path};
        if (S_ISCHR(info.st_mode)) return {CharacterDevice, name, path};
        if (S_ISSOCK(info.st_mode)) return {Socket, name, path};
        if (!S_ISREG(info.st_mode)) throw Failure("cannot write " + name + ": not a regular file, FIFO or device");
    }
    // A regular file, a new name, or a symlink to either: the link stays and
    // the file it ends in is replaced.
    const fs::path file = final_target(path);
    check_folder_exists(name, file);
    return {Replace, name, file};
}

std::string OutputTarget::kind_name() const {
    switch (kind) {
    case Kind::Fifo: return "FIFO";
    case Kind::CharacterDevice: return "character device";
    case Kind::Socket: return "socket";
    case Kind::StandardOutput: return "standard output";
    case Kind::Replace: break;
    }
    return "file";
}

bool write_protected(const OutputTarget& target) {
    struct stat info {};
    if (!target.replaced() || stat(target.file.c_str(), &info) != 0) return false;
    // Replacing a file by rename() asks for permission on the folder alone, so a read-only file
    // would be replaced without this test. The mode bits are checked as well because access() lets
    // root write regardless of them.
    return (info.st_mode & 0222) == 0 || access(target.file.c_str(), W_OK) != 0;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
}

void FileDescriptor::reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

int FileDescriptor::release() {
    const int fd = fd_;
    // Gives up ownership, so the destructor does not close a descriptor that the caller now
    // closes.
    fd_ = -1;
    return fd;
}

OutputFile::OutputFile(const OutputTarget& target, const SF_INFO& info)
    : target_(target), format_(info.format), samplerate_(info.samplerate),
      channels_(static_cast<std::size_t>(info.channels)), integer_samples_(integer_subtype(info.format)) {
    SF_INFO checked = info;
    checked.frames = 0;
    if (!sf_format_check(&checked)) {
        throw Failure("cannot write " + target.name + ": libsndfile cannot write " + format_name(info.format) +
                      " files of " + std::to_string(info.channels) + " channels at " + std::to_string(info.samplerate) +
                      " Hz");
    }
    if (target.replaced()) {
        open_replacement(checked);
    } else {
        open_stream(checked);
    }
    // Makes samples beyond full scale stop at the largest integer value instead of wrapping round
    // to the opposite sign.
    sf_command(file_.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

void OutputFile::open_replacement(const SF_INFO& info) {
    const fs::path& final_file = target_.file;
    const fs::path folder = folder_of(final_file);
    // O_TMPFILE: the file has no name until commit() links it. Where the
    // system or the file system lacks it, a named file that the signal
    // handlers know.
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Decides later how put_in_place() works: an unnamed file is linked in, a named one renamed.
    unnamed_ = fd >= 0;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        const fs::path name = temporary_name(folder);
        // O_EXCL makes an existing name fail with EEXIST, which leads to another name; other
        // errors end the loop, as a new name would not help. The file is readable too, because
        // check_read_back() decodes it through the same descriptor.
        fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            temporary_ = name;
            watch_temporary(temporary_);
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) throw Failure("cannot write in folder " + folder.string() + ": " + system_error_text(errno));
    fd_.reset(fd);
    if (fchmod(fd_.get(), output_mode(final_file)) != 0) {
        const int error = errno;
        // A constructor that throws gets no destructor call, so the named temporary has to be
        // removed here. errno is saved first because discard() may change it.
        discard();
        throw Failure("cannot set the permissions of the output in " + folder.string() + ": " +
                      system_error_text(error));
    }
    SF_INFO opened = info;
    // SF_FALSE keeps the descriptor with fd_: it is still needed for syncing, reading back and
    // linking after the encoder has closed.
    file_.reset(sf_open_fd(fd_.get(), SFM_WRITE, &opened, SF_FALSE));
    if (!file_) {
        const std::string reason = sf_strerror(nullptr);
        discard();
        throw Failure("cannot write " + target_.name + " as " + format_name(info.format) + ": " + reason);
    }
}

void OutputFile::open_stream(const SF_INFO& info) {
    using enum OutputTarget::Kind;
    // Opening a FIFO waits for its reader: refuse before that.
    const bool never_seeks = target_.kind == Fifo || target_.kind == Socket;
    if (never_seeks && !streams(info)) refuse_seeking_format(target_, info.format);
    int fd = -1;
    if (target_.kind == StandardOutput) {
        // A duplicate, so that closing fd_ in commit() reports errors without closing the
        // program's own standard output.
        fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    } else if (target_.kind == Socket) {
        fd = connect_socket(target_);
    } else {
        fd = open(target_.file.c_str(), O_WRONLY | O_CLOEXEC);
    }
    if (fd < 0) throw Failure("cannot write " + target_.name + ": " + system_error_text(errno));
    fd_.reset(fd);
    // Standard output and devices can be judged only once open. Standard output redirected to a
    // regular file is seekable and takes formats that a pipe would not.
    if (!seekable(fd_.get()) && !streams(info)) refuse_seeking_format(target_, info.format);
    SF_INFO opened = info;
    file_.reset(sf_open_fd(fd_.get(), SFM_WRITE, &opened, SF_FALSE));
    if (!file_) {
        throw Failure("cannot write " + target_.name + " as " + format_name(info.format) + ": " + sf_strerror(nullptr));
    }
}

OutputFile::~OutputFile() {
    if (!committed_) discard();
}

void OutputFile::discard() noexcept {
    // The encoder closes first, since it may still write through the descriptor. The name is
    // removed before unwatch_temporary(), so a signal in between still finds it watched. An
    // O_TMPFILE file has no name and vanishes when fd_ closes.
    file_.reset();
    if (!temporary_.empty()) unlink(temporary_.c_str());
    unwatch_temporary();
    temporary_.clear();
}

void OutputFile::write(const float* interleaved, sf_count_t frames) {
    // Checked before each block because the length may not be known beforehand. The block that
    // would pass the limit is refused as a whole.
    if (!holds(format_, static_cast<int>(channels_), static_cast<std::uint64_t>(written_ + frames))) {
        throw Failure("cannot write " + target_.name + ": " + beyond_header_text(format_));
    }
    if (integer_samples_) {
        const auto count = static_cast<std::size_t>(frames) * channels_;
        for (std::size_t i = 0; i < count; ++i) {
            // Counts samples, not frames: a stereo frame with both channels too loud adds 2.
            // Exactly 1.0 or -1.0 does not count.
            if (interleaved[i] > 1.0f || interleaved[i] < -1.0f) ++clipped_;
        }
    }
    // Cleared so that an old error is not reported as the reason for this failure.
    errno = 0;
    if (sf_writef_float(file_.get(), interleaved, frames) != frames || sf_error(file_.get()) != SF_ERR_NO_ERROR) {
        throw Failure("cannot write " + target_.name + ": " + write_error_text(file_.get(), errno));
    }
    written_ += frames;
}

void OutputFile::commit() {
    errno = 0;
    // sf_close() flushes the encoder and completes the header, so it can fail where the writes did
    // not. release() comes first so that the destructor does not close the same handle again.
    const int closed = sf_close(file_.release());
    if (closed != 0) {
        throw Failure("cannot write " + target_.name + ": " +
                      (errno != 0 ? system_error_text(errno) : sf_error_number(closed)));
    }
    if (!target_.replaced()) {
        // For a stream this close is the last chance to learn of an error; what was sent cannot be
        // taken back, and there is nothing to read back.
        if (close(fd_.release()) != 0) throw Failure("cannot write " + target_.name + ": " + system_error_text(errno));
        committed_ = true;
        return;
    }
    // The data must reach the disk before the name points to it, or a crash could leave the
    // target's name on an incomplete file.
    if (fsync(fd_.get()) != 0) throw Failure("cannot write " + target_.name + ": " + system_error_text(errno));
    check_read_back();
    put_in_place();
    // Set last: a throw from any step above leaves it false, and the destructor discards the
    // temporary.
    committed_ = true;
}

// Lossy encoders lose some write errors on the way (a full disk can leave an
// Ogg or MP3 file cut short without a word), and a header can count wrongly:
// only decoding the file tells.
void OutputFile::check_read_back() const {
    const std::string why = "cannot write " + target_.name + ": the finished file ";
    // Writing left the offset elsewhere, and the decoder opened below shares this descriptor.
    if (lseek(fd_.get(), 0, SEEK_SET) != 0) throw Failure(why + "cannot be read: " + system_error_text(errno));
    const StandardErrorSilenced quiet;
    SF_INFO info{};
    if ((format_ & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) {
        // Headerless: read as what was written.
        info.format = format_;
        info.samplerate = samplerate_;
        info.channels = static_cast<int>(channels_);
    }
    const SoundFile back(sf_open_fd(fd_.get(), SFM_READ, &info, SF_FALSE));
    if (!back) throw Failure(why + "does not read back: " + sf_strerror(nullptr));
    // Leaves out the byte-order bits, which may read back differently without any loss of audio.
    constexpr int kKind = SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK;
    if ((info.format & kKind) != (format_ & kKind) || info.samplerate != samplerate_ ||
        info.channels != static_cast<int>(channels_)) {
        // Some containers keep only certain rates or codecs (XI, WVE, HTK).
        std::string wanted;
        if ((info.format & kKind) != (format_ & kKind)) wanted = format_name(format_);
        if (info.samplerate != samplerate_)
            wanted += (wanted.empty() ? "" : ", ") + std::to_string(samplerate_) + " Hz";
        if (info.channels != static_cast<int>(channels_)) {
            wanted += (wanted.empty() ? "" : ", ") + std::to_string(channels_) + " channels";
        }
        throw Failure(why + "reads back as " + format_name(info.format) + ", " + std::to_string(info.channels) +
                      " channels at " + std::to_string(info.samplerate) + " Hz: " + container_name(format_) +
                      " cannot keep " + wanted);
    }
    std::vector<float> buffer(4096 * channels_);
    sf_count_t decoded = 0;
    for (sf_count_t got; (got = sf_readf_float(back.get(), buffer.data(), 4096)) > 0;) decoded += got;
    // An MP3 may decode with the encoder's padding.
    const bool padded = (format_ & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
    // With 48000 frames written, 49000 decoded pass for MP3 and fail for other containers; fewer
    // than 48000 fail for both.
    const bool whole = padded ? decoded >= written_ : decoded == written_;
    if (sf_error(back.get()) != SF_ERR_NO_ERROR || !whole || (length_known(info) && info.frames != decoded)) {
        throw Failure(why + "reads back with " + std::to_string(decoded) + " of its " + std::to_string(written_) +
                      " frames" + (length_known(info) ? " (its header says " + std::to_string(info.frames) + ")" : ""));
    }
}

// Links an O_TMPFILE file in, or renames the named one. A new name is linked
// straight in; an existing one can only be replaced by rename(), so the file
// is linked under a temporary name first and renamed over it at once, with
// the stopping signals held off in between: only SIGKILL in the few
// microseconds between the two calls can leave that name behind.
void OutputFile::put_in_place() {
    const fs::path& final_file = target_.file;
    auto fail = [&](int error) {
        return Failure("cannot put the output in place as " + target_.name + ": " + system_error_text(error));
    };
    if (!unnamed_) {
        // Closing first brings out a late write error while the old target is still untouched. The
        // path is unwatched after the rename; until then a signal would at worst unlink a name
        // that no longer exists.
        if (close(fd_.release()) != 0) throw fail(errno);
        if (rename(temporary_.c_str(), final_file.c_str()) != 0) throw fail(errno);
        unwatch_temporary();
        return;
    }
    // This entry is a symlink to the open file, and AT_SYMLINK_FOLLOW makes linkat() link the file
    // itself, not the symlink.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    auto link_as = [&](const fs::path& name) {
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        // Without /proc, linking by descriptor needs CAP_DAC_READ_SEARCH on
        // older kernels.
        return errno == ENOENT && linkat(fd_.get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
    };
    struct stat existing {};
    if (lstat(final_file.c_str(), &existing) != 0 && errno == ENOENT) {
        if (link_as(final_file)) return;
        // Another process may have created the name since lstat(). linkat() never replaces a file,
        // so EEXIST leads on to the route through rename().
        if (errno != EEXIST) throw fail(errno);
    }
    // Lives until the function returns, so it covers the rename and also the unlink after a failed
    // one.
    const StoppingSignalsBlocked blocked;
    fs::path interim;
    for (int attempt = 0; interim.empty() && attempt < 100; ++attempt) {
        const fs::path name = temporary_name(folder_of(final_file));
        if (link_as(name)) {
            interim = name;
        } else if (errno != EEXIST) {
            throw fail(errno);
        }
    }
    if (interim.empty()) throw fail(EEXIST);
    // The interim name is in the same folder, so rename() replaces the target in one step: other
    // programs see either the old file or the finished one.
    if (rename(interim.c_str(), final_file.c_str()) != 0) {
        const int error = errno;
        unlink(interim.c_str());
        throw fail(error);
    }
}

// To be called before the first output opens, as a named temporary is left behind by a stopping
// signal whose handler is not yet installed.
void handle_stop_signals() {
    for (const int signal_number : kStoppingSignals) {
        struct sigaction current {};
        // One ignored from the start (nohup, a shell's trap '') stays ignored.
        if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        std::signal(signal_number, remove_pending_and_stop);
    }
}

void set_progress_line_open(bool open) { progress_open = open ? 1 : 0; }

}  // namespace murmex_denoise
