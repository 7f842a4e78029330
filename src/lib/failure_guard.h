// The one way a failure crosses into the host: contained and reported.
//
// A failure's own message goes to standard error, one line naming the
// operation to standard output, and the caller returns its neutral result.
// Memory exhaustion is not contained: it ends the process with a message.
//
// The lines are written without waiting, since the caller may be a host's
// real-time thread and the streams a pipe nobody drains: a line that cannot
// go at once is dropped. They bypass the host's stdio buffers (no lock, no
// flush of what the host has buffered) and never change the flags of the
// host's file descriptions.
#pragma once

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <initializer_list>
#include <new>

namespace murmex {

// While alive, a write to a pipe whose reader has gone fails with EPIPE on
// this thread instead of ending the host through SIGPIPE's default action.
// A SIGPIPE that the writes raise is discarded; one that was pending before
// belongs to the host and stays.
class SigpipeBlocked {
public:
    SigpipeBlocked() noexcept {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~SigpipeBlocked() {
        sigset_t pending;
        sigpending(&pending);
        if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{};
            sigtimedwait(&pipe_, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

private:
    sigset_t pipe_;
    sigset_t previous_;
    bool was_pending_;
};

// Writes one line of at most PIPE_BUF bytes to `fd` if it can go without
// waiting, else drops it. A socket takes it with MSG_DONTWAIT. A pipe or FIFO
// takes it with RWF_NOWAIT where the kernel offers that for pipes; elsewhere,
// and for terminals and devices, only after poll() says it is writable: a
// pipe with room for one page takes PIPE_BUF bytes without waiting. A
// regular file never waits for a reader and is written plainly.
inline void write_line_without_waiting(int fd, const char* line, std::size_t length) noexcept {
    struct stat target {};
    if (fstat(fd, &target) != 0) return;
    if (S_ISSOCK(target.st_mode)) {
        (void)!send(fd, line, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        return;
    }
    if (!S_ISREG(target.st_mode)) {
        pollfd ready{fd, POLLOUT, 0};
        if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return;
    }
    if (S_ISFIFO(target.st_mode)) {
        iovec part{const_cast<char*>(line), length};
        if (pwritev2(fd, &part, 1, -1, RWF_NOWAIT) >= 0 || (errno != EOPNOTSUPP && errno != EINVAL)) return;
    }
    (void)!write(fd, line, length);
}

// The pieces then a newline, cut to PIPE_BUF bytes.
inline void write_report(int fd, std::initializer_list<const char*> pieces) noexcept {
    char line[PIPE_BUF];
    std::size_t length = 0;
    for (const char* piece : pieces) {
        const std::size_t part = std::min(std::strlen(piece), sizeof line - 1 - length);
        std::memcpy(line + length, piece, part);
        length += part;
    }
    line[length++] = '\n';
    write_line_without_waiting(fd, line, length);
}

inline void report_suppressed(const char* operation, const char* message) noexcept {
    const SigpipeBlocked blocked;
    write_report(STDERR_FILENO, {message});
    write_report(STDOUT_FILENO, {"murmex: ", operation, ": failure suppressed"});
}

// Runs call(); returns whether it completed without a failure.
template <class Call>
bool guarded(const char* operation, Call&& call) noexcept {
    try {
        call();
        return true;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "murmex: %s: out of memory\n", operation);
        std::abort();
    } catch (const std::exception& failure) {
        report_suppressed(operation, failure.what());
    } catch (...) {
        report_suppressed(operation, "murmex: unknown failure");
    }
    return false;
}

}  // namespace murmex
