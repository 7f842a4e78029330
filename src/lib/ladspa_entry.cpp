// The library's only entry point, its descriptor cache and the host
// callbacks. This file converts; plugin_instance guards and binds, the
// processor does the work.
#include "failure_guard.h"
#include "fft_plan.h"
#include "plugin_description.h"
#include "plugin_instance.h"

#include <ladspa.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmex {

static_assert(std::is_same_v<LADSPA_Data, Sample>);

namespace {

// One standard descriptor and everything it points to. Built in place and
// never moved, so the pointers inside stay valid for the cache's lifetime.
struct CachedDescriptor {
    LADSPA_Descriptor descriptor{};
    std::unique_ptr<PluginDescription> description;  // ImplementationData
    std::string label, name, maker, copyright;
    std::vector<LADSPA_PortDescriptor> port_descriptors;
    std::vector<std::string> port_name_texts;
    std::vector<const char*> port_names;
    std::vector<LADSPA_PortRangeHint> port_range_hints;
};

PluginInstance& instance_of(LADSPA_Handle handle) { return *static_cast<PluginInstance*>(handle); }

LADSPA_Handle instantiate(const LADSPA_Descriptor* descriptor, unsigned long sample_rate) noexcept {
    const auto& description = *static_cast<const PluginDescription*>(descriptor->ImplementationData);
    return instantiate_plugin(description, sample_rate).release();
}

void connect_port(LADSPA_Handle handle, unsigned long port, LADSPA_Data* location) noexcept {
    connect_plugin_port(instance_of(handle), port, location);
}

void activate(LADSPA_Handle handle) noexcept { activate_plugin(instance_of(handle)); }

void run(LADSPA_Handle handle, unsigned long sample_count) noexcept { run_plugin(instance_of(handle), sample_count); }

void deactivate(LADSPA_Handle handle) noexcept { deactivate_plugin(instance_of(handle)); }

void cleanup(LADSPA_Handle handle) noexcept { std::unique_ptr<PluginInstance>(&instance_of(handle)).reset(); }

// The conversion of a description into the standard's record.
std::unique_ptr<CachedDescriptor> to_ladspa(PluginDescription description) {
    auto cached = std::make_unique<CachedDescriptor>();
    CachedDescriptor& c = *cached;
    c.description = std::make_unique<PluginDescription>(std::move(description));
    const PluginDescription& d = *c.description;
    c.label = d.label;
    c.name = d.name;
    c.maker = d.maker;
    c.copyright = d.copyright;
    for (const PortSpec& port : d.ports) {
        c.port_descriptors.push_back(static_cast<LADSPA_PortDescriptor>(port.kind));
        c.port_name_texts.push_back(port.name);
        LADSPA_PortRangeHint hint{};
        hint.HintDescriptor = port.hints.value_or(0) | (port.default_hint ? static_cast<int>(*port.default_hint) : 0) |
                              (port.lower_bound ? LADSPA_HINT_BOUNDED_BELOW : 0) |
                              (port.upper_bound ? LADSPA_HINT_BOUNDED_ABOVE : 0);
        hint.LowerBound = port.lower_bound.value_or(0.0f);
        hint.UpperBound = port.upper_bound.value_or(0.0f);
        c.port_range_hints.push_back(hint);
    }
    for (const std::string& text : c.port_name_texts) c.port_names.push_back(text.c_str());

    LADSPA_Descriptor& l = c.descriptor;
    l.UniqueID = static_cast<unsigned long>(d.unique_id);
    l.Label = c.label.c_str();
    l.Properties = d.properties;
    l.Name = c.name.c_str();
    l.Maker = c.maker.c_str();
    l.Copyright = c.copyright.c_str();
    l.PortCount = d.ports.size();
    l.PortDescriptors = c.port_descriptors.data();
    l.PortNames = c.port_names.data();
    l.PortRangeHints = c.port_range_hints.data();
    l.ImplementationData = c.description.get();
    l.instantiate = instantiate;
    l.connect_port = connect_port;
    l.activate = activate;
    l.run = run;
    l.run_adding = nullptr;
    l.set_run_adding_gain = nullptr;
    l.deactivate = deactivate;
    l.cleanup = cleanup;
    return cached;
}

// Process-wide and built on first use; released when the library is unloaded
// or the process exits (the destructor of a function-local static).
class DescriptorCache {
public:
    // Building every descriptor the library has inside the static's
    // initialisation makes concurrent first calls safe without a lock. Hosts
    // ask for descriptors before any instance exists, so FFTW's planner is
    // made thread-safe here, before this library can make a plan.
    DescriptorCache() {
        prepare_fft_planning();
        while (build(entries_.size())) {
        }
    }

    const LADSPA_Descriptor* lookup(std::size_t index) {
        if (index < entries_.size()) return &entries_[index]->descriptor;
        return build(index) ? &entries_[index]->descriptor : nullptr;
    }

private:
    // Appends the descriptor for `index` when the library has one there.
    bool build(std::size_t index) {
        if (index != entries_.size()) return false;
        bool found = false;
        guarded("get_ladspa_descriptor", [&] {
            std::optional<PluginDescription> description = get_ladspa_descriptor(index);
            if (!description) return;
            entries_.push_back(to_ladspa(std::move(*description)));
            found = true;
        });
        return found;
    }

    std::vector<std::unique_ptr<CachedDescriptor>> entries_;
};

}  // namespace

}  // namespace murmex

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(unsigned long index) {
    static murmex::DescriptorCache cache;
    return cache.lookup(index);
}
