// Loading and unloading the built module the way a scanning host does: each
// LoadedPlugin is one dlopen, released by dlclose.
#pragma once

#include <ladspa.h>

namespace murmex::test {

class LoadedPlugin {
public:
    LoadedPlugin();
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    bool loaded() const { return library_ != nullptr; }
    const LADSPA_Descriptor* descriptor() const;  // ladspa_descriptor(0)
    void unload();

private:
    void* library_;
};

// One instance at the port defaults (filter length 1024) over a block that
// fills a few frames, so the module has made and used its FFT plans;
// returns the latency it reported.
float run_one_instance(const LADSPA_Descriptor& d);

// A whole cycle: load, one instance, unload. Returns false if loading failed.
bool load_run_unload();

}  // namespace murmex::test
