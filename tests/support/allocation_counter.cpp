/*
 * Stands in for the C allocator's entry points, adding to one process-wide counter before handing
 * each request to glibc. A CountingScope zeroes that counter and opens the gate, and its
 * destructor closes it. Both are global, so allocations from other threads count too, and a nested
 * scope would restart the outer one's total.
 */
#include "allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

std::atomic<bool> counting{false};
std::atomic<std::size_t> count{0};

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
namespace {

// Runs inside the allocator, so anything here that allocated would call back into itself without
// end.
void note() {
    if (counting.load(std::memory_order_relaxed)) count.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// Interpose the C allocator; glibc's own entry points do the work.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t size) {
    note();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    note();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
    note();
    return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    note();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
}
#endif

namespace murmex::test {

bool allocation_counting_available() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return true;
#endif
}

CountingScope::CountingScope() {
    // Zeroed before the gate opens, so that an allocation another thread makes just after opening
    // is not wiped out.
    count = 0;
    counting = true;
}

CountingScope::~CountingScope() { counting = false; }

std::size_t CountingScope::allocations() const { return count.load(); }

}  // namespace murmex::test
