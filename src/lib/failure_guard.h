// The one way a failure crosses into the host: contained and reported.
//
// A failure's own message goes to standard error, one line naming the
// operation to standard output, and the caller returns its neutral result.
// Memory exhaustion is not contained: it ends the process with a message.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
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

inline void report_suppressed(const char* operation, const char* message) noexcept {
    const SigpipeBlocked blocked;
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::fprintf(stdout, "murmex: %s: failure suppressed\n", operation);
    std::fflush(stdout);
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
