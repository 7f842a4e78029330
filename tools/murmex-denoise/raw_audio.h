// Raw audio: samples without a header, whose layout the user gives as sox
// users give it, on the command line: --raw-rate, --raw-channels,
// --raw-encoding, --raw-bits and --raw-endian.
//
// INPUT is raw when the options give its rate or channels (which only raw
// INPUT needs, since OUTPUT keeps INPUT's) or when it is named .raw or
// .pcm; then the rate, channels, encoding and bits must all be given.
// OUTPUT is raw by its format (--format raw, out.raw, or standard output
// after raw INPUT) and takes the encoding, bits and byte order given, else
// INPUT's sample format; the byte order is little-endian unless --raw-endian
// big says otherwise, whatever the machine.
#pragma once

#include <sndfile.h>

#include <optional>
#include <string>
#include <string_view>

namespace murmex_denoise {

enum class RawEncoding { Signed, Unsigned, Float, MuLaw, ALaw };

// The options as given; each is checked on its own when read, and together
// once it is known which side is raw.
struct RawOptions {
    std::optional<int> rate;      // Hz
    std::optional<int> channels;  // interleaved
    std::optional<RawEncoding> encoding;
    std::optional<int> bits;    // per sample
    std::optional<int> endian;  // SF_ENDIAN_LITTLE or SF_ENDIAN_BIG

    bool any() const { return rate || channels || encoding || bits || endian; }
};

// Whether `name` (without "--") is one of the raw options.
bool is_raw_option(std::string_view name);

// Sets option `name` from `value`. Throws Failure on a malformed value.
void set_raw_option(RawOptions& options, std::string_view name, std::string_view value);

// How to open INPUT when it is raw (rate, channels and its libsndfile
// format), or none when it is not. Throws Failure when the options are
// incomplete or contradictory.
std::optional<SF_INFO> raw_input_layout(const RawOptions& options, const std::string& input_name);

// OUTPUT's `format` with the options applied when it is raw. Throws Failure
// when they are contradictory, or when neither side is raw and so they
// would describe nothing.
int with_raw_layout(int format, const RawOptions& options, bool input_raw);

}  // namespace murmex_denoise
