// What murmex-denoise guarantees about OUTPUT: it exits 0 only with the whole,
// decodable result in place and its name synced to disk; on any failure (a full disk, a damaged input,
// an input with no audio where the format cannot be empty, a write-protected
// OUTPUT, a signal, even SIGKILL) an existing OUTPUT stays byte for byte as it
// was and nothing is left beside it.
#include "tool_harness.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iomanip>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace denoise_test {
namespace {

constexpr int kRate = 48000;
constexpr const char* kPrevious = "previous contents";

struct OutputKind {
    const char* name;
    const char* extension;
    int container;  // what OUTPUT is read back as
};

// Every container the tool is asked for most, lossless and lossy.
const OutputKind kOutputKinds[] = {
    {"Wav", "wav", SF_FORMAT_WAV},  {"Flac", "flac", SF_FORMAT_FLAC}, {"Aiff", "aiff", SF_FORMAT_AIFF},
    {"W64", "w64", SF_FORMAT_W64},  {"Rf64", "rf64", SF_FORMAT_RF64}, {"Caf", "caf", SF_FORMAT_CAF},
    {"Au", "au", SF_FORMAT_AU},     {"Vorbis", "ogg", SF_FORMAT_OGG}, {"Opus", "opus", SF_FORMAT_OGG},
    {"Mp3", "mp3", SF_FORMAT_MPEG},
};

std::string kind_name(const testing::TestParamInfo<OutputKind>& info) { return info.param.name; }

// A failed run: non-zero (not a signal), one line naming the cause, and the
// folder exactly as before.
void expect_clean_failure(const ToolRun& run, const TempDir& dir, const std::vector<std::string>& before,
                          const fs::path& output, const std::string& output_before, const std::string& context) {
    EXPECT_NE(run.status, 0) << context;
    EXPECT_LT(run.status, 128) << context << ": stopped by a signal";
    EXPECT_EQ(line_count(run.err), 1u) << context << ": " << run.err;
    EXPECT_TRUE(run.err.starts_with("murmex-denoise: ")) << context << ": " << run.err;
    EXPECT_EQ(dir.listing(), before) << context;
    if (!output_before.empty()) {
        EXPECT_EQ(read_text(output), output_before) << context;
    }
}

fs::path noisy_wav(const TempDir& dir, std::size_t frames, int channels = 1, const char* name = "in.wav") {
    const fs::path input = dir / name;
    write_sound(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, channels,
                white_noise(frames * static_cast<std::size_t>(channels), 0.05, 91));
    return input;
}

class DiskFull : public testing::TestWithParam<OutputKind> {};

// A file size limit with SIGXFSZ ignored makes every write beyond it fail
// with EFBIG, as a full disk fails them with ENOSPC: at each limit below the
// finished file's size the run fails cleanly; at its size it succeeds.
TEST_P(DiskFull, FailsCleanlyAtEveryLimitAndSucceedsWithRoom) {
    const OutputKind& kind = GetParam();
    TempDir dir;
    const fs::path input = noisy_wav(dir, 3 * kRate);
    const fs::path output = dir / (std::string("out.") + kind.extension);
    const ToolRun first = run_tool({input.string(), output.string()});
    ASSERT_EQ(first.status, 0) << first.err;
    const auto size = static_cast<std::size_t>(fs::file_size(output));
    RecordProperty("output_bytes", std::to_string(size));

    write_text(output, kPrevious);
    const std::vector<std::string> before = dir.listing();
    const std::size_t limits[] = {
        1, 100, size / 20, size / 4, size / 2, size * 3 / 4, size * 9 / 10, size * 99 / 100, size - 1};
    RunOptions limited;
    for (const std::size_t limit : limits) {
        limited.wrapper = {WITH_LIMITS, std::to_string(limit)};
        const ToolRun run = run_tool({input.string(), output.string()}, limited);
        expect_clean_failure(run, dir, before, output, kPrevious, "limit " + std::to_string(limit));
    }
    limited.wrapper = {WITH_LIMITS, std::to_string(size)};
    const ToolRun roomy = run_tool({input.string(), output.string()}, limited);
    ASSERT_EQ(roomy.status, 0) << roomy.err;
    const Sound out = read_sound(output);
    EXPECT_EQ(out.info.format & SF_FORMAT_TYPEMASK, kind.container);
    EXPECT_EQ(out.info.frames, 3 * kRate);
}

INSTANTIATE_TEST_SUITE_P(Formats, DiskFull, testing::ValuesIn(kOutputKinds), kind_name);

class EmptyInput : public testing::TestWithParam<OutputKind> {};

// No audio at all: an empty file that reads back in OUTPUT's format, or a
// refusal in one line where the format has no empty form.
TEST_P(EmptyInput, GivesAValidEmptyFileOrARefusal) {
    const OutputKind& kind = GetParam();
    TempDir dir;
    const fs::path input = dir / "empty.wav";
    write_sound(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, {});
    const fs::path output = dir / (std::string("out.") + kind.extension);
    write_text(output, kPrevious);
    const std::vector<std::string> before = dir.listing();
    const ToolRun run = run_tool({input.string(), output.string()});
    if (run.status != 0) {
        expect_clean_failure(run, dir, before, output, kPrevious, kind.name);
        EXPECT_NE(run.err.find("holds no audio"), std::string::npos) << run.err;
        return;
    }
    EXPECT_EQ(run.err, "");
    const Sound out = read_sound(output);
    EXPECT_EQ(out.info.format & SF_FORMAT_TYPEMASK, kind.container);
    EXPECT_EQ(out.info.frames, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, EmptyInput, testing::ValuesIn(kOutputKinds), kind_name);

// The formats that have an empty form get one; the others are refused.
TEST(EmptyInput, IsRefusedExactlyWhereTheFormatCannotBeEmpty) {
    TempDir dir;
    const fs::path input = dir / "empty.wav";
    write_sound(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, {});
    std::vector<std::string> refused;
    for (const OutputKind& kind : kOutputKinds) {
        if (run_tool({input.string(), (dir / (std::string("out.") + kind.extension)).string()}).status != 0) {
            refused.emplace_back(kind.extension);
        }
    }
    EXPECT_EQ(refused, (std::vector<std::string>{"flac", "opus", "mp3"}));
}

// FLAC frames begin with the sync code 0xFFF8 (fixed block size); the first
// is at the first such code after the metadata.
std::vector<std::size_t> flac_frame_starts(const std::string& bytes) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 42; i + 1 < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) == 0xFF && static_cast<unsigned char>(bytes[i + 1]) == 0xF8) {
            starts.push_back(i);
        }
    }
    return starts;
}

