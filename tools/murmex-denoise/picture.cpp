/*
 * Checks a request for a picture and later draws it by running gnuplot as a child process.
 * plan_picture settles the target file and the channel; draw_picture, called once the recorder has
 * heard the sound, writes tables and script into a private folder, runs gnuplot there, reads the
 * image back and puts it in place through a temporary file. The helpers report trouble by throwing
 * Failure, which draw_picture turns into the text it returns.
 */
#include "picture.h"

#include "extension.h"
#include "failure.h"
#include "file_descriptor.h"
#include "picture_script.h"
#include "picture_tables.h"
#include "sound_file.h"
#include "temporary_file.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

namespace murmex_denoise {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDrawingProgram = "gnuplot";
// The names inside the private folder; picture.gp reads and writes these.
constexpr const char* kScriptName = "picture.gp";
constexpr const char* kImageName = "picture.png";
// The literal holds no zero byte, so the view built from it spans the whole signature.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// A folder of the tool's own, removed with what it holds.
class PrivateFolder {
public:
    PrivateFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/murmex-picture-XXXXXX";
        // mkdtemp overwrites the X's in place, so pattern holds the real name afterwards, and it
        // makes the folder accessible to this user alone.
        if (!mkdtemp(pattern.data())) {
            throw Failure("cannot make a folder for the picture's tables in " +
                          fs::path(pattern).parent_path().string() + ": " + system_error_text(errno));
        }
        path_ = fs::absolute(pattern);
    }
    ~PrivateFolder() {
        // A destructor must not throw, so a failed removal is ignored and the folder stays behind.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // Two copies would both remove the same folder.
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// `program` in the folders of PATH, as a shell would find it.
std::optional<fs::path> find_program(const std::string& program) {
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty entry in PATH, as between the colons of /usr/bin::/bin, stands for the current
        // folder.
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / program;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            // run_gnuplot changes folder before the program starts, so a relative path would no
            // longer lead to it.
            return fs::absolute(candidate);
        }
        if (end == std::string::npos) return std::nullopt;
        start = end + 1;
    }
}

std::string format_value(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// gnuplot -c picture.gp FLOOR SECONDS NYQUIST WINDOW_MS TITLE, run in
// `folder` with nothing on standard input and its output on standard error
// (standard output may carry OUTPUT).
void run_gnuplot(const fs::path& program, const fs::path& folder, const PictureFacts& facts, const std::string& title) {
    std::vector<std::string> words{kDrawingProgram,
                                   "-c",
                                   kScriptName,
                                   format_value(facts.floor_db),
                                   format_value(facts.seconds),
                                   format_value(facts.nyquist_khz),
                                   format_value(facts.level_window_ms),
                                   title + ": " + facts.summary};
    // argv points into the strings of words, which must stay alive and unchanged until the spawn
    // returns.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // The child carries these actions out in the order added, before gnuplot starts. The change of
    // folder comes last and lets it find the script and tables by their bare names; the tool's own
    // current folder is unaffected.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (spawned != 0) throw Failure("cannot run " + program.string() + ": " + system_error_text(spawned));
    int status = 0;
    // A signal handled by the tool can interrupt waitpid before the child has ended; the wait is
    // then repeated.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) throw Failure("cannot wait for gnuplot: " + system_error_text(errno));
    }
    if (WIFSIGNALED(status)) throw Failure("gnuplot was stopped by signal " + std::to_string(WTERMSIG(status)));
    if (WEXITSTATUS(status) != 0)
        throw Failure("gnuplot failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")");
}

std::string read_image(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened gives an empty string, which the signature check refuses, so an
    // exit status of 0 without an image is still a failure.
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!bytes.starts_with(kPngSignature)) throw Failure("gnuplot wrote no PNG");
    return bytes;
}

void write_all(int fd, std::string_view bytes, const std::string& name) {
    // write may take fewer bytes than offered, so the view shrinks by what was taken until nothing
    // is left. An interrupted call is repeated, and a result of 0 counts as a failure rather than
    // looping forever.
    while (!bytes.empty()) {
        const ssize_t done = write(fd, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) throw Failure("cannot write " + name + ": " + system_error_text(errno));
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
}

void put_image_in_place(const std::string& bytes, const OutputTarget& target) {
    TemporaryFile file(target.file);
    write_all(file.fd(), bytes, target.name);
    // The bytes are forced to disk before the file takes its final name, so a crash soon after is
    // less likely to leave that name on an incomplete picture.
    if (fsync(file.fd()) != 0) throw Failure("cannot write " + target.name + ": " + system_error_text(errno));
    file.put_in_place(target.name);
}

bool names_same_file(const fs::path& a, const fs::path& b) {
    std::error_code error;
    // same_file needs both files to exist; comparing resolved paths also catches a picture and an
    // OUTPUT that are both still to be made under one name.
    return same_file(a, b) || fs::weakly_canonical(a, error) == fs::weakly_canonical(b, error);
}

}  // namespace

PictureRequest plan_picture(const PictureOptions& options, const std::string& input_name, int input_channels,
                            const OutputTarget& output, bool force) {
    const std::string& name = options.name;
    if (lowercase_extension(name) != "png") throw UsageError("--picture draws a PNG: give a name ending in .png");
    const OutputTarget target = resolve_output(name);
    if (!target.replaced())
        throw Failure("--picture " + name + ": give the name of a file, not a " + target.kind_name());
    if ((input_name != kStandardStream && names_same_file(input_name, target.file)) ||
        (output.replaced() && names_same_file(output.file, target.file))) {
        throw Failure("--picture " + name + " is INPUT or OUTPUT; give the picture a name of its own");
    }
    if (!force && write_protected(target)) {
        throw Failure("--picture " + name + " is write-protected; give --force to replace it");
    }
    const std::size_t channel = options.channel.value_or(1);
    if (channel > static_cast<std::size_t>(input_channels)) {
        throw Failure("--picture-channel " + std::to_string(channel) + ": INPUT has " + std::to_string(input_channels) +
                      (input_channels == 1 ? " channel" : " channels"));
    }
    // The option counts from 1 and the request from 0: with two channels, 2 becomes index 1 and 3
    // was refused above.
    return {target, channel - 1};
}

std::optional<std::string> draw_picture(const PictureRequest& request, const PictureRecorder& recorder,
                                        const std::string& title) {
    try {
        const auto program = find_program(kDrawingProgram);
        if (!program) {
            return "gnuplot, which draws it, is not on PATH (Debian and Ubuntu: apt-get install gnuplot-nox)";
        }
        // Lives until the end of the try block, so removal is attempted both on success and when a
        // step below throws.
        const PrivateFolder folder;
        const PictureFacts facts = write_picture_tables(folder.path(), recorder.before(), recorder.after());
        std::ofstream script(folder.path() / kScriptName);
        script << kPictureScript;
        // Closing flushes what is still buffered, so a full disk shows in the stream's state
        // before gnuplot reads the script.
        script.close();
        if (!script) throw Failure("cannot write the picture's script in " + folder.path().string());
        run_gnuplot(*program, folder.path(), facts, title);
        // The image is in memory with its signature checked before the target's temporary file is
        // made.
        put_image_in_place(read_image(folder.path() / kImageName), request.target);
    } catch (const Failure& failure) {
        return failure.what();
    }
    return std::nullopt;
}

}  // namespace murmex_denoise
