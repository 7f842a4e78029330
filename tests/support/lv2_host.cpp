/*
 * Loads the built bundle into one lilv world on first use and runs plugin instances from it. The
 * world stays alive because the plugin pointer belongs to it. As with the LADSPA host, controls
 * are connected and the instance activated before the first run, and each run rebinds just the
 * audio ports.
 */
#include "lv2_host.h"

#include <stdexcept>

namespace murmex::test {

namespace {

struct LoadedBundle {
    LilvWorld* world;
    const LilvPlugin* plugin;
};

const LoadedBundle& loaded_bundle() {
    static const LoadedBundle bundle = [] {
        LilvWorld* world = lilv_world_new();
        // The trailing slash matters: lilv expects a bundle URI to name a directory.
        LilvNode* bundle_uri = lilv_new_file_uri(world, nullptr, MURMEX_LV2_BUNDLE "/");
        lilv_world_load_bundle(world, bundle_uri);
        lilv_node_free(bundle_uri);
        LilvNode* plugin_uri = lilv_new_uri(world, "urn:murmex:murmex");
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), plugin_uri);
        // The URI node served only for the lookup; the plugin found does not depend on it.
        lilv_node_free(plugin_uri);
        if (plugin == nullptr) throw std::runtime_error("no urn:murmex:murmex in " MURMEX_LV2_BUNDLE);
        return LoadedBundle{world, plugin};
    }();
    return bundle;
}

}  // namespace

LilvWorld& lv2_world() { return *loaded_bundle().world; }

const LilvPlugin& murmex_lv2_plugin() { return *loaded_bundle().plugin; }

Lv2Instance::Lv2Instance(double sample_rate)
    : instance(lilv_plugin_instantiate(&murmex_lv2_plugin(), sample_rate, nullptr)) {
    if (instance == nullptr) throw std::runtime_error("lilv_plugin_instantiate failed");
    // lilv writes one float per port into the array below, so the count has to match kPorts before
    // that call.
    if (lilv_plugin_get_num_ports(&murmex_lv2_plugin()) != kPorts) throw std::runtime_error("the bundle's port count");
    std::array<float, kPorts> defaults{};
    lilv_plugin_get_port_ranges_float(&murmex_lv2_plugin(), nullptr, nullptr, defaults.data());
    // Only control inputs are copied, since lilv reports NaN for ports without a default, which
    // would otherwise reach the audio and latency slots.
    for (const HostPort p : kControlInputs) controls[p] = defaults[p];
}

Lv2Instance::~Lv2Instance() { lilv_instance_free(instance); }

void Lv2Instance::connect_port(unsigned long port, float* location) {
    lilv_instance_connect_port(instance, static_cast<std::uint32_t>(port), location);
}

void Lv2Instance::connect_controls() {
    for (const HostPort p : kControlInputs) connect_port(p, &controls[p]);
    connect_port(latency_port, &latency);
}

void Lv2Instance::activate() { lilv_instance_activate(instance); }

void Lv2Instance::run(const float* in, float* out, std::size_t count) {
    connect_port(in_port, const_cast<float*>(in));
    connect_port(out_port, out);
    lilv_instance_run(instance, static_cast<std::uint32_t>(count));
}

std::vector<float> Lv2Instance::process(std::span<const float> in, std::size_t block) {
    return process_in_blocks(in, block, [this](const float* x, float* y, std::size_t n) { run(x, y, n); });
}

}  // namespace murmex::test
