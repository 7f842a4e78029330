// Build step: writes the LV2 bundle's manifest.ttl and murmex.ttl from the
// plugin description.
//   write_bundle_turtle BUNDLE_DIR BINARY_FILE_NAME
#include "plugin_turtle.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

// Names the file on disk and is also the manifest's reference to it, so the two agree.
constexpr char kPluginFile[] = "murmex.ttl";

// Opens, fills and closes one file, replacing any earlier content. An exception from the callback
// passes through and leaves the file with what was written so far.
template <class Write>
void write_file(const std::string& path, Write&& write) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    write(out);
    // Closing flushes the buffer, so the test after it catches a failed open, write or final flush
    // alike.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

// Returns 2 for wrong usage, 1 when anything throws and 0 once both files are written.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BUNDLE_DIR BINARY_FILE_NAME\n", argv[0]);
        return 2;
    }
    try {
        const std::string bundle = argv[1], binary = argv[2];
        const std::optional<murmex::PluginDescription> description = murmex::get_ladspa_descriptor(0);
        if (!description) throw std::runtime_error("the library describes no plugin");
        write_file(bundle + "/manifest.ttl",
                   [&](std::ostream& out) { murmex::write_manifest(out, binary, kPluginFile); });
        write_file(bundle + "/" + kPluginFile,
                   [&](std::ostream& out) { murmex::write_plugin_turtle(out, *description); });
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "write_bundle_turtle: %s\n", failure.what());
        return 1;
    }
    return 0;
}
