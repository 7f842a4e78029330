// What names the plugin to LV2 hosts. Published: changing it makes every
// saved session that uses the plugin lose it.
#pragma once

namespace murmex {

inline constexpr char kLv2PluginUri[] = "urn:murmex:murmex";

}  // namespace murmex
