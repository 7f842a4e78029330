/*
 * Works out where the result of each INPUT in a batch goes and stops the batch when names collide.
 * batch_files picks the pattern, checks the output folder, fills the pattern in for one INPUT
 * after another and then hands the whole list to refuse_clashes. Clashes are judged by file
 * identity rather than by spelling. The disk is looked at but not changed here, and the first
 * problem found is thrown.
 */
#include "output_names.h"

#include "failure.h"
#include "sound_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace murmex_denoise {

namespace fs = std::filesystem;

namespace {

// What makes two names the same file: the same device and inode where the
// file exists, else the same path once symlinks and dots are resolved.
std::string identity(const std::string& name) {
    // stat follows symlinks, so a link, its target and a hard link to that target get the same
    // identity. The prefixes "node" and "path" keep the two kinds of key from matching each other.
    struct stat info {};
    if (stat(name.c_str(), &info) == 0) {
        return "node " + std::to_string(info.st_dev) + " " + std::to_string(info.st_ino);
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(name, error);
    // The file need not exist: the part of the path that does is resolved and the rest is tidied,
    // so out/./a.wav and out/a.wav agree.
    fs::path resolved = fs::weakly_canonical(absolute, error);
    if (error) resolved = absolute.lexically_normal();
    return "path " + resolved.string();
}

std::string default_pattern(const Settings& settings) {
    return settings.format ? "{stem}." + *settings.format : "{name}";
}

void check_output_folder(const Settings& settings, const std::string& pattern) {
    if (!settings.output_dir) return;
    // Joining a folder with an absolute path drops the folder, so DIR would be silently ignored.
    if (fs::path(pattern).is_absolute()) {
        throw UsageError("--output-pattern " + pattern + " is an absolute path; it cannot go with --output-dir");
    }
    std::error_code error;
    if (!fs::exists(*settings.output_dir, error)) {
        throw Failure("--output-dir " + *settings.output_dir + " does not exist");
    }
    if (!fs::is_directory(*settings.output_dir, error)) {
        throw Failure("--output-dir " + *settings.output_dir + " is not a folder");
    }
}

void refuse_clashes(const std::vector<BatchFile>& files) {
    std::unordered_map<std::string, std::size_t> inputs;  // the first INPUT of each identity
    // The inputs are indexed before the first comparison, so an OUTPUT is also caught when the
    // INPUT it hits comes later in the list.
    for (std::size_t i = 0; i < files.size(); ++i) inputs.try_emplace(identity(files[i].input), i);
    std::unordered_map<std::string, std::size_t> outputs;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string output = identity(files[i].output);
        // An OUTPUT that is its own INPUT passes here, as with {name} and no --output-dir.
        if (const auto input = inputs.find(output); input != inputs.end() && input->second != i) {
            throw UsageError(files[i].output + ", the OUTPUT of " + files[i].input + ", is also INPUT " +
                             files[input->second].input + "; nothing was written");
        }
        if (const auto [earlier, added] = outputs.try_emplace(output, i); !added) {
            throw UsageError("INPUTs " + files[earlier->second].input + " and " + files[i].input +
                             " would both be written to " + files[i].output + "; nothing was written");
        }
    }
}

}  // namespace

std::string expand_pattern(const std::string& pattern, const std::string& input) {
    const fs::path name = fs::path(input).filename();
    std::string extension = name.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    const std::pair<std::string_view, std::string> fields[] = {
        {"name", name.string()}, {"stem", name.stem().string()}, {"ext", extension}};
    std::string result;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '{') {
            result += pattern[i];
            continue;
        }
        const std::size_t close = pattern.find('}', i);
        if (close == std::string::npos) throw UsageError("--output-pattern " + pattern + ": a { without its }");
        const std::string_view field = std::string_view(pattern).substr(i + 1, close - i - 1);
        const auto* found = std::ranges::find(fields, field, &std::pair<std::string_view, std::string>::first);
        if (found == std::end(fields)) {
            throw UsageError("--output-pattern " + pattern + ": no field {" + std::string(field) +
                             "}; the fields are {name}, {stem} and {ext}");
        }
        // For an INPUT named take, {stem}.{ext} has built "take." by now and ends as "take".
        if (field == "ext" && extension.empty() && result.ends_with('.')) result.pop_back();
        // Filled-in text is not scanned again, so braces in a file's name are copied as they are.
        result += found->second;
        i = close;
    }
    return result;
}

std::vector<BatchFile> batch_files(const Settings& settings) {
    const std::string pattern = settings.output_pattern.value_or(default_pattern(settings));
    check_output_folder(settings, pattern);
    std::vector<BatchFile> files;
    for (const std::string& input : settings.files) {
        if (input == kStandardStream) throw UsageError("standard input cannot be one of several INPUTs; name a file");
        // The parent of a bare name such as a.wav is empty, and joining to an empty path leaves
        // the OUTPUT relative to the current folder.
        const fs::path folder = settings.output_dir ? fs::path(*settings.output_dir) : fs::path(input).parent_path();
        files.push_back({input, (folder / expand_pattern(pattern, input)).string()});
    }
    refuse_clashes(files);
    return files;
}

}  // namespace murmex_denoise
