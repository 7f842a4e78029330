#include "ladspa_host.h"

#include <dlfcn.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace murmex::test {

namespace {

LADSPA_Descriptor_Function entry_point() {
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

float default_value(const LADSPA_PortRangeHint& hint) {
    const LADSPA_PortRangeHintDescriptor h = hint.HintDescriptor;
    const float lo = hint.LowerBound, hi = hint.UpperBound;
    switch (h & LADSPA_HINT_DEFAULT_MASK) {
    case LADSPA_HINT_DEFAULT_MINIMUM: return lo;
    case LADSPA_HINT_DEFAULT_LOW: return lo * 0.75f + hi * 0.25f;
    case LADSPA_HINT_DEFAULT_MIDDLE: return lo * 0.5f + hi * 0.5f;
    case LADSPA_HINT_DEFAULT_HIGH: return lo * 0.25f + hi * 0.75f;
    case LADSPA_HINT_DEFAULT_MAXIMUM: return hi;
    case LADSPA_HINT_DEFAULT_0: return 0.0f;
    case LADSPA_HINT_DEFAULT_1: return 1.0f;
    case LADSPA_HINT_DEFAULT_100: return 100.0f;
    case LADSPA_HINT_DEFAULT_440: return 440.0f;
    default: return 0.0f;
    }
}

HostInstance::HostInstance(unsigned long sample_rate)
    : handle(murmex_descriptor().instantiate(&murmex_descriptor(), sample_rate)), descriptor(murmex_descriptor()) {
    if (handle == nullptr) throw std::runtime_error("instantiate failed");
    for (unsigned long p = reduction_port; p < latency_port; ++p) controls[p] = default_value(descriptor.PortRangeHints[p]);
}

HostInstance::~HostInstance() { descriptor.cleanup(handle); }

void HostInstance::connect_controls() {
    for (unsigned long p = reduction_port; p < latency_port; ++p) descriptor.connect_port(handle, p, &controls[p]);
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
