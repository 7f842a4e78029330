// The one way a failure crosses into the host: contained and reported.
//
// A failure's own message goes to standard error, one line naming the
// operation to standard output, and the caller returns its neutral result.
// Memory exhaustion is not contained: it ends the process with a message.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace murmex {

inline void report_suppressed(const char* operation, const char* message) noexcept {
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
