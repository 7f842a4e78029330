// Sound formats that libsndfile neither reads nor writes (AAC in M4A, WMA,
// Matroska ...) or only reads (MPEG Layer II), known by their extensions,
// and what to tell a user who names one.
#pragma once

#include <optional>
#include <string>

namespace murmex_denoise {

// The format a name's extension stands for ("M4A (AAC or ALAC)"), when it is
// one of those.
std::optional<std::string> foreign_format(const std::string& name);

// The format a name's extension stands for when the tool cannot write it:
// one of those above, or one libsndfile reads but does not write ("MPEG
// Layer II").
std::optional<std::string> unwritable_format(const std::string& name);

// Why INPUT `name` cannot be read, given libsndfile's `reason` (and whether
// it did not recognise the format), with what to do about it: a command that
// converts it to FLAC, or for FLAC in a pipe, one that decodes it on the way.
// A file that is empty or text, or not a regular file (/dev/null), is said
// to be so instead; it is no sound to convert.
std::string unreadable_input(const std::string& name, const std::string& reason, bool unrecognised, bool from_pipe);

// The refusal of an OUTPUT whose extension names a format libsndfile cannot
// write; `writable` lists the extensions it can.
std::string unwritable_output(const std::string& name, const std::string& format, const std::string& writable);

}  // namespace murmex_denoise
