// The signals that stop a process, which the tool catches to leave nothing
// behind, and a scope that holds them off.
#pragma once

#include <csignal>

namespace murmex_denoise {

inline constexpr int kStoppingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,   SIGALRM,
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

// Whether the signal was ignored when the process started (nohup, a
// shell's trap ''): such a signal stays ignored.
inline bool ignored_from_start(int signal_number) {
    struct sigaction current {};
    return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace murmex_denoise
