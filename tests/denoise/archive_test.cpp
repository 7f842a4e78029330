// The README's archive example run as written on one machine: GNU parallel
// over a folder of files, one of them damaged. The files that decode are
// cleaned, the damaged one leaves nothing behind, parallel's exit status and
// log say which failed, and the retry, once it is mended, does only that one.
#include "readme_examples.h"
#include "tool_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace denoise_test {
namespace {

constexpr int kRate = 48000;

// The number in the Exitval column of each line of parallel's job log, by
// the command's last word.
std::map<std::string, int> exit_values(const fs::path& log) {
    std::map<std::string, int> values;
    std::istringstream lines(read_text(log));
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream columns(line);
        for (std::string field; std::getline(columns, field, '\t');) fields.push_back(field);
        if (fields.size() < 9) continue;
        values[fields[8].substr(fields[8].rfind(' ') + 1)] = std::stoi(fields[6]);
    }
    return values;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

TEST(ArchiveReadme, ParallelCleansWhatDecodesAndRetriesWhatFailed) {
    if (std::string(MURMEX_PARALLEL).empty()) GTEST_SKIP() << "no GNU parallel (make deps-test installs it)";
    const std::vector<std::string> block = readme_block_holding("parallel --joblog");
    ASSERT_EQ(block.size(), 3u) << "the README's parallel example changed";
    TempDir dir;
    fs::create_directory(dir / "episodes");
    fs::create_directory(dir / "bin");
    fs::create_symlink(tool_for_shell(), dir / "bin" / "murmex-denoise");
    for (const std::string name : {"a", "b", "c"}) {
        write_sound(dir / "episodes" / (name + ".flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kRate, 1,
                    white_noise(kRate, 0.05, static_cast<unsigned>(name[0])));
    }
    write_text(dir / "episodes" / "d.flac", "fLaC and then nothing that decodes");
    auto run_line = [&](const std::string& line) {
        return run_shell("cd '" + dir.path().string() + "' && PATH='" + (dir / "bin").string() + ":'\"$PATH\" && " +
                         line);
    };

    ASSERT_EQ(run_line(block[0]).status, 0);
    const ToolRun first = run_line(block[1]);
    EXPECT_EQ(first.status, 1) << "one file failed: " << first.err;
    EXPECT_EQ(exit_values(dir / "clean" / "jobs.log"),
              (std::map<std::string, int>{
                  {"clean/a.flac", 0}, {"clean/b.flac", 0}, {"clean/c.flac", 0}, {"clean/d.flac", 1}}));
    EXPECT_EQ(names_in(dir / "clean"), (std::vector<std::string>{"a.flac", "b.flac", "c.flac", "jobs.log"}));
    for (const std::string name : {"a", "b", "c"}) {
        EXPECT_EQ(read_sound(dir / "clean" / (name + ".flac")).info.frames, kRate);
    }

    fs::copy_file(dir / "episodes" / "a.flac", dir / "episodes" / "d.flac", fs::copy_options::overwrite_existing);
    const auto before = fs::last_write_time(dir / "clean" / "a.flac");
    const ToolRun retry = run_line(block[2]);
    EXPECT_EQ(retry.status, 0) << retry.err;
    EXPECT_EQ(read_sound(dir / "clean" / "d.flac").info.frames, kRate);
    EXPECT_EQ(fs::last_write_time(dir / "clean" / "a.flac"), before) << "the retry ran a file that had not failed";
}

}  // namespace
}  // namespace denoise_test
