// The default a LADSPA host derives from a port's selector and bounds, which
// the LV2 bundle states as lv2:default: ladspa.h's rules, worked by hand.
#include "port_defaults.h"
#include "plugin_description.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace murmex::test {
namespace {

// One row of the rule table: the selector and bounds a port declares, and the default a host
// should derive from them. An empty `selector` means the port states no default, and an empty
// bound means the port leaves that side open.
struct DefaultCase {
    const char* name;
    std::optional<DefaultHint> selector;
    int hints;
    std::optional<Sample> lower, upper;
    std::optional<Sample> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DefaultCase; failures then print the row's name instead of its raw bytes.
void PrintTo(const DefaultCase& c, std::ostream* out) { *out << c.name; }

class HostDefault : public testing::TestWithParam<DefaultCase> {};

TEST_P(HostDefault, FollowsLadspaRules) {
    const DefaultCase& c = GetParam();
    const PortSpec port{"port", PortKind::ControlInput, c.hints, c.selector, c.lower, c.upper};
    const std::optional<Sample> value = host_default(port);
    // Fatal on purpose: the dereference of `value` below relies on both optionals being filled or
    // empty together.
    ASSERT_EQ(value.has_value(), c.expected.has_value());
    if (c.expected) {
        EXPECT_FLOAT_EQ(*value, *c.expected);
    }
}

using enum DefaultHint;
constexpr int kLog = hint::logarithmic;
// Low weighs the bounds 3:1 towards the lower one, High 3:1 towards the upper: -48 * 0.75 + 0 *
// 0.25 = -36, and -144 * 0.25 + 0 * 0.75 = -36. On a logarithmic port the same weights apply to
// the logarithms: 1^0.75 * 10000^0.25 = 10, and the middle of 20 and 20000 is sqrt(400000), about
// 632.46.
INSTANTIATE_TEST_SUITE_P(Selectors, HostDefault,
                         testing::Values(DefaultCase{"none", std::nullopt, 0, 0.0f, 1.0f, std::nullopt},
                                         DefaultCase{"minimum", Minimum, 0, -3.0f, 5.0f, -3.0f},
                                         DefaultCase{"low", Low, 0, 0.0f, 48.0f, 12.0f},
                                         DefaultCase{"low_negative", Low, 0, -48.0f, 0.0f, -36.0f},
                                         DefaultCase{"middle", Middle, 0, -10.0f, 70.0f, 30.0f},
                                         DefaultCase{"high", High, 0, -144.0f, 0.0f, -36.0f},
                                         DefaultCase{"maximum", Maximum, 0, -3.0f, 5.0f, 5.0f},
                                         DefaultCase{"zero", Zero, hint::toggled, std::nullopt, std::nullopt, 0.0f},
                                         DefaultCase{"one", One, hint::toggled, std::nullopt, std::nullopt, 1.0f},
                                         DefaultCase{"hundred", Hundred, 0, std::nullopt, std::nullopt, 100.0f},
                                         DefaultCase{"four_forty", FourForty, 0, std::nullopt, std::nullopt, 440.0f},
                                         // Geometric, not arithmetic, on a logarithmic port.
                                         DefaultCase{"low_logarithmic", Low, kLog, 1.0f, 10000.0f, 10.0f},
                                         DefaultCase{"middle_logarithmic", Middle, kLog, 20.0f, 20000.0f, 632.455532f},
                                         DefaultCase{"high_logarithmic", High, kLog, 1.0f, 10000.0f, 1000.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostDefault, NeedsTheBoundItDerivesFrom) {
    for (const DefaultHint selector : {Minimum, Low, Middle, High, Maximum}) {
        const PortSpec unbounded{"port", PortKind::ControlInput, std::nullopt, selector, std::nullopt, 1.0f};
        const PortSpec no_upper{"port", PortKind::ControlInput, std::nullopt, selector, 0.0f, std::nullopt};
        // Low, Middle and High interpolate and so need both bounds, while Minimum and Maximum each
        // read just their own.
        const bool needs_lower = selector != Maximum, needs_upper = selector != Minimum;
        if (needs_lower) {
            EXPECT_THROW(host_default(unbounded), std::invalid_argument);
        }
        if (needs_upper) {
            EXPECT_THROW(host_default(no_upper), std::invalid_argument);
        }
    }
}

// The defaults a host starts the plugin with, from the table itself.
TEST(HostDefault, OfThePortTable) {
    const std::vector<PortSpec> ports = get_ladspa_descriptor(0)->ports;
    // Matched to the ports by position, so adding or reordering a port means editing this list
    // too; nullopt marks a port without a default.
    const std::optional<Sample> expected[] = {std::nullopt, std::nullopt, 12.0f, -36.0f, 10.0f,        4096.0f,
                                              0.0f,         1.0f,         0.25f, 0.0f,   std::nullopt, 0.0f};
    // Stops the test before the loop could index past the end of `expected`.
    ASSERT_EQ(ports.size(), std::size(expected));
    // Compares optionals exactly, with no rounding tolerance, so an empty default differs from 0.
    for (std::size_t i = 0; i < ports.size(); ++i) EXPECT_EQ(host_default(ports[i]), expected[i]) << ports[i].name;
}

}  // namespace
}  // namespace murmex::test