struct DamageCase {
    const char* name;
    bool first_frame;  // else one in the middle
};

class DamagedFlac : public testing::TestWithParam<DamageCase> {};

// A frame's bytes flipped: an error, never a truncation warning over part of
// the audio or an empty OUTPUT.
TEST_P(DamagedFlac, IsAnErrorAndReplacesNothing) {
    const DamageCase& c = GetParam();
    TempDir dir;
    const fs::path input = dir / "in.flac";
    write_sound(input, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kRate, 1, white_noise(2 * kRate, 0.05, 92));
    std::string bytes = read_text(input);
    const std::vector<std::size_t> starts = flac_frame_starts(bytes);
    ASSERT_GT(starts.size(), 4u);
    const std::size_t at = (c.first_frame ? starts.front() : starts[starts.size() / 2]) + 30;
    for (std::size_t i = at; i < at + 20; ++i) bytes[i] = static_cast<char>(~bytes[i]);
    write_text(input, bytes);

    for (const char* name : {"out.flac", "out.wav"}) {
        const fs::path output = dir / name;
        write_text(output, kPrevious);
        const std::vector<std::string> before = dir.listing();
        const ToolRun run = run_tool({input.string(), output.string()});
        expect_clean_failure(run, dir, before, output, kPrevious, name);
        EXPECT_NE(run.err.find("damaged"), std::string::npos) << run.err;
        fs::remove(output);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, DamagedFlac,
                         testing::Values(DamageCase{"MiddleFrame", false}, DamageCase{"FirstFrame", true}),
                         [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// An Ogg Vorbis file with bytes flipped inside but its last page intact
// did not simply end early.
TEST(DamagedOgg, IsAnErrorNotATruncation) {
    TempDir dir;
    const fs::path input = dir / "in.ogg";
    write_sound(input, SF_FORMAT_OGG | SF_FORMAT_VORBIS, kRate, 1, white_noise(2 * kRate, 0.05, 93));
    std::string bytes = read_text(input);
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 20; ++i) bytes[i] = static_cast<char>(~bytes[i]);
    write_text(input, bytes);
    const fs::path output = dir / "out.wav";
    write_text(output, kPrevious);
    const std::vector<std::string> before = dir.listing();
    const ToolRun run = run_tool({input.string(), output.string()});
    expect_clean_failure(run, dir, before, output, kPrevious, "ogg");
    EXPECT_NE(run.err.find("damaged"), std::string::npos) << run.err;
}

TEST(WriteProtectedOutput, IsRefusedUnlessForced) {
    TempDir dir;
    const fs::path input = noisy_wav(dir, kRate / 2);
    const fs::path output = dir / "out.wav";
    write_text(output, kPrevious);
    ASSERT_EQ(chmod(output.c_str(), 0444), 0);
    const std::vector<std::string> before = dir.listing();

    const ToolRun refused = run_tool({input.string(), output.string()});
    expect_clean_failure(refused, dir, before, output, kPrevious, "0444");
    EXPECT_NE(refused.err.find("write-protected"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;

    const ToolRun forced = run_tool({"--force", input.string(), output.string()});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(read_sound(output).info.frames, kRate / 2);
    struct stat info {};
    ASSERT_EQ(stat(output.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u) << "it keeps its permissions";
    EXPECT_EQ(dir.listing(), before);
}

TEST(WriteProtectedOutput, InPlaceReplacesTheInputItself) {
    TempDir dir;
    const fs::path file = noisy_wav(dir, kRate / 2, 1, "take.wav");
    const std::string before = read_text(file);
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    const ToolRun run = run_tool({"--in-place", file.string(), file.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(read_text(file), before);
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"take.wav"});
}

// Whether `pid` holds a file open in `folder` other than `except`: with
// O_TMPFILE the link reads "<folder>/#<inode> (deleted)".
bool writes_into(int pid, const fs::path& folder, const fs::path& except) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (error) continue;
        const std::string text = target.string();
        if (text.starts_with(folder.string() + "/") && target != except) return true;
    }
    return false;
}

struct SignalCase {
    const char* name;
    int signal_number;
    bool existing_output;
};

class SignalMidWrite : public testing::TestWithParam<SignalCase> {};

TEST_P(SignalMidWrite, LeavesNothingBesideOutput) {
    const SignalCase& c = GetParam();
    TempDir dir;
    const fs::path input = noisy_wav(dir, 60 * kRate, 2);
    const fs::path output = dir / "out.wav";
    if (c.existing_output) write_text(output, kPrevious);
    const std::vector<std::string> before = dir.listing();

    RunOptions options;
    options.wrapper = {WITH_LIMITS, "-"};  // no core file from SIGQUIT
    StartedTool tool({input.string(), output.string()}, options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!writes_into(tool.pid(), dir.path(), input) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(kill(tool.pid(), c.signal_number), 0);
    const ToolRun run = tool.wait();
    EXPECT_EQ(run.status, 128 + c.signal_number) << run.err;
    EXPECT_EQ(dir.listing(), before);
    if (c.existing_output) {
        EXPECT_EQ(read_text(output), kPrevious);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalMidWrite,
                         testing::Values(SignalCase{"Quit", SIGQUIT, true}, SignalCase{"FileSizeLimit", SIGXFSZ, true},
                                         SignalCase{"Kill", SIGKILL, true}, SignalCase{"KillNewOutput", SIGKILL, false},
                                         SignalCase{"User1", SIGUSR1, true}, SignalCase{"Alarm", SIGALRM, false}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

// An RF64 float file announcing `frames` frames of zeros, sparse on disk:
// written with one frame, then its ds64 sizes set and the file extended.
void write_sparse_rf64(const fs::path& path, std::uint64_t frames) {
    write_sound(path, SF_FORMAT_RF64 | SF_FORMAT_FLOAT, kRate, 1, {0.0f});
    std::string bytes = read_text(path);
    const std::size_t ds64 = bytes.find("ds64");
    const std::size_t data = bytes.find("data", ds64);
    ASSERT_NE(ds64, std::string::npos);
    ASSERT_NE(data, std::string::npos);
    const std::uint64_t audio = 4 * frames;
    const std::uint64_t total = data + 8 + audio;
    auto put = [&](std::size_t at, std::uint64_t value) {
        for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(ds64 + 8, total - 8);
    put(ds64 + 16, audio);
    put(ds64 + 24, frames);
    bytes.resize(data + 8);
    write_text(path, bytes);
    fs::resize_file(path, total);
}

// Seven hours of mono float (4.8 GB): more than an AIFF or AU header counts,
// refused before anything is written.
TEST(LongInput, BeyondWhatTheContainerCountsIsRefusedBeforeWriting) {
    TempDir dir;
    const fs::path input = dir / "long.rf64";
    write_sparse_rf64(input, std::uint64_t{7} * 3600 * kRate);
    ASSERT_EQ(read_sound_info(input).frames, sf_count_t{7} * 3600 * kRate);
    for (const char* name : {"out.aiff", "out.au"}) {
        const fs::path output = dir / name;
        write_text(output, kPrevious);
        const std::vector<std::string> before = dir.listing();
        const ToolRun run = run_tool({input.string(), output.string()});
        expect_clean_failure(run, dir, before, output, kPrevious, name);
        EXPECT_NE(run.err.find("header can count"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("rf64"), std::string::npos) << run.err;
        fs::remove(output);
    }
}

// A WAV through a pipe whose header announces sizes of 2^32 - 1 bytes, as
// ffmpeg writes one it cannot seek back into: the announced length is not
// taken for the real one, so OUTPUT stays WAV.
TEST(LongInput, APipesAnnouncedLengthDoesNotMakeRf64) {
    TempDir dir;
    const fs::path input = noisy_wav(dir, kRate / 2);
    std::string bytes = read_text(input);
    const std::size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    for (const std::size_t at : {std::size_t{4}, data + 4}) bytes.replace(at, 4, "\xFF\xFF\xFF\xFF");
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { write_text(fifo, bytes); });
    RunOptions options;
    options.stdin_file = fifo;
    const ToolRun run = run_tool({"--quiet", "-", (dir / "out.wav").string()}, options);
    writer.join();
    ASSERT_EQ(run.status, 0) << run.err;
    const Sound out = read_sound(dir / "out.wav");
    EXPECT_EQ(out.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
    EXPECT_EQ(out.info.frames, kRate / 2);
}

// Reading back a headerless file takes the format it was written in; a
// container that cannot keep the input's rate (XI keeps 44100 Hz, WVE 8000
// Hz) is refused rather than left playing at the wrong speed.
TEST(ReadBack, TakesRawAsWrittenAndRefusesAContainerThatChangesTheRate) {
    TempDir dir;
    const fs::path input = noisy_wav(dir, kRate / 2);
    const ToolRun raw = run_tool({"--format", "raw", input.string(), (dir / "out.raw").string()});
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(fs::file_size(dir / "out.raw"), static_cast<std::uintmax_t>(kRate / 2 * 2));
    for (const char* extension : {"xi", "wve"}) {
        const fs::path output = dir / (std::string("out.") + extension);
        write_text(output, kPrevious);
        const std::vector<std::string> before = dir.listing();
        const ToolRun run = run_tool({"--format", extension, input.string(), output.string()});
        expect_clean_failure(run, dir, before, output, kPrevious, extension);
        EXPECT_NE(run.err.find("cannot keep 48000 Hz"), std::string::npos) << run.err;
    }
}

// Names up to the file system's limit of 255 bytes, new and replaced: the
// temporary name does not grow with OUTPUT's.
TEST(LongOutputName, UpToTheFileSystemsLimitWorks) {
    TempDir dir;
    const fs::path input = noisy_wav(dir, kRate / 2);
    for (const std::size_t length : {250u, 255u}) {
        const std::string name = std::string(length - 4, 'n') + ".wav";
        const fs::path output = dir / name;
        for (const bool existing : {false, true}) {
            if (existing) write_text(output, kPrevious);
            const ToolRun run = run_tool({input.string(), output.string()});
            ASSERT_EQ(run.status, 0) << length << ": " << run.err;
            EXPECT_EQ(read_sound(output).info.frames, kRate / 2);
            EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.wav", name}));
        }
        fs::remove(output);
    }
}

// A power cut right after a run keeps OUTPUT: its folder, which holds the
// name, is synced after the rename or link that puts it in place, whether
// the name is new or replaced. Seen in the system calls, by strace.
TEST(FolderSync, FollowsPuttingTheOutputInPlace) {
    if (std::string_view(MURMEX_STRACE).empty()) GTEST_SKIP() << "no strace";
    TempDir dir;
    const fs::path input = noisy_wav(dir, kRate / 2);
    const fs::path output = dir / "out.flac";
    const fs::path log = dir / "calls.log";
    const std::string calls = "trace=openat,fsync,linkat,rename,renameat,renameat2";
    RunOptions traced;
    traced.wrapper = {MURMEX_STRACE, "-qq", "-o", log.string(), "-e", calls};
    traced.env["ASAN_OPTIONS"] = "detect_leaks=0";  // LeakSanitizer cannot work under ptrace
    for (const bool existing : {false, true}) {
        const ToolRun run = run_tool({input.string(), output.string()}, traced);
        if (run.status != 0 && run.err.find("ptrace") != std::string::npos) GTEST_SKIP() << run.err;
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        std::istringstream calls(read_text(log));
        const std::regex opened(R"(^openat\(.*\) += (\d+)$)");
        const std::regex synced(R"(^fsync\((\d+)\) += 0$)");
        std::ostringstream placed;  // the name as strace quotes it
        placed << std::quoted(output.string());
        std::map<std::string, bool> folders;  // descriptor: whether it names a folder
        bool in_place = false;
        bool folder_synced = false;
        for (std::string line; std::getline(calls, line);) {
            std::smatch match;
            if (std::regex_match(line, match, opened)) {
                folders[match[1]] = line.find("O_DIRECTORY") != std::string::npos;
            } else if ((line.starts_with("linkat(") || line.starts_with("rename")) &&
                       line.find(placed.str()) != std::string::npos && line.ends_with("= 0")) {
                in_place = true;
                folder_synced = false;
            } else if (in_place && std::regex_match(line, match, synced) && folders[match[1]]) {
                folder_synced = true;
            }
        }
        EXPECT_TRUE(in_place) << (existing ? "replaced" : "new") << ":\n" << read_text(log);
        EXPECT_TRUE(folder_synced) << (existing ? "replaced" : "new") << ":\n" << read_text(log);
        fs::remove(log);
    }
}

}  // namespace
}  // namespace denoise_test
