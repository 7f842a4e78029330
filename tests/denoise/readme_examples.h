// The README's example blocks (indented four spaces), for the tests that run
// them as written.
#pragma once

#include <string>
#include <vector>

namespace denoise_test {

// The lines, without their indentation, of the block that follows the line
// holding `marker` (an HTML comment in the README); none when it is missing.
std::vector<std::string> readme_block_after(const std::string& marker);

// The lines of the block that holds `text`; none when no block does.
std::vector<std::string> readme_block_holding(const std::string& text);

}  // namespace denoise_test
