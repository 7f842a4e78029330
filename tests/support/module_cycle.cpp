/*
 * Opens the module, takes its descriptor, runs one instance through its whole life and closes the
 * module again. Descriptors point into the loaded module, so they must not be used after unload,
 * and instances must be cleaned up before it.
 */
#include "module_cycle.h"

#include "starting_controls.h"

#include <dlfcn.h>

#include <cstdio>
#include <vector>

namespace murmex::test {

namespace {
constexpr unsigned long kFirstControl = 2;
constexpr unsigned long kFilterLengthPort = 5;
constexpr unsigned long kLatencyPort = 10;
}  // namespace

LoadedPlugin::LoadedPlugin() : library_(dlopen(MURMEX_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL)) {
    if (library_ == nullptr) std::fprintf(stderr, "dlopen: %s\n", dlerror());
}

LoadedPlugin::~LoadedPlugin() { unload(); }

const LADSPA_Descriptor* LoadedPlugin::descriptor() const {
    // A failed load gives a null descriptor, so callers need only one check.
    if (library_ == nullptr) return nullptr;
    auto entry = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library_, "ladspa_descriptor"));
    return entry == nullptr ? nullptr : entry(0);
}

void LoadedPlugin::unload() {
    if (library_ != nullptr) dlclose(library_);
    // Clearing the pointer lets the destructor follow an explicit unload without closing the
    // library twice.
    library_ = nullptr;
}

float run_one_instance(const LADSPA_Descriptor& d) {
    LADSPA_Handle handle = d.instantiate(&d, 48000);
    if (handle == nullptr) return -1.0f;
    std::vector<float> controls = starting_controls(d);
    controls[kFilterLengthPort] = 1024.0f;
    // A value the plugin should overwrite: -1 coming back means no latency was written, or, from
    // the early return, no instance was made.
    controls[kLatencyPort] = -1.0f;
    std::vector<float> in(8192, 0.25f), out(in.size());
    // This loop also connects the latency output, so the list needs an entry for every port.
    for (unsigned long p = kFirstControl; p < d.PortCount; ++p) d.connect_port(handle, p, &controls[p]);
    d.connect_port(handle, 0, in.data());
    d.connect_port(handle, 1, out.data());
    d.activate(handle);
    d.run(handle, in.size());
    d.deactivate(handle);
    d.cleanup(handle);
    return controls[kLatencyPort];
}

bool load_run_unload() {
    LoadedPlugin plugin;
    const LADSPA_Descriptor* d = plugin.descriptor();
    if (d == nullptr) return false;
    run_one_instance(*d);
    return true;
}

}  // namespace murmex::test
