// What a host learns from the module before it creates an instance.
#include "ladspa_host.h"

#include <gtest/gtest.h>

#include <cstring>

namespace murmex::test {
namespace {

// Checks the static LADSPA descriptor, without instantiating the plugin, against literal values
// written out here. The expected table is indexed by port number, so its row order is part of what
// is checked: moving a port fails even if its words stay the same. The remaining tests cover the
// identity fields, the callback pointers and the lookup by index.
struct PortWord {
    const char* name;
    LADSPA_PortDescriptor descriptor;
    LADSPA_PortRangeHintDescriptor hints;
    float lower, upper;
    float host_default;  // only meaningful where a default hint is set
};

// clang-format off
constexpr PortWord kExpected[kPorts] = {
    {"Audio In",                9,  0x000, 0.0f,   0.0f,     0.0f},
    {"Audio Out",               10, 0x000, 0.0f,   0.0f,     0.0f},
    {"Reduction amount (dB)",   5,  0x083, 0.0f,   48.0f,    12.0f},
    {"Noise level (dB)",        5,  0x103, -144.0f, 0.0f,    -36.0f},
    {"Noise shape (dB/decade)", 5,  0x083, -10.0f, 70.0f,    10.0f},
    {"Filter length",           5,  0x0A3, 0.0f,   16384.0f, 4096.0f},
    {"Residual output",         5,  0x204, 0.0f,   0.0f,     0.0f},
    {"Automatic noise model",   5,  0x244, 0.0f,   0.0f,     1.0f},
    {"Automatic reactivity",    5,  0x083, 0.0f,   1.0f,     0.25f},
    {"Fast mode",               5,  0x204, 0.0f,   0.0f,     0.0f},
    {"latency",                 6,  0x020, 0.0f,   0.0f,     0.0f},
    {"Adaptive gains",          5,  0x204, 0.0f,   0.0f,     0.0f},
};
// clang-format on

TEST(Descriptor, NamesThePlugin) {
    const LADSPA_Descriptor& d = murmex_descriptor();
    EXPECT_EQ(d.UniqueID, 6731u);
    EXPECT_STREQ(d.Label, "murmex");
    EXPECT_STREQ(d.Name, "Murmex");
    EXPECT_STREQ(d.Maker, "Murmex developers");
    EXPECT_STREQ(d.Copyright, "GPL-2.0-or-later");
    // Zero also means LADSPA's in-place-broken bit is clear, so a host may pass one buffer as both
    // input and output.
    EXPECT_EQ(d.Properties, 0) << "runs in place, no real-time claims";
    EXPECT_NE(d.ImplementationData, nullptr);
}

TEST(Descriptor, CarriesTheTwelvePortWords) {
    const LADSPA_Descriptor& d = murmex_descriptor();
    // Fatal, because the loop indexes the descriptor's arrays up to kPorts and a smaller count
    // would read past their end.
    ASSERT_EQ(d.PortCount, kPorts);
    for (unsigned long p = 0; p < kPorts; ++p) {
        const PortWord& e = kExpected[p];
        EXPECT_STREQ(d.PortNames[p], e.name) << p;
        EXPECT_EQ(d.PortDescriptors[p], e.descriptor) << e.name;
        EXPECT_EQ(d.PortRangeHints[p].HintDescriptor, e.hints) << e.name;
        EXPECT_EQ(d.PortRangeHints[p].LowerBound, e.lower) << e.name;
        EXPECT_EQ(d.PortRangeHints[p].UpperBound, e.upper) << e.name;
        // The default is computed from the hint and both bounds: 0 to 48 gives 12, a quarter of
        // the way up, and -144 to 0 gives -36, three quarters up. Changing a bound therefore moves
        // the default too.
        if (LADSPA_IS_HINT_HAS_DEFAULT(d.PortRangeHints[p].HintDescriptor)) {
            EXPECT_EQ(default_value(d.PortRangeHints[p]), e.host_default) << e.name;
        }
    }
    // Counts bytes without the terminator: 9 + 1 + 6 + 1 + 4 for "Reduction amount (dB)".
    EXPECT_EQ(std::strlen(d.PortNames[reduction_port]), 21u);
}

TEST(Descriptor, OffersTheSixCallbacksOnly) {
    const LADSPA_Descriptor& d = murmex_descriptor();
    EXPECT_NE(d.instantiate, nullptr);
    EXPECT_NE(d.connect_port, nullptr);
    EXPECT_NE(d.activate, nullptr);
    EXPECT_NE(d.run, nullptr);
    EXPECT_NE(d.deactivate, nullptr);
    EXPECT_NE(d.cleanup, nullptr);
    // LADSPA makes run_adding optional, and its gain setter must be null whenever it is absent.
    EXPECT_EQ(d.run_adding, nullptr);
    EXPECT_EQ(d.set_run_adding_gain, nullptr);
}

TEST(Descriptor, IndexZeroIsStableAndEveryOtherIndexIsNull) {
    EXPECT_EQ(load_descriptor(1), nullptr) << "before index 0";
    const LADSPA_Descriptor* first = load_descriptor(0);
    ASSERT_NE(first, nullptr);
    // Compares addresses, not contents: repeated lookups must return the same descriptor object.
    EXPECT_EQ(load_descriptor(0), first);
    for (unsigned long index : {1ul, 2ul, 11ul, 12ul, ~0ul}) EXPECT_EQ(load_descriptor(index), nullptr) << index;
    // Asked again after the out-of-range lookups, which must leave index 0 unaffected.
    EXPECT_EQ(load_descriptor(0), first);
}

}  // namespace
}  // namespace murmex::test
