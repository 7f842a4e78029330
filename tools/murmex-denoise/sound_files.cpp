#include "sound_files.h"

#include "failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace murmex_denoise {

namespace fs = std::filesystem;

namespace {

// The temporary file a signal handler removes; one output at a time.
char pending_path[4096];
volatile std::sig_atomic_t pending = 0;

extern "C" void remove_pending_and_stop(int signal_number) {
    if (pending) unlink(pending_path);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void watch_temporary(const fs::path& path) {
    const std::string& text = path.native();
    if (text.size() >= sizeof pending_path) return;
    std::memcpy(pending_path, text.c_str(), text.size() + 1);
    pending = 1;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal_number, remove_pending_and_stop);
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

}  // namespace

InputFile open_input(const fs::path& path) {
    std::error_code error;
    if (fs::is_directory(path, error)) throw Failure("cannot read " + path.string() + ": it is a folder");
    SF_INFO info{};
    SoundFile file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) throw Failure("cannot read " + path.string() + ": " + sf_strerror(nullptr));
    if (info.channels < 1 || info.samplerate < 1) {
        throw Failure("cannot read " + path.string() + ": no channels or no sample rate");
    }
    return {std::move(file), info};
}

std::string format_name(int format) {
    SF_FORMAT_INFO major{};
    major.format = format & SF_FORMAT_TYPEMASK;
    SF_FORMAT_INFO subtype{};
    subtype.format = format & SF_FORMAT_SUBMASK;
    const bool has_major = sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0;
    const bool has_subtype = sf_command(nullptr, SFC_GET_FORMAT_INFO, &subtype, sizeof subtype) == 0;
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "format 0x%08x", static_cast<unsigned>(format));
    if (!has_major || !has_subtype) return fallback;
    return std::string(major.name) + ", " + subtype.name;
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

void check_output_path(const fs::path& target) {
    std::error_code error;
    if (fs::is_directory(target, error)) throw Failure("cannot write " + target.string() + ": it is a folder");
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, error)) {
        throw Failure("cannot write " + target.string() + ": folder " + folder.string() + " does not exist");
    }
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

OutputFile::OutputFile(const fs::path& target, const SF_INFO& format) : target_(target) {
    check_output_path(target);
    SF_INFO info = format;
    info.frames = 0;
    if (!sf_format_check(&info)) {
        throw Failure("cannot write " + target.string() + ": libsndfile cannot write " + format_name(format.format) +
                      " files");
    }
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string leaf(".");
    leaf += target.filename().string();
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
    if (fchmod(fd_.get(), output_mode(target)) != 0) {
        const int error = errno;
        discard();
        throw Failure("cannot set the permissions of " + temporary_.string() + ": " + system_error_text(error));
    }
    file_.reset(sf_open_fd(fd_.get(), SFM_WRITE, &info, SF_FALSE));
    if (!file_) {
        const std::string reason = sf_strerror(nullptr);
        discard();
        throw Failure("cannot write " + target.string() + " as " + format_name(format.format) + ": " + reason);
    }
    sf_command(file_.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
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
    if (sf_writef_float(file_.get(), interleaved, frames) != frames) {
        throw Failure("cannot write " + target_.string() + ": " + sf_strerror(file_.get()));
    }
}

void OutputFile::copy_strings(SNDFILE* input) {
    for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind) {
        if (const char* text = sf_get_string(input, kind)) sf_set_string(file_.get(), kind, text);
    }
}

void OutputFile::commit() {
    const int closed = sf_close(file_.release());
    if (closed != 0) throw Failure("cannot write " + target_.string() + ": " + sf_error_number(closed));
    if (fsync(fd_.get()) != 0 || close(fd_.release()) != 0) {
        throw Failure("cannot write " + target_.string() + ": " + system_error_text(errno));
    }
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        throw Failure("cannot put the output in place as " + target_.string() + ": " + system_error_text(errno));
    }
    committed_ = true;
    unwatch_temporary();
}

}  // namespace murmex_denoise
