// exp and pow as the plugin defines them (the float argument widened to
// double, the function in double, the result rounded to float), over arrays.
//
// With SLEEF (x86-64) two lanes at a time through its runtime-dispatched
// entry points, which pick the widest 128-bit code path the processor has.
// SLEEF and the C library are each within one ulp of the exact double result,
// so they can only round to different floats when the double lies within a
// few ulps of a midpoint between two floats: every lane whose result is that
// close to a midpoint (or is not finite) is recomputed with the C library.
// The float results therefore equal the scalar ones; a test checks it over
// every argument the gain law can meet.
#pragma once

#include <cstddef>
#include <span>

namespace murmex {

// values[i] = float(exp(double(values[i]))).
void exp_in_double(std::span<float> values);

// out[i] = float(pow(double(bases[i]), double(exponent))); same lengths.
void pow_in_double(std::span<const float> bases, float exponent, std::span<float> out);

// True when the calls above use SLEEF's vector code.
bool vector_math_available();

}  // namespace murmex
