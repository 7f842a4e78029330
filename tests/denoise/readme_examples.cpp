/*
 * Scans the README line by line on each call and returns one indented block with its four spaces
 * cut off: either the first after a marker line, or the one in which the wanted text turns up.
 */
#include "readme_examples.h"

#include <fstream>

namespace denoise_test {

namespace {

constexpr const char* kIndent = "    ";

}  // namespace

std::vector<std::string> readme_block_after(const std::string& marker) {
    std::ifstream readme(MURMEX_README);
    std::vector<std::string> block;
    bool inside = false;
    for (std::string line; std::getline(readme, line);) {
        if (!inside) {
            inside = line.find(marker) != std::string::npos;
        } else if (line.starts_with(kIndent)) {
            block.push_back(line.substr(4));
        } else if (!block.empty()) {
            break;
        }
    }
    return block;
}

std::vector<std::string> readme_block_holding(const std::string& text) {
    std::ifstream readme(MURMEX_README);
    std::vector<std::string> block;
    bool found = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with(kIndent)) {
            block.push_back(line.substr(4));
            found = found || line.find(text) != std::string::npos;
        } else if (found) {
            break;
        } else if (!line.empty()) {
            // A blank line does not clear, so stretches parted only by blank lines count as one
            // block until the text is found.
            block.clear();
        }
    }
    return found ? block : std::vector<std::string>{};
}

}  // namespace denoise_test
