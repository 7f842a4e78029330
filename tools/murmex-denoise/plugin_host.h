// Loading murmex.so the way any LADSPA host does: dlopen, ladspa_descriptor,
// and the descriptor labelled "murmex"; and one running instance of it.
//
// Lookup order when no path is given: next to the executable, then
// <exe_dir>/../lib/ladspa (the installed layout), then each folder of
// LADSPA_PATH, then the standard LADSPA folders.
#pragma once

#include <ladspa.h>

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmex_denoise {

inline constexpr const char* kPluginLabel = "murmex";
inline constexpr const char* kPluginFile = "murmex.so";

struct LibraryCloser {
    void operator()(void* library) const noexcept { dlclose(library); }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

// A loaded library and its "murmex" descriptor, valid while this object lives.
class Plugin {
public:
    // Throws Failure when the file cannot be loaded or holds no such plugin.
    static Plugin load(const std::filesystem::path& file);

    const LADSPA_Descriptor& descriptor() const { return *descriptor_; }
    const std::filesystem::path& path() const { return path_; }

private:
    Plugin(std::filesystem::path path, LibraryHandle library, const LADSPA_Descriptor* descriptor)
        : path_(std::move(path)), library_(std::move(library)), descriptor_(descriptor) {}

    std::filesystem::path path_;
    LibraryHandle library_;
    const LADSPA_Descriptor* descriptor_;
};

// The files tried, in order, when no --plugin is given.
std::vector<std::filesystem::path> plugin_search_path();

// Loads `explicit_path` (a file, or a folder holding murmex.so) when given,
// else the first candidate of plugin_search_path() that loads.
Plugin find_plugin(const std::optional<std::string>& explicit_path);

// One instance: instantiated at construction, cleaned up (and deactivated
// when active) at destruction.
class HostedPlugin {
public:
    HostedPlugin(const Plugin& plugin, unsigned long sample_rate);
    ~HostedPlugin();
    HostedPlugin(const HostedPlugin&) = delete;
    HostedPlugin& operator=(const HostedPlugin&) = delete;

    void connect(unsigned long port, LADSPA_Data* location);
    void activate();
    void run(unsigned long sample_count);

private:
    struct Cleanup {
        const LADSPA_Descriptor* descriptor;
        void operator()(void* handle) const noexcept { descriptor->cleanup(handle); }
    };

    const LADSPA_Descriptor* descriptor_;
    std::unique_ptr<void, Cleanup> handle_;
    bool active_ = false;
};

}  // namespace murmex_denoise
