// Where OUTPUT's bytes go, decided before any work.
//
// A regular file, a new name or a symlink to either is replaced: written to
// a temporary file beside the final one and put in place only once whole
// (temporary_file.h), so a symlink stays a symlink. A character device, a
// FIFO or a socket (or "-", standard output) is written straight into, which
// works only with formats that need no seeking when the target cannot seek.
#pragma once

#include <filesystem>
#include <string>

namespace murmex_denoise {

struct OutputTarget {
    // Replace: a temporary file renamed onto `file`; the others are written
    // straight into.
    enum class Kind { Replace, Fifo, CharacterDevice, Socket, StandardOutput };
    Kind kind;
    std::string name;            // as given, for messages
    std::filesystem::path file;  // the file renamed onto, or the one opened

    bool replaced() const { return kind == Kind::Replace; }
    // "FIFO", "socket" ... for messages.
    std::string kind_name() const;
};

// Refuses, before any work, an OUTPUT that is a folder or a block device, or
// a file to replace that lies in a folder that does not exist, on a
// read-only file system, or whose name is longer than its file system takes.
OutputTarget resolve_output(const std::string& name);

// Whether the file a Replace target ends in exists and is write-protected:
// no write permission for anyone, or none for this user.
bool write_protected(const OutputTarget& target);

// Whether the target cannot seek: a FIFO, a socket, or a standard output
// that is a pipe. There no header can count the audio, nor needs to.
bool into_pipe(const OutputTarget& target);

// Whether both paths name the same existing file (same device and inode).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace murmex_denoise
