#include "temporary_file.h"

#include "failure.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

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
    ~StoppingSignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    StoppingSignalsBlocked(const StoppingSignalsBlocked&) = delete;
    StoppingSignalsBlocked& operator=(const StoppingSignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

void watch_temporary(const fs::path& path) {
    const std::string& text = path.native();
    if (text.size() >= sizeof pending_path) return;
    std::memcpy(pending_path, text.c_str(), text.size() + 1);
    pending = 1;
}

void unwatch_temporary() { pending = 0; }

fs::path folder_of(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// A name for a temporary file in `folder`, short enough beside any name the
// file system allows: ".murmex-" and six random letters.
fs::path temporary_name(const fs::path& folder) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        for (unsigned char& byte : random) byte = static_cast<unsigned char>(std::rand());
    }
    std::string leaf = ".murmex-";
    for (const unsigned char byte : random) leaf += kLetters[byte % (sizeof kLetters - 1)];
    return folder / leaf;
}

// Permissions a newly created file would get: 0666 less the umask; an
// existing target keeps its own.
mode_t output_mode(const fs::path& target) {
    struct stat existing {};
    if (stat(target.c_str(), &existing) == 0) return existing.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

TemporaryFile::TemporaryFile(const fs::path& final_file) : final_file_(final_file), folder_(folder_of(final_file)) {
    // O_TMPFILE: the file has no name until put_in_place() links it. Where
    // the system or the file system lacks it, a named file that the signal
    // handlers know.
    int fd = open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    unnamed_ = fd >= 0;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        const fs::path name = temporary_name(folder_);
        fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            temporary_ = name;
            watch_temporary(temporary_);
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) throw Failure("cannot write in folder " + folder_.string() + ": " + system_error_text(errno));
    fd_.reset(fd);
    if (fchmod(fd_.get(), output_mode(final_file_)) != 0) {
        const int error = errno;
        discard();
        throw Failure("cannot set the permissions of the output in " + folder_.string() + ": " +
                      system_error_text(error));
    }
}

TemporaryFile::~TemporaryFile() {
    if (!placed_) discard();
}

void TemporaryFile::discard() noexcept {
    if (!temporary_.empty()) unlink(temporary_.c_str());
    unwatch_temporary();
    temporary_.clear();
}

void TemporaryFile::put_in_place(const std::string& name) {
    if (unnamed_) {
        link_in_place(name);
    } else if (rename(temporary_.c_str(), final_file_.c_str()) != 0) {
        throw Failure("cannot put the output in place as " + name + ": " + system_error_text(errno));
    }
    unwatch_temporary();
    temporary_.clear();
    placed_ = true;
    sync_folder(name);
    if (close(fd_.release()) != 0) throw Failure("cannot write " + name + ": " + system_error_text(errno));
}

// A new name is linked straight in; an existing one can only be replaced by
// rename(), so the file is linked under a temporary name first and renamed
// over it at once, with the stopping signals held off in between: only
// SIGKILL in the few microseconds between the two calls can leave that name
// behind.
void TemporaryFile::link_in_place(const std::string& name) {
    auto fail = [&](int error) {
        return Failure("cannot put the output in place as " + name + ": " + system_error_text(error));
    };
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    auto link_as = [&](const fs::path& link) {
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, link.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        // Without /proc, linking by descriptor needs CAP_DAC_READ_SEARCH on
        // older kernels.
        return errno == ENOENT && linkat(fd_.get(), "", AT_FDCWD, link.c_str(), AT_EMPTY_PATH) == 0;
    };
    struct stat existing {};
    if (lstat(final_file_.c_str(), &existing) != 0 && errno == ENOENT) {
        if (link_as(final_file_)) return;
        if (errno != EEXIST) throw fail(errno);
    }
    const StoppingSignalsBlocked blocked;
    fs::path interim;
    for (int attempt = 0; interim.empty() && attempt < 100; ++attempt) {
        const fs::path candidate = temporary_name(folder_);
        if (link_as(candidate)) {
            interim = candidate;
        } else if (errno != EEXIST) {
            throw fail(errno);
        }
    }
    if (interim.empty()) throw fail(EEXIST);
    if (rename(interim.c_str(), final_file_.c_str()) != 0) {
        const int error = errno;
        unlink(interim.c_str());
        throw fail(error);
    }
}

// A rename or link is an entry in the folder, which reaches the disk with
// the folder's own sync, not the file's. A folder this user may write in but
// not read cannot be opened to sync it: then the whole file system is.
void TemporaryFile::sync_folder(const std::string& name) const {
    const FileDescriptor folder(open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int synced = -1;
    if (folder.get() >= 0) {
        synced = fsync(folder.get());
    } else if (errno == EACCES) {
        synced = syncfs(fd_.get());
    }
    // EINVAL: a file system that keeps no folder to sync.
    if (synced != 0 && errno != EINVAL) {
        throw Failure(name + " is in place, but its folder " + folder_.string() +
                      " could not be synced to disk: " + system_error_text(errno));
    }
}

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
