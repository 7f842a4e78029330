/*
 * Runs a job over a list of files, each in a forked child process, with a bounded number of
 * children at once and a budget of threads split between them. run_batch builds a Batch, whose
 * loop starts children while slots are free and then waits for one to end. A child sends its
 * failure text through a pipe, and the parent falls back on the wait status when the pipe is
 * empty. The pids are also kept in a table behind two globals, which the signal handler reads, so
 * the table changes only while the stopping signals are blocked.
 */
#include "batch_jobs.h"

#include "failure.h"
#include "file_descriptor.h"
#include "stopping_signals.h"
#include "temporary_file.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

namespace murmex_denoise {

namespace {

// The running children a stopping signal is passed on to, one slot per job
// (0 when free). Written only while the stopping signals are held off.
pid_t* signalled_children = nullptr;
std::size_t signalled_slots = 0;

// Signals the children in a first pass and waits in a second, so that they wind down side by side
// and are gone before this process ends.
extern "C" void stop_children_and_stop(int signal_number) {
    for (std::size_t slot = 0; slot < signalled_slots; ++slot) {
        if (signalled_children[slot] > 0) kill(signalled_children[slot], signal_number);
    }
    for (std::size_t slot = 0; slot < signalled_slots; ++slot) {
        if (signalled_children[slot] > 0) waitpid(signalled_children[slot], nullptr, 0);
    }
    if (signal_number == SIGINT) {
        static const char kInterrupted[] = "murmex-denoise: interrupted\n";
        (void)!write(STDERR_FILENO, kInterrupted, sizeof kInterrupted - 1);
    }
    // Raising the signal again under its default action lets the caller see that the process died
    // of it, not of an ordinary exit.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// The table the handlers read, for the life of a batch.
class SignalledChildren {
public:
    explicit SignalledChildren(std::size_t slots) : pids_(slots, 0) {
        signalled_children = pids_.data();
        signalled_slots = pids_.size();
        for (const int signal_number : kStoppingSignals) {
            if (!ignored_from_start(signal_number)) std::signal(signal_number, stop_children_and_stop);
        }
    }
    // The handler stays installed after this. With the slot count at zero it skips both loops and
    // no longer touches pids_, which is about to be freed.
    ~SignalledChildren() {
        const StoppingSignalsBlocked blocked;
        signalled_slots = 0;
        signalled_children = nullptr;
    }
    SignalledChildren(const SignalledChildren&) = delete;
    SignalledChildren& operator=(const SignalledChildren&) = delete;

    // Call with the stopping signals held off.
    void set(std::size_t slot, pid_t pid) { pids_[slot] = pid; }
    // Gives the slot count when none is free. Batch calls it only with fewer running children than
    // slots, so the result is a valid index there.
    std::size_t free_slot() const { return static_cast<std::size_t>(std::ranges::find(pids_, 0) - pids_.begin()); }

private:
    // Must not be resized after construction, since signalled_children points at its storage.
    std::vector<pid_t> pids_;
};

struct RunningJob {
    pid_t pid;
    std::size_t file;        // index into the batch
    std::size_t slot;        // in SignalledChildren
    std::size_t threads;     // its share of the budget
    FileDescriptor failure;  // read end of the pipe its failure's message comes through
};

// What the child says; at most one pipe's worth, so that it never waits
// for the parent to read.
constexpr std::size_t kMessageLimit = 4000;

[[noreturn]] void run_child(const FileJob& job, const BatchFile& file, std::size_t threads, int failure_fd) {
    // The files' reports reach standard output each in one piece.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    std::optional<std::string> failure;
    try {
        failure = job(file, threads);
    } catch (...) {
        failure = "failed";
    }
    if (failure) {
        std::fprintf(stderr, "murmex-denoise: %s: %s\n", file.input.c_str(), failure->c_str());
        const std::string message = failure->substr(0, kMessageLimit);
        (void)!write(failure_fd, message.data(), message.size());
    }
    // _exit skips the destructors and exit handlers inherited from the parent, and the stdio flush
    // with them, so the buffered output is flushed by hand.
    std::fflush(nullptr);
    _exit(failure ? 1 : 0);
}

// Reads up to end of file, which comes only when no process holds the write end open. An
// interrupted read is retried; another error returns what has arrived so far.
std::string read_message(int fd) {
    std::string message;
    char buffer[1024];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            message.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            return message;
        }
    }
}

// Why a child that did not report a failure still failed, if it did.
std::optional<std::string> abnormal_end(int wait_status) {
    if (WIFSIGNALED(wait_status)) {
        const int signal_number = WTERMSIG(wait_status);
        return "stopped by signal " + std::to_string(signal_number) + " (" + strsignal(signal_number) + ")";
    }
    if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) != 0) {
        return "ended with status " + std::to_string(WEXITSTATUS(wait_status));
    }
    return std::nullopt;
}

// Keeps references to the files and the job, so both must outlive it. slots_ must stay declared
// before children_, which is built from it. With 8 jobs and 3 files there are 3 slots, but the
// thread budget stays 8.
class Batch {
public:
    Batch(const std::vector<BatchFile>& files, std::size_t jobs, const FileJob& job)
        : files_(files), jobs_(jobs), slots_(std::min(jobs, files.size())), job_(job), children_(slots_),
          failures_(files.size()) {}

