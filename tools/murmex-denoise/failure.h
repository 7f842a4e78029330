// The errors murmex-denoise reports: a message for the user, shown by main()
// as a single line "murmex-denoise: <message>" before it exits with status 1,
// or 2 for a command line that is wrong in itself (UsageError).
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace murmex_denoise {

class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

// An unknown option, a malformed value, options that cannot go together, the
// wrong number of files: found before any file is read or written.
class UsageError : public Failure {
public:
    using Failure::Failure;
};

// The system's words for an errno value ("No space left on device").
inline std::string system_error_text(int error) { return std::generic_category().message(error); }

}  // namespace murmex_denoise
