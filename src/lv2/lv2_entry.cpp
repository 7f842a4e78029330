// The LV2 plugin's only entry point, its descriptor and the host callbacks:
// the twin of src/lib/ladspa_entry.cpp. This file converts; plugin_instance
// guards and binds, the processor does the work. The ports, their order and
// their meaning are the LADSPA table's (the bundle's Turtle is written from
// it), so a port index is the same number in both standards.
#include "failure_guard.h"
#include "fft_plan.h"
#include "lv2_identity.h"
#include "plugin_description.h"
#include "plugin_instance.h"

#include <lv2/core/lv2.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace murmex {

namespace {

// Runs once, before the first descriptor is built: hosts ask for it from
// their main thread while scanning, before any plan can exist, so FFTW's
// planner is made thread-safe before another thread could be inside it.
void on_first_descriptor_request() { prepare_fft_planning(); }

PluginInstance& instance_of(LV2_Handle handle) { return *static_cast<PluginInstance*>(handle); }

const PluginDescription& description_of(const LV2_Descriptor* descriptor);

// LV2 gives the rate as a double; the factory takes whole samples per second
// (and ignores them), so any value a host passes must convert.
std::uint64_t whole_rate(double sample_rate) {
    constexpr double kLargest = 1e18;
    return sample_rate > 0.0 && sample_rate < kLargest ? static_cast<std::uint64_t>(sample_rate) : 0;
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double sample_rate, const char*,
                       const LV2_Feature* const*) noexcept {
    return instantiate_plugin(description_of(descriptor), whole_rate(sample_rate)).release();
}

void connect_port(LV2_Handle handle, std::uint32_t port, void* location) noexcept {
    connect_plugin_port(instance_of(handle), port, static_cast<Sample*>(location));
}

void activate(LV2_Handle handle) noexcept { activate_plugin(instance_of(handle)); }

void run(LV2_Handle handle, std::uint32_t sample_count) noexcept { run_plugin(instance_of(handle), sample_count); }

void deactivate(LV2_Handle handle) noexcept { deactivate_plugin(instance_of(handle)); }

void cleanup(LV2_Handle handle) noexcept { std::unique_ptr<PluginInstance>(&instance_of(handle)).reset(); }

// No extension: no state, no worker, no options.
const void* extension_data(const char*) noexcept { return nullptr; }

// The descriptor with the description its callbacks create instances of.
// Built in place and never moved: instances point into the description.
struct CachedPlugin {
    LV2_Descriptor descriptor;
    PluginDescription description;
};

// Process-wide and built on first use; released when the library is unloaded
// or the process exits (the destructor of a function-local static).
class DescriptorCache {
public:
    // Building inside the static's initialisation makes concurrent first
    // calls safe without a lock.
    DescriptorCache() {
        on_first_descriptor_request();
        build();
    }

    // One plugin: URI and description belong together, so only index 0.
    const LV2_Descriptor* lookup(std::uint32_t index) {
        if (index != 0) return nullptr;
        if (!entry_) build();
        return entry_ ? &entry_->descriptor : nullptr;
    }

    // Only descriptors this cache handed out reach the callbacks.
    const PluginDescription& description() const { return entry_->description; }

private:
    void build() {
        guarded("get_ladspa_descriptor", [&] {
            std::optional<PluginDescription> description = get_ladspa_descriptor(0);
            if (!description) return;
            entry_ = std::make_unique<CachedPlugin>(CachedPlugin{
                {kLv2PluginUri, instantiate, connect_port, activate, run, deactivate, cleanup, extension_data},
                std::move(*description)});
        });
    }

    std::unique_ptr<CachedPlugin> entry_;
};

DescriptorCache& descriptor_cache() {
    static DescriptorCache cache;
    return cache;
}

const PluginDescription& description_of(const LV2_Descriptor*) { return descriptor_cache().description(); }

}  // namespace

}  // namespace murmex

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
    return murmex::descriptor_cache().lookup(index);
}
