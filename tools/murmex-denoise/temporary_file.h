// The file a replaced OUTPUT is written to before it takes OUTPUT's place,
// and the signal handlers that keep it from being left behind.
//
// On Linux the file has no name (O_TMPFILE) until put_in_place() links it,
// so no signal, not even SIGKILL, can leave it behind; elsewhere it has a
// short hidden name in the final file's folder that the object's destruction
// and the handlers of the stopping signals remove. One at a time: the
// handlers know one name.
#pragma once

#include "file_descriptor.h"

#include <filesystem>
#include <string>

namespace murmex_denoise {

class TemporaryFile {
public:
    // A new, empty file beside `final_file`, opened for reading and writing,
    // with the permissions `final_file` has (a new file's when it does not
    // exist). Throws Failure when none can be made there.
    explicit TemporaryFile(const std::filesystem::path& final_file);
    // Removes the file unless it was put in place.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_.get(); }
    // Makes the file `final_file` in one step (a rename, or a link for a new
    // name), then syncs the folder so that the new name survives a power cut
    // as the file's contents do (the caller syncs those). Throws Failure,
    // `name` naming OUTPUT, when that fails; the final file is as it was
    // unless only the folder's sync failed.
    void put_in_place(const std::string& name);

private:
    void link_in_place(const std::string& name);
    void sync_folder(const std::string& name) const;
    void discard() noexcept;

    std::filesystem::path final_file_;
    std::filesystem::path folder_;
    bool unnamed_ = false;             // an O_TMPFILE file, linked by put_in_place()
    std::filesystem::path temporary_;  // else the temporary file's name
    FileDescriptor fd_;
    bool placed_ = false;
};

// Installs the handlers for the signals that stop a process (INT, TERM, HUP,
// QUIT, PIPE, ALRM, USR1, USR2, XCPU, XFSZ, VTALRM, PROF), except those that
// were ignored when it started: they remove a named temporary file, say
// "interrupted" on SIGINT and stop the process by the same signal.
void handle_stop_signals();

// Whether a progress line is open on standard error, so that the SIGINT
// message starts on a line of its own.
void set_progress_line_open(bool open);

}  // namespace murmex_denoise