    void run() {
        while (next_ < files_.size() || !running_.empty()) {
            while (running_.size() < slots_ && next_ < files_.size()) start(next_++);
            // A failed start adds nothing to running_, so there may be no child to wait for here.
            if (!running_.empty()) collect();
        }
    }

    const std::vector<std::optional<std::string>>& failures() const { return failures_; }

private:
    void start(std::size_t file) {
        std::size_t held = 0;
        for (const RunningJob& running : running_) held += running.threads;
        // The count of waiting files includes the one being started.
        const std::size_t threads = thread_share(jobs_, held, running_.size(), files_.size() - file);
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            failures_[file] = "cannot start its process: " + system_error_text(errno);
            return;
        }
        FileDescriptor read_end(ends[0]);
        FileDescriptor write_end(ends[1]);
        // Text still buffered at the fork would be copied into the child and printed twice.
        std::fflush(nullptr);
        const std::size_t slot = children_.free_slot();
        pid_t pid = -1;
        {
            // Held until the pid is in the table; a signal between the fork and set() would
            // otherwise miss the new child.
            const StoppingSignalsBlocked blocked;
            pid = fork();
            if (pid == 0) {
                // The child inherits the parent's handler and a table of its siblings' pids, so
                // this comes before the signals are let through again.
                handle_stop_signals(false);
            } else if (pid > 0) {
                children_.set(slot, pid);
            }
        }
        if (pid == 0) {
            read_end.reset(-1);
            run_child(job_, files_[file], threads, write_end.get());
        }
        if (pid < 0) {
            failures_[file] = "cannot start its process: " + system_error_text(errno);
            return;
        }
        running_.push_back({pid, file, slot, threads, std::move(read_end)});
    }

    // Waits for one child to end and notes how it did.
    void collect() {
        int wait_status = 0;
        pid_t pid = -1;
        do {
            pid = waitpid(-1, &wait_status, 0);
        } while (pid < 0 && errno == EINTR);
        const auto found = std::ranges::find(running_, pid, &RunningJob::pid);
        if (found == running_.end()) return;
        {
            const StoppingSignalsBlocked blocked;
            children_.set(found->slot, 0);
        }
        // The child has already ended, which works because its message fits in the pipe unread. A
        // reported message takes precedence over the wait status.
        std::string message = read_message(found->failure.get());
        if (message.empty()) {
            if (const auto why = abnormal_end(wait_status)) message = *why;
        }
        if (!message.empty()) failures_[found->file] = message;
        running_.erase(found);
    }

    const std::vector<BatchFile>& files_;
    std::size_t jobs_;   // the budget of threads
    std::size_t slots_;  // processes at once
    const FileJob& job_;
    SignalledChildren children_;
    std::vector<RunningJob> running_;
    std::vector<std::optional<std::string>> failures_;  // per file
    std::size_t next_ = 0;                              // the first file not started
};

// Expects one entry in failures per file, in the same order. quiet drops only the success line;
// failures are still listed.
void print_summary(const std::vector<BatchFile>& files, const std::vector<std::optional<std::string>>& failures,
                   bool quiet) {
    const auto failed =
        static_cast<std::size_t>(std::ranges::count_if(failures, [](const auto& f) { return f.has_value(); }));
    const std::size_t written = files.size() - failed;
    const auto files_text = [](std::size_t count) { return std::to_string(count) + (count == 1 ? " file" : " files"); };
    if (failed == 0) {
        if (!quiet) std::fprintf(stderr, "murmex-denoise: %s written\n", files_text(written).c_str());
        return;
    }
    std::fprintf(stderr, "murmex-denoise: %zu of %s written; %zu failed:\n", written, files_text(files.size()).c_str(),
                 failed);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (failures[i]) std::fprintf(stderr, "  %s: %s\n", files[i].input.c_str(), failures[i]->c_str());
    }
}

}  // namespace

// Divides the free threads, rounded up, by the number of processes that can still start, this one
// included. With 8 jobs and 3 files the calls give ceil(8/3) = 3, then ceil(5/2) = 3, then 2,
// which uses all 8. The result is at least 1 even when nothing is free, and the inner min keeps
// the unsigned subtraction from wrapping.
std::size_t thread_share(std::size_t jobs, std::size_t held, std::size_t running, std::size_t waiting) {
    const std::size_t free = jobs > held ? jobs - held : 0;
    const std::size_t startable = std::max<std::size_t>(1, std::min(jobs - std::min(jobs, running), waiting));
    return std::max<std::size_t>(1, (free + startable - 1) / startable);
}

// Counts the cores this process may run on, which can be fewer than the machine has.
// hardware_concurrency may return 0, hence the lower bound of 1.
std::size_t available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        if (const int count = CPU_COUNT(&set); count > 0) return static_cast<std::size_t>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

int run_batch(const std::vector<BatchFile>& files, std::size_t jobs, bool quiet, const FileJob& job) {
    // Zero jobs would mean zero slots, and run() would then loop without ever starting a file.
    Batch batch(files, std::max<std::size_t>(1, jobs), job);
    batch.run();
    print_summary(files, batch.failures(), quiet);
    return std::ranges::any_of(batch.failures(), [](const auto& f) { return f.has_value(); }) ? 1 : 0;
}

}  // namespace murmex_denoise
