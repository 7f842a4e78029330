#include "sound_files.h"

#include "failure.h"
#include "foreign_formats.h"
#include "header_log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <system_error>
#include <vector>

namespace murmex_denoise {

namespace fs = std::filesystem;

namespace {

// The temporary file a signal handler removes; one output at a time.
char pending_path[4096];
volatile std::sig_atomic_t pending = 0;
volatile std::sig_atomic_t progress_open = 0;

extern "C" void remove_pending_and_stop(int signal_number) {
    if (pending) unlink(pending_path);
    if (signal_number == SIGINT) {
        static const char kNewline[] = "\n";
        static const char kInterrupted[] = "murmex-denoise: interrupted\n";
        if (progress_open) (void)!write(STDERR_FILENO, kNewline, sizeof kNewline - 1);
        (void)!write(STDERR_FILENO, kInterrupted, sizeof kInterrupted - 1);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void watch_temporary(const fs::path& path) {
    const std::string& text = path.native();
    if (text.size() >= sizeof pending_path) return;
    std::memcpy(pending_path, text.c_str(), text.size() + 1);
    pending = 1;
}

void unwatch_temporary() { pending = 0; }

std::string system_error_text(int error) { return std::generic_category().message(error); }

// Permissions a newly created file would get: 0666 less the umask; an
// existing target keeps its own.
mode_t output_mode(const fs::path& target) {
    struct stat existing{};
    if (stat(target.c_str(), &existing) == 0) return existing.st_mode & 07777;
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
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(current, error))) return current;
        const fs::path next = fs::read_symlink(current, error);
        if (error) throw Failure("cannot write " + link.string() + ": " + error.message());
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

bool seekable(int fd) { return lseek(fd, 0, SEEK_CUR) != static_cast<off_t>(-1); }

// Whether libsndfile writes this format into a pipe, tried on a pipe of our
// own so that nothing reaches the real target.
bool streams(const SF_INFO& format) {
    int ends[2];
    if (pipe(ends) != 0) return false;
    SF_INFO info = format;
    SNDFILE* file = sf_open_fd(ends[1], SFM_WRITE, &info, SF_FALSE);
    if (file) sf_close(file);
    close(ends[0]);
    close(ends[1]);
    return file != nullptr;
}

[[noreturn]] void refuse_seeking_format(const OutputTarget& target, int format) {
    // Standard output's name is its kind: "into standard output".
    const std::string where = target.kind == OutputTarget::Kind::StandardOutput ? target.name
                                                                                : target.kind_name() + " " + target.name;
    throw Failure("cannot write " + container_name(format) + " into " + where +
                  ": that format needs a file it can seek in; choose one that streams with --format (au, flac, ogg, raw)");
}

int connect_socket(const OutputTarget& target) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& path = target.file.native();
    if (path.size() >= sizeof address.sun_path) throw Failure("cannot write " + target.name + ": socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw Failure("cannot write " + target.name + ": " + system_error_text(errno));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close(fd);
        throw Failure("cannot write " + target.name + ": " + system_error_text(error));
    }
    return fd;
}

bool integer_subtype(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III:
            return false;
        default:
            return true;
    }
}

}  // namespace

bool length_known(const SF_INFO& info) {
    constexpr sf_count_t kLongestReal = sf_count_t{1} << 48;  // years of audio at any rate
    return info.frames >= 0 && info.frames < kLongestReal;
}

InputFile open_input(const std::string& name) {
    SF_INFO info{};
    SoundFile file;
    if (name == kStandardStream) {
        file.reset(sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE));
        if (!file) throw Failure(unreadable_input("standard input", sf_strerror(nullptr), false, !seekable(STDIN_FILENO)));
    } else {
        std::error_code error;
        if (fs::is_directory(name, error)) throw Failure("cannot read " + name + ": it is a folder");
        file.reset(sf_open(name.c_str(), SFM_READ, &info));
        if (!file) {
            const bool unrecognised = sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT;
            throw Failure(unreadable_input(name, sf_strerror(nullptr), unrecognised, false));
        }
    }
    // From a pipe libsndfile takes an unknown size for the real one.
    if (!info.seekable && announces_unknown_length(file.get())) info.frames = SF_COUNT_MAX;
    const std::string shown = name == kStandardStream ? "standard input" : name;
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
    if (major.empty() || subtype.empty()) {
        char fallback[32];
        std::snprintf(fallback, sizeof fallback, "format 0x%08x", static_cast<unsigned>(format));
        return fallback;
    }
    return major + ", " + subtype;
}

std::string format_seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    std::string result(text);
    while (result.size() > 1 && result.back() == '0') result.pop_back();
    if (result.back() == '.') result.pop_back();
    return result;
}

