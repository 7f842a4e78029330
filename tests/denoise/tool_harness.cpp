/*
 * Starts programs with posix_spawn, captures their standard output and error as files in a
 * temporary folder, and converts between sound files and float samples through libsndfile. A run
 * passes through spawn_tool, which builds the words, environment and redirections, and then
 * collect, which waits for the child and reads the captures back. run_tool does both at once,
 * while StartedTool splits them so that a test can act in between. The capture folder has to
 * outlive collect, since the output exists only as files there. A program that cannot be started
 * throws; one that fails by itself is reported through ToolRun::status.
 */
#include "tool_harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

extern char** environ;

namespace denoise_test {

namespace {

// Ties init to destroy, so the actions are also released when spawn_tool throws. Copying is
// deleted because two destructors would destroy the same object.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

// NAME=value strings: this process's environment with `changes` applied.
std::vector<std::string> environment(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        // A changed name is dropped here whatever its new value, so nullopt unsets it and a value
        // replaces the inherited one instead of standing beside it as a duplicate.
        if (!changes.contains(name)) entries.push_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (value) entries.push_back(name + "=" + *value);
    }
    return entries;
}

// The result points into `strings`, which must outlive it and stay unmodified. The null at the end
// is how posix_spawn finds the end of argv and of the environment.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

TempDir::TempDir() {
    // mkdtemp overwrites the six X's in place, so it needs a writable string and not a literal.
    std::string pattern = (fs::temp_directory_path() / "murmex-denoise-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code error;
    // Emptying a folder needs owner rights on it, so one that was made read-only gets them back
    // before anything is listed or removed.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
    for (const auto& entry : fs::recursive_directory_iterator(path_, error)) {
        // The iterator enters a subfolder only when it is advanced, so the rights added here
        // arrive in time for the descent.
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::remove_all(path_, error);
}

std::vector<std::string> TempDir::listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    // directory_iterator promises no order; sorting lets callers compare with a literal list.
    std::ranges::sort(names);
    return names;
}

namespace {

// The ELF machine a file is built for, or 0 for anything else (a script).
unsigned elf_machine(const fs::path& file) {
    constexpr unsigned char magic[] = {0x7f, 'E', 'L', 'F'};
    std::ifstream stream(file, std::ios::binary);
    // Twenty bytes reach just past the two-byte machine field at offsets 18 and 19. A shorter file
    // fails the read and counts as no ELF file.
    unsigned char header[20] = {};
    if (!stream.read(reinterpret_cast<char*>(header), sizeof header) || std::memcmp(header, magic, sizeof magic) != 0) {
        return 0;
    }
    // Byte 5 of an ELF header gives the byte order, 1 for little-endian. Bytes 0x3e 0x00 then read
    // as 0x3e, and the same machine in a big-endian file would be stored as 0x00 0x3e.
    const bool little_endian = header[5] == 1;
    return little_endian ? header[18] | header[19] << 8 : header[19] | header[18] << 8;
}

// The words that start `program`. When these tests run under an emulator (a
// cross build under qemu-user), a program built for the same machine as they
// are, such as the tool, cannot be started by the kernel: it goes through the
// same emulator. Host programs (the shell, ffmpeg) run as they are.
std::vector<std::string> command_for(const fs::path& program) {
    static const std::vector<std::string> emulator{MURMEX_TARGET_EMULATOR};
    // /proc/self/exe is the running test program. A script has machine 0, which differs from that
    // of an ELF test program, so it is started directly.
    if (emulator.empty() || elf_machine(program) != elf_machine("/proc/self/exe")) return {program.string()};
    std::vector<std::string> words = emulator;
    // Made absolute against the tests' own folder, because the child may change to another one
    // before the emulator opens this path.
    words.push_back(fs::absolute(program).string());
    return words;
}

// Quotes `text` for sh. Nothing can be escaped inside single quotes, so a quote in the text closes
// the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string single_quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Starts the child and returns its pid without waiting. The words are put together from the
// outside in: wrapper, emulator if needed, tool, --plugin with its path, then `args`.
int spawn_tool(const std::vector<std::string>& args, const RunOptions& options, const TempDir& capture) {
    const fs::path out_file = capture / "stdout";
    const fs::path err_file = capture / "stderr";
    std::vector<std::string> argv;
    if (!options.wrapper.empty()) {
        argv = command_for(options.wrapper.front());
        argv.insert(argv.end(), options.wrapper.begin() + 1, options.wrapper.end());
    }
    for (std::string& word : command_for(options.tool)) argv.push_back(std::move(word));
    if (options.with_plugin) {
        argv.push_back("--plugin");
        argv.push_back(MURMEX_PLUGIN_PATH);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    // In the sanitizer build: the codec libraries' leaks on libsndfile's
    // failure paths are theirs.
    std::map<std::string, std::optional<std::string>> changes = options.env;
    // try_emplace leaves an LSAN_OPTIONS entry from the test as it is, even one that unsets the
    // variable.
    changes.try_emplace("LSAN_OPTIONS", std::string("print_suppressions=0:suppressions=") + MURMEX_LSAN_SUPPRESSIONS);
    std::vector<std::string> env = environment(changes);
    // Taken after the last change to argv and env; a later push_back could move the strings and
    // leave these pointers dangling.
    std::vector<char*> argv_pointers = pointers(argv);
    std::vector<char*> env_pointers = pointers(env);

    SpawnActions spawn;
    // The child carries out the actions in the order they are added. The opens come before the
    // change of folder, so relative stdin and stderr paths are resolved in the tests' folder and
    // not in options.folder.
    posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, options.stdin_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // With stderr_file set, no "stderr" file appears in the capture folder, and read_text later
    // gives an empty string for it.
    const fs::path& stderr_path = options.stderr_file ? *options.stderr_file : err_file;
    posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (options.folder) posix_spawn_file_actions_addchdir_np(&spawn.actions, options.folder->c_str());
    // Resolved here, before the child changes folder. posix_spawn does not search PATH, so
    // programs have to be named by their path.
    const fs::path program = fs::absolute(argv[0]);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &spawn.actions, nullptr, argv_pointers.data(), env_pointers.data()) != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    return pid;
}

ToolRun collect(int pid, const TempDir& capture) {
    int wait_status = 0;
    // Blocks until the child ends, so the captures are complete when they are read below. It also
    // reaps the child, which means a pid can be collected only once.
    if (waitpid(pid, &wait_status, 0) != pid) throw std::runtime_error("waitpid failed");
    // An exit with 2 gives 2; death by SIGINT, signal 2, gives 130, as a shell would report it.
    const int status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return {status, read_text(capture / "stdout"), read_text(capture / "stderr")};
}

}  // namespace

ToolRun run_tool(const std::vector<std::string>& args, const RunOptions& options) {
    TempDir capture;
    // The output is copied into strings before `capture` is destroyed and takes its files along.
    return collect(spawn_tool(args, options, capture), capture);
}

std::optional<ToolRun> run_ffmpeg(const std::vector<std::string>& args) {
    if (std::string_view(MURMEX_FFMPEG).empty()) return std::nullopt;
    RunOptions options;
    options.tool = MURMEX_FFMPEG;
    // --plugin is an option of the denoise tool, so other programs must not receive it.
    options.with_plugin = false;
    std::vector<std::string> all{"-nostdin", "-loglevel", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    return run_tool(all, options);
}

fs::path tool_for_shell() {
    const fs::path tool = fs::absolute(MURMEX_DENOISE_TOOL);
    const std::vector<std::string> words = command_for(tool);
    // A single word means no emulator is involved, and the tool itself can be started by a shell.
    if (words.size() == 1) return tool;
    static const TempDir launchers;
    const fs::path launcher = launchers / tool.filename().string();
    // Written on the first call only; later calls return the same launcher.
    if (!fs::exists(launcher)) {
        // For the words emu and /b/tool the script runs: exec 'emu' '/b/tool' "$@". With exec the
        // shell is replaced, so signals and the exit status belong to the emulator directly.
        std::string text = "#!/bin/sh\nexec";
        for (const std::string& word : words) text.append(" ").append(single_quoted(word));
        write_text(launcher, text + " \"$@\"\n");
        fs::permissions(launcher, fs::perms::owner_all);
    }
    return launcher;
}

// The status returned is that of the shell, and so of the script as a whole, not of each program
// in it.
ToolRun run_shell(const std::string& script) {
    RunOptions options;
    options.tool = "/bin/sh";
    options.with_plugin = false;
    options.env["TOOL"] = tool_for_shell().string();
    options.env["PLUGIN"] = fs::absolute(MURMEX_PLUGIN_PATH).string();
    return run_tool({"-c", script}, options);
}

bool have_ffmpeg_and_sox() { return !std::string_view(MURMEX_FFMPEG).empty() && !std::string_view(MURMEX_SOX).empty(); }

// capture_ is declared before pid_ and so is constructed first; spawn_tool needs the folder to
// exist. Swapping the two members would break this.
StartedTool::StartedTool(const std::vector<std::string>& args, const RunOptions& options)
    : pid_(spawn_tool(args, options, capture_)) {}

// To be called once: it reaps the child, and a second call finds none to wait for and throws.
ToolRun StartedTool::wait() { return collect(pid_, capture_); }

Sound read_sound_bytes(const std::string& bytes) {
    TempDir dir;
    write_text(dir / "sound", bytes);
    return read_sound(dir / "sound");
}

void write_sound(const fs::path& path, int format, int rate, int channels, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SoundFile file(sf_open(path.c_str(), SFM_WRITE, &info));
    if (!file) throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
    // Only whole frames are written: 7 samples in 2 channels make 3 frames, and the last sample is
    // dropped. With no samples the file gets its header alone.
    const auto frames = static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(channels));
    if (frames > 0 && sf_writef_float(file.get(), samples.data(), frames) != frames) {
        throw std::runtime_error("short write to " + path.string());
    }
}

SF_INFO read_sound_info(const fs::path& path) {
    SF_INFO info{};
    const SoundFile file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) throw std::runtime_error("cannot read " + path.string() + ": " + sf_strerror(nullptr));
    return info;
}

namespace {

// Every frame of `file`, whose header's description is in `sound.info`.
void read_all(const fs::path& path, SNDFILE* file, Sound& sound) {
    // Block by block: a stream written into a pipe may not know its length.
    const auto channels = static_cast<std::size_t>(sound.info.channels);
    constexpr sf_count_t block = 65536;
    std::vector<float> buffer(static_cast<std::size_t>(block) * channels);
    sf_count_t frames = 0;
    for (sf_count_t got; (got = sf_readf_float(file, buffer.data(), block)) > 0;) {
        sound.samples.insert(sound.samples.end(), buffer.begin(),
                             buffer.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(got) * channels));
        frames += got;
    }
    // A frame count below 2^48 in the header must match what was read, so 48000 announced and
    // 24000 read throws. A larger one is taken as an unknown length and not compared.
    if (sf_error(file) != SF_ERR_NO_ERROR ||
        (sound.info.frames < (sf_count_t{1} << 48) && frames != sound.info.frames)) {
        throw std::runtime_error("short read from " + path.string());
    }
    // The counted frames replace the header's figure, so that info.frames agrees with `samples`
    // even for a stream of unknown length.
    sound.info.frames = frames;
}

}  // namespace

