/*
 * Hides the processor's floating-point control register behind three functions, chosen at compile
 * time, on which the scope guard at the end relies to save, change and restore the calling
 * thread's state.
 */
#include "denormal_guard.h"

#if defined(__x86_64__) || defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace murmex {

#if defined(__x86_64__) || defined(__SSE2__)
namespace {
constexpr std::uint64_t kFlushToZero = 0x8000;       // MXCSR.FTZ
constexpr std::uint64_t kDenormalsAreZero = 0x0040;  // MXCSR.DAZ
}  // namespace

std::uint64_t floating_point_control() { return _mm_getcsr(); }
// MXCSR is 32 bits wide, so narrowing a word that came from floating_point_control() loses
// nothing.
void set_floating_point_control(std::uint64_t word) { _mm_setcsr(static_cast<unsigned>(word)); }
std::uint64_t flush_to_zero_bits() { return kFlushToZero | kDenormalsAreZero; }
#elif defined(__aarch64__)
namespace {
constexpr std::uint64_t kFlushToZero = std::uint64_t{1} << 24;  // FPCR.FZ, inputs and results
}  // namespace

std::uint64_t floating_point_control() { return __builtin_aarch64_get_fpcr64(); }
void set_floating_point_control(std::uint64_t word) { __builtin_aarch64_set_fpcr64(word); }
std::uint64_t flush_to_zero_bits() { return kFlushToZero; }
#else
// With no bits to add and a setter that ignores its argument, the guard has no effect here.
std::uint64_t floating_point_control() { return 0; }
void set_floating_point_control(std::uint64_t) {}
std::uint64_t flush_to_zero_bits() { return 0; }
#endif

DenormalsFlushed::DenormalsFlushed() : saved_(floating_point_control()) {
    // OR keeps the host's rounding mode and exception masks: on x86, 0x1F80 becomes 0x9FC0.
    set_floating_point_control(saved_ | flush_to_zero_bits());
}

// Restores the whole word, so a nested guard leaves flushing on for the outer one.
DenormalsFlushed::~DenormalsFlushed() { set_floating_point_control(saved_); }

}  // namespace murmex