bool same_file(const fs::path& a, const fs::path& b) {
    struct stat sa{};
    struct stat sb{};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<std::string> truncation_note(SNDFILE* input, sf_count_t frames_read) {
    SF_INFO info{};
    sf_command(input, SFC_GET_CURRENT_SF_INFO, &info, sizeof info);
    if (length_known(info) && frames_read < info.frames && !announces_unknown_length(input)) {
        return "read " + std::to_string(frames_read) + " of the " + std::to_string(info.frames) +
               " frames its header announces";
    }
    // A data chunk longer than the file: libsndfile logs "data : 96000
    // (should be 47978)" and reads what is there.
    std::vector<char> log(16384, '\0');
    sf_command(input, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    std::istringstream lines(std::string(log.data()));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t should = line.find("(should be ");
        const std::size_t colon = line.find(':');
        if (should == std::string::npos || colon == std::string::npos) continue;
        const std::string label = line.substr(line.find_first_not_of(' '), colon);
        if (!label.starts_with("data") && !label.starts_with("SSND") && !label.starts_with("Data Size")) continue;
        const long long announced = std::atoll(line.c_str() + colon + 1);
        const long long present = std::atoll(line.c_str() + should + 11);
        if (announced == kUnknownSize || announced <= present) continue;
        return "its header announces " + std::to_string(announced) + " bytes of audio, the file holds " +
               std::to_string(present) + "; read " + std::to_string(frames_read) + " frames";
    }
    return std::nullopt;
}

OutputTarget resolve_output(const std::string& name) {
    using enum OutputTarget::Kind;
    if (name == kStandardStream) return {StandardOutput, "standard output", ""};
    const fs::path path(name);
    struct stat info{};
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
        case Kind::Fifo:
            return "FIFO";
        case Kind::CharacterDevice:
            return "character device";
        case Kind::Socket:
            return "socket";
        case Kind::StandardOutput:
            return "standard output";
        case Kind::Replace:
            break;
    }
    return "file";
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
    fd_ = -1;
    return fd;
}

OutputFile::OutputFile(const OutputTarget& target, const SF_INFO& info)
    : target_(target),
      format_(info.format),
      channels_(static_cast<std::size_t>(info.channels)),
      integer_samples_(integer_subtype(info.format)) {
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
    sf_command(file_.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

void OutputFile::open_replacement(const SF_INFO& info) {
    const fs::path& final_file = target_.file;
    const fs::path folder = final_file.has_parent_path() ? final_file.parent_path() : fs::path(".");
    std::string leaf(".");
    leaf += final_file.filename().string();
    leaf += ".murmex-XXXXXX";
    const std::string name = (folder / leaf).string();
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = mkostemp(buffer.data(), O_CLOEXEC);  // O_CREAT | O_EXCL, mode 0600
    if (fd < 0) {
        throw Failure("cannot write in folder " + folder.string() + ": " + system_error_text(errno));
    }
    fd_.reset(fd);
    temporary_ = buffer.data();
    watch_temporary(temporary_);
    if (fchmod(fd_.get(), output_mode(final_file)) != 0) {
        const int error = errno;
        discard();
        throw Failure("cannot set the permissions of " + temporary_.string() + ": " + system_error_text(error));
    }
    SF_INFO opened = info;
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
        fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    } else if (target_.kind == Socket) {
        fd = connect_socket(target_);
    } else {
        fd = open(target_.file.c_str(), O_WRONLY | O_CLOEXEC);
    }
    if (fd < 0) throw Failure("cannot write " + target_.name + ": " + system_error_text(errno));
    fd_.reset(fd);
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
    file_.reset();
    if (!temporary_.empty()) unlink(temporary_.c_str());
    unwatch_temporary();
    temporary_.clear();
}

void OutputFile::write(const float* interleaved, sf_count_t frames) {
    if (integer_samples_) {
        const auto count = static_cast<std::size_t>(frames) * channels_;
        for (std::size_t i = 0; i < count; ++i) {
            if (interleaved[i] > 1.0f || interleaved[i] < -1.0f) ++clipped_;
        }
    }
    if (sf_writef_float(file_.get(), interleaved, frames) != frames) {
        throw Failure("cannot write " + target_.name + ": " + sf_strerror(file_.get()));
    }
}

void OutputFile::commit() {
    const int closed = sf_close(file_.release());
    if (closed != 0) throw Failure("cannot write " + target_.name + ": " + sf_error_number(closed));
    if (!target_.replaced()) {
        if (close(fd_.release()) != 0) throw Failure("cannot write " + target_.name + ": " + system_error_text(errno));
        committed_ = true;
        return;
    }
    if (fsync(fd_.get()) != 0 || close(fd_.release()) != 0) {
        throw Failure("cannot write " + target_.name + ": " + system_error_text(errno));
    }
    if (rename(temporary_.c_str(), target_.file.c_str()) != 0) {
        throw Failure("cannot put the output in place as " + target_.name + ": " + system_error_text(errno));
    }
    committed_ = true;
    unwatch_temporary();
}

void handle_stop_signals() {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal_number, remove_pending_and_stop);
}

void set_progress_line_open(bool open) { progress_open = open ? 1 : 0; }

}  // namespace murmex_denoise
