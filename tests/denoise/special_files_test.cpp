// OUTPUT that is not a plain file: FIFOs and symlinks (in a temp folder,
// never a real device), the standard streams as "-", and a --plugin value
// without a slash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "tool_harness.h"

namespace denoise_test {
namespace {

constexpr int kRate = 48000;
constexpr std::size_t kFrames = 30000;

fs::path noisy_input(const TempDir& dir, const char* name = "in.wav", int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    const fs::path input = dir / name;
    write_sound(input, format, kRate, 1, white_noise(kFrames, 0.05, 51));
    return input;
}

// Everything a writer puts into the FIFO until it closes it.
class FifoReader {
public:
    // Opening a FIFO to read blocks until a writer opens it, so the reading runs in its own
    // thread, started before the tool. The path is captured by value because the thread may
    // outlive the argument.
    explicit FifoReader(const fs::path& fifo) : thread_([this, fifo] { bytes_ = read_text(fifo); }) {}
    // Call it exactly once: the join makes the finished bytes visible to the caller, a second join
    // would throw, and destroying a thread that was never joined ends the process.
    std::string take() {
        thread_.join();
        return bytes_;
    }

private:
    // Declared before thread_, since members are built in this order and the thread writes here as
    // soon as it starts.
    std::string bytes_;
    std::thread thread_;
};

TEST(FifoOutput, StreamableFormatIsWrittenStraightIn) {
    TempDir dir;
    const fs::path input = noisy_input(dir);
    const fs::path fifo = dir / "stream";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    FifoReader reader(fifo);
    const ToolRun run = run_tool({"--format", "au", input.string(), fifo.string()});
    // Taken before the status is asserted: a failing ASSERT returns from the test at once, which
    // would destroy the reader with its thread unjoined.
    const std::string bytes = reader.take();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Sound out = read_sound_bytes(bytes);
    EXPECT_EQ(out.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_AU);
    EXPECT_EQ(out.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16) << "same bit depth as the input";
    EXPECT_EQ(out.info.frames, static_cast<sf_count_t>(kFrames));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo))) << "the FIFO is not replaced by a file";
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.wav", "stream"}));
}

TEST(FifoOutput, FormatThatNeedsSeekingIsRefusedInOneLine) {
    TempDir dir;
    const fs::path input = noisy_input(dir);
    const fs::path fifo = dir / "out.aiff";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // No reader: the refusal comes before the FIFO is opened.
    const ToolRun run = run_tool({input.string(), fifo.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(line_count(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("FIFO"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--format"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.wav", "out.aiff"}));
}

// A listening Unix socket that takes one connection and keeps what arrives.
class SocketListener {
public:
    // The socket is bound and listening before the constructor returns, so the tool can connect
    // even if the thread has not yet reached accept(); the kernel queues the connection.
    explicit SocketListener(const fs::path& path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd_, 1) != 0) {
            throw std::runtime_error("cannot listen on " + path.string());
        }
        thread_ = std::thread([this] {
            const int connection = accept(fd_, nullptr, nullptr);
            char buffer[65536];
            // A stream arrives in pieces of any size, so append until read() returns 0, when the
            // writer has closed, or -1 on an error. If accept() failed the loop is skipped and
            // bytes_ stays empty.
            for (ssize_t got; connection >= 0 && (got = read(connection, buffer, sizeof buffer)) > 0;) {
                bytes_.append(buffer, static_cast<std::size_t>(got));
            }
            if (connection >= 0) close(connection);
        });
    }
    // After take() the thread is no longer joinable and the join is skipped; a test that ends
    // before take() still joins here. The descriptor is closed last because the thread's accept()
    // uses it.
    ~SocketListener() {
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    // The thread holds this object's address and the descriptor has one owner, so a copy would
    // close it twice.
    SocketListener(const SocketListener&) = delete;
    SocketListener& operator=(const SocketListener&) = delete;
    std::string take() {
        thread_.join();
        return bytes_;
    }

private:
    int fd_;
    std::string bytes_;
    std::thread thread_;
};

TEST(SocketOutput, IsConnectedToAndWrittenInto) {
    TempDir dir;
    const fs::path input = noisy_input(dir);
    const fs::path path = dir / "sock";
    SocketListener listener(path);
    const ToolRun run = run_tool({"--format", "flac", input.string(), path.string()});
    const std::string bytes = listener.take();
    ASSERT_EQ(run.status, 0) << run.err;
    const Sound out = read_sound_bytes(bytes);
    EXPECT_EQ(out.info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    EXPECT_EQ(out.info.frames, static_cast<sf_count_t>(kFrames));
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(path)));
}

struct LinkCase {
    const char* name;
    bool target_exists;
    bool relative;
};

class SymlinkOutput : public testing::TestWithParam<LinkCase> {};

