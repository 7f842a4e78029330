/*
 * Turns a binding's raw host pointer into a typed view or value; each accessor first checks the
 * binding's kind, so a mismatch throws before the pointer is read or handed out.
 */
#include "plugin_interface.h"

#include <stdexcept>

namespace murmex {

namespace {

const char* kind_name(PortKind kind) {
    switch (kind) {
    case PortKind::AudioInput: return "an audio input";
    case PortKind::AudioOutput: return "an audio output";
    case PortKind::ControlInput: return "a control input";
    case PortKind::ControlOutput: return "a control output";
    }
    // Reached only by a value outside the four enumerators, which a cast can produce.
    return "of an unknown kind";
}

void require_kind(const PortBinding& binding, PortKind wanted) {
    if (binding.kind != wanted) {
        throw std::logic_error("port \"" + binding.port_spec.name + "\" is " + kind_name(binding.kind) +
                               ", not " + kind_name(wanted));
    }
}

}  // namespace

std::span<const Sample> PortBinding::audio_input() const {
    require_kind(*this, PortKind::AudioInput);
    // A view of the host's buffer, not a copy; a length of 0 gives an empty span.
    return {location, length};
}

std::span<Sample> PortBinding::audio_output() const {
    require_kind(*this, PortKind::AudioOutput);
    return {location, length};
}

Sample PortBinding::control_input() const {
    require_kind(*this, PortKind::ControlInput);
    return *location;
}

Sample& PortBinding::control_output() const {
    require_kind(*this, PortKind::ControlOutput);
    return *location;
}

}  // namespace murmex
