// The one kind of error murmex-denoise reports: a message for the user, shown
// by main() as a single line "murmex-denoise: <message>" before it exits with
// a non-zero status.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace murmex_denoise {

class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

// The system's words for an errno value ("No space left on device").
inline std::string system_error_text(int error) { return std::generic_category().message(error); }

}  // namespace murmex_denoise