// The link stays a link and the file it points to gets the output; the
// temporary file lives beside that file, and nothing is left behind.
TEST_P(SymlinkOutput, ReplacesTheFileItPointsTo) {
    const LinkCase& c = GetParam();
    TempDir dir;
    const fs::path input = noisy_input(dir);
    fs::create_directory(dir / "takes");
    const fs::path target = dir / "takes" / "final.wav";
    if (c.target_exists) write_text(target, "previous contents");
    const fs::path link = dir / "out.wav";
    // A relative link resolves against the folder that holds it, not the working folder:
    // takes/final.wav stored in dir/out.wav means dir/takes/final.wav. A tool that resolved it
    // against its own working folder would miss the target.
    fs::create_symlink(c.relative ? fs::path("takes/final.wav") : target, link);

    const ToolRun run = run_tool({input.string(), link.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), c.relative ? fs::path("takes/final.wav") : target);
    EXPECT_EQ(read_sound(target).info.frames, static_cast<sf_count_t>(kFrames));
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.wav", "out.wav", "takes"}));
    std::vector<std::string> beside;
    // The listing above names takes but not what is in it, so a temporary file left next to the
    // target would show only here.
    for (const auto& entry : fs::directory_iterator(dir / "takes")) beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"final.wav"});
}

// The last argument names each test, as in Links/SymlinkOutput.ReplacesTheFileItPointsTo/Dangling;
// GoogleTest wants these names unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Links, SymlinkOutput,
                         testing::Values(LinkCase{"ToExistingFile", true, false}, LinkCase{"Relative", true, true},
                                         LinkCase{"Dangling", false, false}),
                         [](const testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

// Input and output have different names but are one file through the link, so this passes only if
// the tool compares what the paths lead to.
TEST(SymlinkOutput, ToTheInputNeedsInPlace) {
    TempDir dir;
    const fs::path input = noisy_input(dir);
    fs::create_symlink(input, dir / "out.wav");
    const ToolRun run = run_tool({input.string(), (dir / "out.wav").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("--in-place"), std::string::npos) << run.err;
}

TEST(StandardStreams, DashReadsStandardInputAndWritesStandardOutput) {
    TempDir dir;
    // 24 bits, so that a fallback to 16 would show in the format check below.
    const fs::path input = noisy_input(dir, "in.au", SF_FORMAT_AU | SF_FORMAT_PCM_24);
    RunOptions options;
    options.stdin_file = input;
    const ToolRun run = run_tool({"--format", "flac", "-", "-"}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Sound out = read_sound_bytes(run.out);
    EXPECT_EQ(out.info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    EXPECT_EQ(out.info.frames, static_cast<sf_count_t>(kFrames));
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"in.au"});
}

TEST(StandardStreams, OutputTakesTheInputsFormatWithoutFormatOption) {
    TempDir dir;
    const fs::path input = noisy_input(dir, "in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    // Standard output is a file here, so even a format that seeks works.
    const ToolRun run = run_tool({input.string(), "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Sound out = read_sound_bytes(run.out);
    EXPECT_EQ(out.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_AIFF);
    EXPECT_EQ(out.info.frames, static_cast<sf_count_t>(kFrames));
    EXPECT_FALSE(fs::exists(dir / "-")) << "no file named -";
}

TEST(StandardStreams, LearnedModelIsReportedOnStandardErrorWhenStandardOutputCarriesSound) {
    TempDir dir;
    const fs::path input = noisy_input(dir);
    // The input lasts 30000 / 48000 = 0.625 s, so the stretch from 0 to 0.6 s lies just inside it.
    const ToolRun run = run_tool({"--learn-noise", "0:0.6", input.string(), "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("noise level:"), std::string::npos) << run.err;
    // A report printed ahead of the sound would spoil the header and make this read fail.
    EXPECT_EQ(read_sound_bytes(run.out).info.frames, static_cast<sf_count_t>(kFrames));
}

TEST(PluginOption, BareNameIsAFileInTheWorkingFolder) {
    TempDir dir;
    const fs::path input = noisy_input(dir);
    fs::copy_file(MURMEX_PLUGIN_PATH, dir / "murmex.so");
    RunOptions options;
    options.with_plugin = false;
    // Run inside dir, so the bare names on the command line, plugin and sounds alike, refer to its
    // files.
    options.folder = dir.path();
    // An empty LADSPA_PATH and no library path: only the working folder holds it.
    options.env["LADSPA_PATH"] = std::nullopt;
    options.env["LD_LIBRARY_PATH"] = std::nullopt;
    const ToolRun run = run_tool({"--plugin", "murmex.so", "in.wav", "out.wav"}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_sound(dir / "out.wav").info.frames, static_cast<sf_count_t>(kFrames));
    const ToolRun listed = run_tool({"--plugin", "murmex.so", "--list-controls"}, options);
    ASSERT_EQ(listed.status, 0) << listed.err;
    // dlopen() searches the library paths for a name without a slash and not the working folder;
    // the ./ shows that the name was turned into a path first.
    EXPECT_NE(listed.out.find("./murmex.so"), std::string::npos) << listed.out;
}

}  // namespace
}  // namespace denoise_test
