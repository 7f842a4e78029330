// A file name's extension as the tool compares it: without the dot, in lower
// case ("Take.WAV" gives "wav", a name without one gives "").
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

namespace murmex_denoise {

inline std::string lowercase(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

inline std::string lowercase_extension(const std::string& name) {
    const std::string dotted = std::filesystem::path(name).extension().string();
    return dotted.empty() ? "" : lowercase(dotted.substr(1));
}

}  // namespace murmex_denoise
