// A LADSPA module labelled "murmex" that copies its input to its output: run
// through murmex-denoise in place of the plugin, it leaves the tool's own
// cost (start-up, reading, writing), which the whole-process figure deducts.
#include <ladspa.h>

#include <algorithm>
#include <array>

namespace {

struct Copier {
    LADSPA_Data* in = nullptr;
    LADSPA_Data* out = nullptr;
};

LADSPA_Handle instantiate(const LADSPA_Descriptor*, unsigned long) { return new Copier; }

void connect(LADSPA_Handle handle, unsigned long port, LADSPA_Data* location) {
    auto* copier = static_cast<Copier*>(handle);
    (port == 0 ? copier->in : copier->out) = location;
}

void run(LADSPA_Handle handle, unsigned long count) {
    auto* copier = static_cast<Copier*>(handle);
    std::copy_n(copier->in, count, copier->out);
}

void cleanup(LADSPA_Handle handle) { delete static_cast<Copier*>(handle); }

const std::array<LADSPA_PortDescriptor, 2> kPorts = {LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
                                                     LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO};
const std::array<const char*, 2> kNames = {"Input", "Output"};
const std::array<LADSPA_PortRangeHint, 2> kHints = {};

const LADSPA_Descriptor kDescriptor = {
    .UniqueID = 1,
    .Label = "murmex",
    .Properties = LADSPA_PROPERTY_HARD_RT_CAPABLE,
    .Name = "Copy (benchmark)",
    .Maker = "benchmark",
    .Copyright = "None",
    .PortCount = 2,
    .PortDescriptors = kPorts.data(),
    .PortNames = kNames.data(),
    .PortRangeHints = kHints.data(),
    .ImplementationData = nullptr,
    .instantiate = instantiate,
    .connect_port = connect,
    .activate = nullptr,
    .run = run,
    .run_adding = nullptr,
    .set_run_adding_gain = nullptr,
    .deactivate = nullptr,
    .cleanup = cleanup,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(unsigned long index) {
    return index == 0 ? &kDescriptor : nullptr;
}
