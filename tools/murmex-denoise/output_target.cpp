#include "output_target.h"

#include "failure.h"
#include "file_descriptor.h"
#include "sound_file.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <system_error>

namespace murmex_denoise {

namespace fs = std::filesystem;

namespace {

// The file a chain of symlinks ends in, which need not exist.
fs::path final_target(const fs::path& link) {
    fs::path current = link;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(current, error))) return current;
        const fs::path next = fs::read_symlink(current, error);
        if (error) throw Failure("cannot write " + link.string() + ": " + error.message());
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    throw Failure("cannot write " + link.string() + ": too many levels of symbolic links");
}

// The file is made in its folder, which must exist on a file system that
// can be written and that takes a name of this length: known before any work
// rather than when the finished file is put in place.
void check_folder(const std::string& name, const fs::path& file) {
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        throw Failure("cannot write " + name + ": folder " + folder.string() + " does not exist");
    }
    struct statvfs file_system {};
    if (statvfs(folder.c_str(), &file_system) != 0) return;
    if ((file_system.f_flag & ST_RDONLY) != 0) {
        throw Failure("cannot write " + name + ": folder " + folder.string() + " is on a read-only file system");
    }
    const std::size_t length = file.filename().native().size();
    if (file_system.f_namemax > 0 && length > file_system.f_namemax) {
        throw Failure("cannot write " + name + ": its name is " + std::to_string(length) +
                      " bytes long, and the file system of folder " + folder.string() + " takes at most " +
                      std::to_string(file_system.f_namemax));
    }
}

}  // namespace

OutputTarget resolve_output(const std::string& name) {
    using enum OutputTarget::Kind;
    if (name == kStandardStream) return {StandardOutput, "standard output", ""};
    const fs::path path(name);
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) throw Failure("cannot write " + name + ": it is a folder");
        if (S_ISFIFO(info.st_mode)) return {Fifo, name, path};
        if (S_ISCHR(info.st_mode)) return {CharacterDevice, name, path};
        if (S_ISSOCK(info.st_mode)) return {Socket, name, path};
        if (!S_ISREG(info.st_mode)) throw Failure("cannot write " + name + ": not a regular file, FIFO or device");
    }
    // A regular file, a new name, or a symlink to either: the link stays and
    // the file it ends in is replaced.
    const fs::path file = final_target(path);
    check_folder(name, file);
    return {Replace, name, file};
}

std::string OutputTarget::kind_name() const {
    switch (kind) {
    case Kind::Fifo: return "FIFO";
    case Kind::CharacterDevice: return "character device";
    case Kind::Socket: return "socket";
    case Kind::StandardOutput: return "standard output";
    case Kind::Replace: break;
    }
    return "file";
}

bool write_protected(const OutputTarget& target) {
    struct stat info {};
    if (!target.replaced() || stat(target.file.c_str(), &info) != 0) return false;
    return (info.st_mode & 0222) == 0 || access(target.file.c_str(), W_OK) != 0;
}

bool into_pipe(const OutputTarget& target) {
    using enum OutputTarget::Kind;
    return target.kind == Fifo || target.kind == Socket || (target.kind == StandardOutput && !seekable(STDOUT_FILENO));
}

bool same_file(const fs::path& a, const fs::path& b) {
    struct stat sa {};
    struct stat sb {};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace murmex_denoise
