#include "plugin_instance.h"

#include "failure_guard.h"

namespace murmex {

std::unique_ptr<PluginInstance> instantiate_plugin(const PluginDescription& description,
                                                   std::uint64_t sample_rate) noexcept {
    std::unique_ptr<PluginProcessor> processor;
    if (!guarded("factory", [&] { processor = description.factory(description, sample_rate); })) return nullptr;
    auto instance = std::make_unique<PluginInstance>(PluginInstance{&description, std::move(processor), {}, {}});
    // Bindings refer into connections, so its storage must never move.
    instance->connections.reserve(description.ports.size());
    return instance;
}

namespace {

// A control port connected to NULL counts as unconnected: lilv connects every
// port to NULL on instantiation, before the host's buffers. An audio port may
// be NULL for an empty block.
bool has_memory(const PortBinding& binding) {
    const bool control = binding.kind == PortKind::ControlInput || binding.kind == PortKind::ControlOutput;
    return !control || binding.location != nullptr;
}

}  // namespace

void connect_plugin_port(PluginInstance& instance, std::size_t port, Sample* location) noexcept {
    const std::vector<PortSpec>& ports = instance.description->ports;
    if (port >= ports.size()) return;
    if (instance.connections.size() < port + 1) instance.connections.resize(port + 1);
    std::optional<PortBinding>& slot = instance.connections[port];
    // Hosts may reconnect between runs on their audio thread: a binding that
    // exists only moves to the new location, without copying its table entry.
    if (slot) {
        slot->location = location;
        slot->length = 0;
    } else {
        slot = PortBinding{ports[port].kind, ports[port], location, 0};
    }

    std::size_t connected = 0;
    for (const auto& slot : instance.connections) connected += slot && has_memory(*slot);
    instance.bindings.clear();
    if (connected == ports.size()) {
        for (auto& slot : instance.connections) instance.bindings.emplace_back(*slot);
    }
}

void activate_plugin(PluginInstance& instance) noexcept {
    guarded("activate", [&] { instance.processor->activate(); });
}

void run_plugin(PluginInstance& instance, std::size_t sample_count) noexcept {
    for (auto& slot : instance.connections) {
        if (slot && (slot->kind == PortKind::AudioInput || slot->kind == PortKind::AudioOutput)) {
            slot->length = sample_count;
        }
    }
    guarded("run", [&] { instance.processor->run(sample_count, instance.bindings); });
}

void deactivate_plugin(PluginInstance& instance) noexcept {
    guarded("deactivate", [&] { instance.processor->deactivate(); });
}

}  // namespace murmex
