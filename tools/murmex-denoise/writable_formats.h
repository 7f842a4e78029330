// The formats OUTPUT can be written in, by the extension that names each:
// those that libsndfile writes through a file descriptor and reads back as
// written, and that the programs people play them with know by that
// extension.
#pragma once

#include <optional>
#include <string>

namespace murmex_denoise {

struct WritableFormat {
    const char* extension;  // in lower case, without the dot
    int container;          // SF_FORMAT_WAV, SF_FORMAT_OGG ...
    int codec;              // the subtype the extension itself asks for (Opus in .opus), or 0
};

// The format `extension` names ("wav", "flac", "ogg", "mp3" ...), or none.
// Case does not matter.
std::optional<WritableFormat> writable_format(const std::string& extension);

// Whether the libsndfile at hand has the format: one built without MPEG or
// Opus support lacks those.
bool available(const WritableFormat& format);

// The extensions of the formats available, sorted, for messages: "aif,
// aifc, aiff, au, ...".
std::string writable_extensions();

}  // namespace murmex_denoise