Sound read_sound(const fs::path& path) {
    Sound sound;
    const SoundFile file(sf_open(path.c_str(), SFM_READ, &sound.info));
    if (!file) throw std::runtime_error("cannot read " + path.string() + ": " + sf_strerror(nullptr));
    read_all(path, file.get(), sound);
    return sound;
}

Sound read_raw_sound(const fs::path& path, int format, int rate, int channels) {
    Sound sound;
    // Raw data has no header to describe it, so libsndfile takes format, rate and channels from
    // these fields.
    sound.info.format = format;
    sound.info.samplerate = rate;
    sound.info.channels = channels;
    const SoundFile file(sf_open(path.c_str(), SFM_READ, &sound.info));
    if (!file) throw std::runtime_error("cannot read " + path.string() + ": " + sf_strerror(nullptr));
    read_all(path, file.get(), sound);
    return sound;
}

std::vector<float> white_noise(std::size_t count, double sigma, unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> distribution(0.0, sigma);
    std::vector<float> samples(count);
    for (float& sample : samples) sample = static_cast<float>(distribution(generator));
    return samples;
}

double rms_db(const Sound& sound, std::size_t channel, std::size_t first, std::size_t last) {
    double sum = 0.0;
    for (std::size_t frame = first; frame < last; ++frame) {
        const double value = sound.at(frame, channel);
        sum += value * value;
    }
    // Ten times the log of the mean square equals twenty times the log of the RMS: a constant 0.1
    // has mean square 0.01 and gives -20 dB. Silence gives minus infinity, an empty range NaN.
    return 10.0 * std::log10(sum / static_cast<double>(last - first));
}

// Looks at the first occurrence of `label` only and skips spaces after it: "noise level: -60 dB"
// with label "noise level:" gives -60.
double value_after(const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    if (at == std::string::npos) return NAN;
    std::istringstream stream(text.substr(at + label.size()));
    double value = NAN;
    stream >> value;
    return value;
}

// A file that cannot be opened gives an empty string, not an error; collect relies on this when
// standard error went elsewhere.
std::string read_text(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream stream(path, std::ios::binary);
    stream << text;
}

std::size_t line_count(const std::string& text) {
    // An unfinished last line counts too: "a\nb" has 2 lines, "a\n" has 1 and "" has 0.
    return static_cast<std::size_t>(std::ranges::count(text, '\n')) + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

}  // namespace denoise_test
