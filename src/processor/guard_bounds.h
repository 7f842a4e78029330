// The bounds of the guarded exp, log10 and pow (vector_math.h): how far
// SLEEF's double results may lie from the C library's, so that a result
// whose every neighbour within that distance rounds to one float gives the
// C library's float. Shared by the lane forms (guarded_forms.h) and
// AVX-512's own form in vector_math.cpp.
#pragma once

#include <cstddef>

namespace murmex::guard {

// SLEEF's exp and the C library's are each within 1 ulp (at most 2^-52 of
// the result): 2^-50 leaves a margin of two.
inline constexpr double kExpBound = 0x1p-50;
// log10 x is taken as log2 x times log10 2: SLEEF's faster log2 is within
// 3.5 ulp, the rounded constant and the product add 1.5, and the C
// library's log10 is within 2 (its stated bound on x86-64): 7 ulp at most
// (2^-49.2 of the result), and 2^-47 leaves a margin of four.
inline constexpr double kLog10Bound = 0x1p-47;
inline constexpr double kLog2OfE = 1.44269504088896340735992468100189214;
inline constexpr double kLog10Of2 = 0.301029995663981195213738894724493027;
// e^t as 2^(t log2 e): t log2 e carries up to 2^-52 |t log2 e| of rounding,
// which 2^v turns into 2^-52 |t| relative; with exp2's 3.5 ulp and the C
// library's 1, (|t| + 4.5) 2^-52 in all, and the bound (|t| + 8) 2^-50
// allows four times that. An argument t that is itself rounded (pow's
// y ln b) adds 2^-52 |t| once more, still within it.
inline constexpr double kExpOffset = 8.0;

// Values per block. SLEEF's results for a block wait in a buffer in the
// first-level cache (4 KiB): the loop around the out-of-line SLEEF call
// keeps nothing live across it, and the guard loop after it calls nothing.
// AVX-512's form waits at each block's start for the last one's bound (a
// reduction, then the reach), so blocks are long: at 64 values that wait
// cost about a tenth of the kernel. A longer block shares its largest |t|
// among more lanes; the bound grows only where the block holds a far larger
// |t| than a lane's own (a bin thousands of times louder), and then a few
// lanes fewer are settled and go to the C library.
inline constexpr std::size_t kBlock = 512;

}  // namespace murmex::guard
