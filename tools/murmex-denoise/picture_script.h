// picture.gp, the gnuplot script that draws --picture (and `make demo`'s
// picture), carried in the program: cmake/embed_text.cmake writes its
// definition from the file at build time.
#pragma once

namespace murmex_denoise {

extern const char* const kPictureScript;

}  // namespace murmex_denoise
