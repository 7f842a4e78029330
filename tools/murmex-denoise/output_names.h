// The OUTPUT of each INPUT of a batch, and the checks made on the whole
// batch before any work.
//
// An OUTPUT is named by a pattern in a folder: --output-dir DIR, else each
// INPUT's own folder. The pattern's fields are {name} (INPUT's file name),
// {stem} (that name without its last extension) and {ext} (the extension
// without its dot; a dot just before an empty {ext} goes too). Without
// --output-pattern it is {name}, or {stem}.EXT with --format EXT.
#pragma once

#include "command_line.h"

#include <string>
#include <vector>

namespace murmex_denoise {

struct BatchFile {
    std::string input;
    std::string output;
};

// `pattern` filled in for `input`. Throws Failure on an unknown or unclosed
// field.
std::string expand_pattern(const std::string& pattern, const std::string& input);

// Each INPUT of `settings` with its OUTPUT, in the order given. Throws,
// before anything is read or written, UsageError when an INPUT is standard
// input, the pattern is malformed or absolute beside --output-dir, two
// INPUTs would be written to the same OUTPUT or one INPUT's OUTPUT is
// another INPUT; Failure when DIR is not a folder.
std::vector<BatchFile> batch_files(const Settings& settings);

}  // namespace murmex_denoise
