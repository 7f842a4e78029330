/*
 * Opens the plugin module on the first descriptor request and drives instances through the
 * function pointers it returns. An instance must have its controls connected and be activated
 * before it runs, because a run binds only the audio ports.
 */
#include "ladspa_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace murmex::test {

namespace {

LADSPA_Descriptor_Function entry_point() {
    // The static's initialisation runs once even when several threads arrive together; if it
    // throws, the next call tries again.
    static const LADSPA_Descriptor_Function function = [] {
        void* library = dlopen(MURMEX_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
        auto* f = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"));
        if (f == nullptr) throw std::runtime_error("no ladspa_descriptor");
        return f;
    }();
    return function;
}

}  // namespace

const LADSPA_Descriptor* load_descriptor(unsigned long index) { return entry_point()(index); }

const LADSPA_Descriptor& murmex_descriptor() {
    const LADSPA_Descriptor* d = load_descriptor(0);
    if (d == nullptr) throw std::runtime_error("the module has no plugin 0");
    return *d;
}

HostInstance::HostInstance(unsigned long sample_rate)
    : handle(murmex_descriptor().instantiate(&murmex_descriptor(), sample_rate)), descriptor(murmex_descriptor()) {
    // Throwing here skips the destructor, so cleanup is never called with a null handle.
    if (handle == nullptr) throw std::runtime_error("instantiate failed");
    // The copy reads kPorts values, so the list must hold at least that many.
    const std::vector<float> defaults = starting_controls(descriptor);
    std::copy_n(defaults.begin(), controls.size(), controls.begin());
}

HostInstance::~HostInstance() { descriptor.cleanup(handle); }

void HostInstance::connect_controls() {
    // The plugin receives addresses, so tests can change a control between runs without
    // reconnecting it.
    for (const HostPort p : kControlInputs) descriptor.connect_port(handle, p, &controls[p]);
    descriptor.connect_port(handle, latency_port, &latency);
}

void HostInstance::activate() { descriptor.activate(handle); }

void HostInstance::run(const float* in, float* out, std::size_t count) {
    descriptor.connect_port(handle, in_port, const_cast<float*>(in));
    descriptor.connect_port(handle, out_port, out);
    descriptor.run(handle, count);
}

std::vector<float> HostInstance::process(std::span<const float> in, std::size_t block) {
    return process_in_blocks(in, block, [this](const float* x, float* y, std::size_t n) { run(x, y, n); });
}

}  // namespace murmex::test
