// The life of the module in a host that scans and then uses it, for valgrind:
// load, two instances run side by side, cleanup, unload; then more cycles of
// load, run, unload (given on the command line, default none); a last load
// and unload; exit. Memcheck then sees every allocation and release.
#include "module_cycle.h"
#include "starting_controls.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using murmex::test::LoadedPlugin;

bool two_instances_side_by_side(const LADSPA_Descriptor& d) {
    constexpr unsigned long kFilterLength = 5, kAutomatic = 7, kLatency = 10;
    std::array<LADSPA_Handle, 2> handles{d.instantiate(&d, 44100), d.instantiate(&d, 48000)};
    std::array<std::vector<float>, 2> controls{};
    std::vector<float> in(20000), out(in.size());
    for (std::size_t t = 0; t < in.size(); ++t) in[t] = static_cast<float>((t * 7919) % 1000) / 1000.0f - 0.5f;
    for (std::size_t i = 0; i < handles.size(); ++i) {
        if (handles[i] == nullptr) return false;
        // The port defaults; the second instance with a shorter filter and
        // the manual model.
        controls[i] = murmex::test::starting_controls(d);
        controls[i][kFilterLength] = i == 0 ? 1024.0f : 300.0f;
        controls[i][kAutomatic] = i == 0 ? 1.0f : 0.0f;
        for (unsigned long p = 2; p < d.PortCount; ++p) d.connect_port(handles[i], p, &controls[i][p]);
        d.activate(handles[i]);
    }
    for (std::size_t at = 0; at < in.size(); at += 1000) {
        for (LADSPA_Handle h : handles) {
            d.connect_port(h, 0, &in[at]);
            d.connect_port(h, 1, &out[at]);
            d.run(h, 1000);
        }
    }
    for (LADSPA_Handle h : handles) {
        d.deactivate(h);
        d.cleanup(h);
    }
    return controls[0][kLatency] == 2048.0f && controls[1][kLatency] == 1024.0f;
}

}  // namespace

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 0;
    {
        LoadedPlugin plugin;
        const LADSPA_Descriptor* d = plugin.descriptor();
        if (d == nullptr || !two_instances_side_by_side(*d)) return 2;
    }
    for (int cycle = 0; cycle < cycles; ++cycle) {
        if (!murmex::test::load_run_unload()) return 2;
    }
    LoadedPlugin last;
    if (last.descriptor() == nullptr) return 2;
    last.unload();
    std::puts("done");
    return 0;
}
