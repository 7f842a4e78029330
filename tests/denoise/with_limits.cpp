// with_limits BYTES PROGRAM [ARGS...]: runs PROGRAM with the files it writes
// limited to BYTES and SIGXFSZ ignored, so that a write beyond the limit fails
// with EFBIG as one on a full disk fails with ENOSPC, and with no core file.
// PROGRAM's standard output and error come through pipes and are copied here,
// beyond the limit's reach; the exit status or signal is passed on. With
// BYTES "-" PROGRAM simply replaces this process, without core files.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void copy_all(int from, int to) {
    char buffer[4096];
    for (ssize_t got; (got = read(from, buffer, sizeof buffer)) > 0;) {
        for (ssize_t put = 0; put < got;) {
            const ssize_t part = write(to, buffer + put, static_cast<std::size_t>(got - put));
            if (part <= 0) return;
            put += part;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: with_limits BYTES PROGRAM [ARGS...]\n");
        return 2;
    }
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (std::string(argv[1]) == "-") {
        execv(argv[2], argv + 2);
        std::perror(argv[2]);
        return 127;
    }
    const auto bytes = static_cast<rlim_t>(std::strtoull(argv[1], nullptr, 10));
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return 2;
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        const rlimit size{bytes, bytes};
        if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(2);
        std::signal(SIGXFSZ, SIG_IGN);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (const int fd : {out[0], out[1], err[0], err[1]}) close(fd);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    std::thread errors(copy_all, err[0], STDERR_FILENO);
    copy_all(out[0], STDOUT_FILENO);
    errors.join();
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 2;
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        std::raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
