# Writes a C++ file that defines one string constant holding a text file, so
# that a program carries the file and finds it wherever it is installed:
#   cmake -DINPUT=FILE -DOUTPUT=FILE.cpp -DNAME=kName -DHEADER=name.h -P embed_text.cmake
# The constant lives in namespace murmex_denoise and is declared in HEADER.
file(READ "${INPUT}" text)
set(delimiter "murmex_text")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string's closing delimiter")
endif()
file(WRITE "${OUTPUT}.new"
  "// Written by cmake/embed_text.cmake from ${INPUT}; edit that file instead.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace murmex_denoise {\n\n"
  "extern const char* const ${NAME} = R\"${delimiter}(${text})${delimiter}\";\n\n"
  "}  // namespace murmex_denoise\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
