// Counts heap allocations made by this process (malloc and everything built
// on it: operator new, FFTW's allocator) while a CountingScope is alive.
#pragma once

#include <cstddef>

namespace murmex::test {

// False in builds whose sanitizer owns malloc; tests then skip.
bool allocation_counting_available();

class CountingScope {
public:
    CountingScope();
    ~CountingScope();
    CountingScope(const CountingScope&) = delete;
    CountingScope& operator=(const CountingScope&) = delete;
    std::size_t allocations() const;
};

}  // namespace murmex::test
