// Which libsndfile format OUTPUT is written in.
//
// The container comes from --format EXT when given, else from OUTPUT's
// extension when it names one the tool writes (writable_formats.h); the input's whole format is kept when
// the extension is the input's own, unknown or absent, and for standard
// output. A new container gets the subtype nearest to the input's: the same
// bit depth where the container has it, else the closest deeper one, else
// the container's own codec.
#pragma once

#include <sndfile.h>

#include <optional>
#include <string>

namespace murmex_denoise {

// `input` the input's SF_INFO, `input_name` and `output_name` as given ("-"
// for the standard streams). Throws Failure when --format names no format or
// the container cannot hold this rate and channel count in any subtype.
int output_format(const SF_INFO& input, const std::string& input_name, const std::string& output_name,
                  const std::optional<std::string>& format_option);

}  // namespace murmex_denoise
