// The bundle's Turtle as LV2 hosts read it, checked against the port table
// itself: lv2info's report, the plugin's class and features through lilv,
// and the writer's refusals of what LV2 cannot state.
#include "lv2_host.h"
#include "plugin_description.h"
#include "plugin_turtle.h"
#include "port_defaults.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace murmex::test {
namespace {

// Every expectation here is derived from the port table of get_ladspa_descriptor(0), apart from
// the symbols and URIs that are spelled out. One path runs lv2info, parses its text into a plugin
// block and one block per port, and compares each port with the table entry of the same index.
// Other tests query the loaded bundle through lilv. The last ones call the symbol and Turtle
// writers directly, on sample names and on altered copies of the table.
constexpr char kCore[] = "http://lv2plug.in/ns/lv2core#";

// The descriptor is copied once and shared by const reference, so a test that needs a different
// table must change its own copy.
const PluginDescription& description() {
    static const PluginDescription d = *get_ladspa_descriptor(0);
    return d;
}

// One "Port N:" block of lv2info's report: each key with its values (a key
// continues on lines that hold only a value).
using PortReport = std::map<std::string, std::vector<std::string>>;

// Ports are stored in the order lv2info prints them. The number after "Port " is not read, so the
// position in the vector stands for the port index.
struct Lv2InfoReport {
    std::map<std::string, std::vector<std::string>> plugin;
    std::vector<PortReport> ports;
};

// Strips spaces and tabs at both ends. For "  ab " the first kept character is at 2 and the last
// at 3, so the length is 3 + 1 - 2 = 2. A blank line has no first character and becomes empty.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// Walks the report with two pieces of state: the block being filled and the key that a value-only
// line continues. Lines before the first "Port N:" belong to the plugin.
Lv2InfoReport parse_lv2info(std::istream& in) {
    Lv2InfoReport report;
    std::map<std::string, std::vector<std::string>>* block = &report.plugin;
    std::string line, key;
    while (std::getline(in, line)) {
        const std::string text = trimmed(line);
        if (text.empty()) continue;
        if (text.starts_with("Port ") && text.ends_with(":")) {
            report.ports.emplace_back();
            // The pointer is taken afresh after each emplace_back, because growing the vector may
            // move the earlier blocks.
            block = &report.ports.back();
            // Without this, a value-only line at the top of a port block would be filed under the
            // last key of the block before it.
            key.clear();
            continue;
        }
        const auto colon = text.find(':');
        // "Key:   value" has a blank after its colon; a URI value has none.
        if (colon != std::string::npos && (colon + 1 == text.size() || text[colon + 1] == ' ')) {
            key = text.substr(0, colon);
            const std::string value = trimmed(text.substr(colon + 1));
            (*block)[key];
            // A key with nothing after its colon is still entered, with an empty list, and the
            // lines below it supply the values.
            if (!value.empty()) (*block)[key].push_back(value);
        } else if (!key.empty()) {
            (*block)[key].push_back(text);
        }
    }
    return report;
}

// The command goes through a shell, which applies the LV2_PATH assignment to this one process.
// Error output is merged into the report so that the exception text can show it.
Lv2InfoReport run_lv2info() {
    const std::string command =
        std::string("LV2_PATH='") + MURMEX_LV2_PATH + "' '" + MURMEX_LV2INFO + "' urn:murmex:murmex 2>&1";
    // pclose as the deleter closes the pipe if building the output string throws.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot run lv2info");
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) output.append(buffer, n);
    // The pointer is released first so that the deleter does not close the pipe a second time. The
    // status is needed because lv2info may print something and still fail.
    const int status = pclose(pipe.release());
    if (status != 0) throw std::runtime_error("lv2info failed:\n" + output);
    std::istringstream in(output);
    return parse_lv2info(in);
}

// lv2info prints numbers with %f.
std::string printed(float value) {
    // The largest float takes 39 digits, a point and 6 decimals under %f, 47 characters with a
    // sign, so 64 is enough.
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}

// An absent key gives an empty list, so a test can demand that a line is missing by comparing with
// an empty vector.
std::vector<std::string> values(const PortReport& port, const std::string& key) {
    const auto found = port.find(key);
    return found == port.end() ? std::vector<std::string>{} : found->second;
}

// Signal kind and direction are independent, and a port carries one class for each: AudioOutput
// gives AudioPort and OutputPort.
std::set<std::string> expected_types(PortKind kind) {
    const bool audio = kind == PortKind::AudioInput || kind == PortKind::AudioOutput;
    const bool input = kind == PortKind::AudioInput || kind == PortKind::ControlInput;
    return {std::string(kCore) + (audio ? "AudioPort" : "ControlPort"),
            std::string(kCore) + (input ? "InputPort" : "OutputPort")};
}

std::set<std::string> expected_properties(const PortSpec& port) {
    std::set<std::string> properties;
    // A port without hints counts as having no bits set and expects no properties, unless it is
    // the latency port, which is recognised by name.
    const int hints = port.hints.value_or(0);
    if (hints & hint::toggled) properties.insert(std::string(kCore) + "toggled");
    if (hints & hint::integer) properties.insert(std::string(kCore) + "integer");
    if (hints & hint::sample_rate) properties.insert(std::string(kCore) + "sampleRate");
    if (hints & hint::logarithmic) properties.insert("http://lv2plug.in/ns/ext/port-props#logarithmic");
    if (port.name == "latency") properties.insert(std::string(kCore) + "reportsLatency");
    return properties;
}

TEST(Lv2Info, ReportsEveryPortOfTheTable) {
    if (std::string(MURMEX_LV2INFO).empty()) GTEST_SKIP() << "lv2info (lilv-utils) is not installed";
    const Lv2InfoReport report = run_lv2info();
    const std::vector<PortSpec>& table = description().ports;
    EXPECT_EQ(values(report.plugin, "Name"), std::vector<std::string>{description().name});
    // This has to stop the test on a mismatch, since the loop uses the table's index to read
    // report.ports.
    ASSERT_EQ(report.ports.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE("port " + std::to_string(i) + " \"" + table[i].name + "\"");
        const PortSpec& entry = table[i];
        const PortReport& port = report.ports[i];
        const bool toggled = entry.hints.value_or(0) & hint::toggled;
        // Types and properties have no meaningful order, so they are compared as sets. The local
        // copy matters: values returns by value, and both iterators must come from the same
        // vector.
        const auto as_set = [&](const char* key) {
            const std::vector<std::string> v = values(port, key);
            return std::set<std::string>(v.begin(), v.end());
        };
        EXPECT_EQ(values(port, "Name"), std::vector<std::string>{entry.name});
        EXPECT_EQ(values(port, "Symbol"), std::vector<std::string>{lv2_symbol(entry.name)});
        EXPECT_EQ(as_set("Type"), expected_types(entry.kind));
        EXPECT_EQ(as_set("Properties"), expected_properties(entry));

        // A toggled port must state the range 0 to 1 whatever bounds its table entry holds. Other
        // ports state just the bounds they have.
        const std::optional<Sample> lower = toggled ? std::optional<Sample>(0.0f) : entry.lower_bound;
        const std::optional<Sample> upper = toggled ? std::optional<Sample>(1.0f) : entry.upper_bound;
        const auto expected = [](std::optional<Sample> v) {
            return v ? std::vector<std::string>{printed(*v)} : std::vector<std::string>{};
        };
        EXPECT_EQ(values(port, "Minimum"), expected(lower));
        EXPECT_EQ(values(port, "Maximum"), expected(upper));
        // A port for which host_default gives no value must have no default in the report either.
        EXPECT_EQ(values(port, "Default"), expected(host_default(entry)));
        if (entry.name == "latency") {
            EXPECT_EQ(values(port, "Designation"), std::vector<std::string>{std::string(kCore) + "latency"});
            EXPECT_EQ(values(report.plugin, "Has latency"),
                      std::vector<std::string>{"yes, reported by port " + std::to_string(i)});
        }
    }
}

// Saved sessions and host command lines name controls by symbol: these
// may never change, whatever happens to the names.
TEST(Lv2Bundle, SymbolsAreThePublishedOnes) {
    // The list is written out instead of being computed with lv2_symbol, so a changed name or a
    // changed symbol rule both fail here. The order is the port index and is checked too.
    const std::vector<std::string> published{
        "audio_in",      "audio_out",       "reduction_amount",      "noise_level",          "noise_shape",
        "filter_length", "residual_output", "automatic_noise_model", "automatic_reactivity", "fast_mode",
        "latency",       "adaptive_gains"};
    std::vector<std::string> symbols;
    const LilvPlugin& plugin = murmex_lv2_plugin();
    for (std::uint32_t i = 0; i < lilv_plugin_get_num_ports(&plugin); ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(&plugin, i);
        symbols.emplace_back(lilv_node_as_string(lilv_port_get_symbol(&plugin, port)));
    }
    EXPECT_EQ(symbols, published);
}

// unique_ptr does not call its deleter on null, so a Node may also hold the result of a lookup
// that found nothing.
struct NodeDeleter {
    void operator()(LilvNode* node) const { lilv_node_free(node); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;
Node uri(const std::string& text) { return Node(lilv_new_uri(&lv2_world(), text.c_str())); }

TEST(Lv2Bundle, IsAFilterThatRequiresNothingAndClaimsNoHardRealTime) {
    const LilvPlugin& plugin = murmex_lv2_plugin();
    // The temporary Node from uri lives until the end of the full expression, which keeps the raw
    // pointer valid during the call.
    std::unique_ptr<LilvNodes, void (*)(LilvNodes*)> classes(
        lilv_plugin_get_value(&plugin, uri("http://www.w3.org/1999/02/22-rdf-syntax-ns#type").get()), lilv_nodes_free);
    EXPECT_TRUE(lilv_nodes_contains(classes.get(), uri(std::string(kCore) + "Plugin").get()));
    EXPECT_TRUE(lilv_nodes_contains(classes.get(), uri(std::string(kCore) + "FilterPlugin").get()));
    std::unique_ptr<LilvNodes, void (*)(LilvNodes*)> required(lilv_plugin_get_required_features(&plugin),
                                                              lilv_nodes_free);
    EXPECT_EQ(lilv_nodes_size(required.get()), 0u);
    // A frame-size change reallocates inside run.
    std::unique_ptr<LilvNodes, void (*)(LilvNodes*)> features(lilv_plugin_get_supported_features(&plugin),
                                                              lilv_nodes_free);
    EXPECT_FALSE(lilv_nodes_contains(features.get(), uri(std::string(kCore) + "hardRTCapable").get()));
    // Ties the index lilv finds in the bundle to the constant the tests use to connect the latency
    // port.
    EXPECT_EQ(lilv_plugin_get_latency_port_index(&plugin), latency_port);
}

TEST(Lv2Bundle, DecibelPortsAndTheLatencyCarryTheirUnits) {
    const LilvPlugin& plugin = murmex_lv2_plugin();
    const Node unit = uri("http://lv2plug.in/ns/extensions/units#unit");
    const std::vector<PortSpec>& table = description().ports;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(&plugin, static_cast<std::uint32_t>(i));
        Node found(lilv_port_get(&plugin, port, unit.get()));
        // A port that states no unit yields an empty text, so lilv_node_as_uri is not called on
        // null and the comparison below fails with a readable message.
        const std::string stated = found ? lilv_node_as_uri(found.get()) : "";
        // The match is on the exact ending, so a name ending in "(dB/decade)" is not covered by
        // this check.
        if (table[i].name.ends_with("(dB)")) {
            EXPECT_EQ(stated, "http://lv2plug.in/ns/extensions/units#db") << table[i].name;
        }
        if (table[i].name == "latency") {
            EXPECT_EQ(stated, "http://lv2plug.in/ns/extensions/units#frame");
        }
    }
}

TEST(Lv2Symbol, IsTheLowerCaseWordsOfTheNameWithoutItsUnit) {
    // A parenthesised part is dropped, nested ones included, but still separates words:
    // "Mix(wet)level" gives mix_level. Runs of other characters collapse into one underscore, none
    // is left at the ends, and a leading digit gets one in front.
    const std::pair<const char*, const char*> cases[] = {
        {"Audio In", "audio_in"},
        {"Reduction amount (dB)", "reduction_amount"},
        {"Noise shape (dB/decade)", "noise_shape"},
        {"latency", "latency"},
        {"  Two  spaces--and dashes ", "two_spaces_and_dashes"},
        {"4 band EQ", "_4_band_eq"},
        {"Gain (dB (peak)) out", "gain_out"},
        {"Mix(wet)level", "mix_level"},
        {"Tail) end", "tail_end"},
    };
    for (const auto& [name, symbol] : cases) EXPECT_EQ(lv2_symbol(name), symbol) << name;
    // Once the unit is dropped no word is left to build a symbol from.
    EXPECT_THROW(lv2_symbol("(dB)"), std::invalid_argument);
}

// A table LV2 cannot state stops the build instead of writing wrong Turtle.
struct RefusedTable {
    // The name becomes part of the test's name, where googletest accepts only letters, digits and
    // underscores.
    const char* name;
    void (*change)(PluginDescription&);
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefusedTable.
void PrintTo(const RefusedTable& c, std::ostream* out) { *out << c.name; }

class TurtleWriter : public testing::TestWithParam<RefusedTable> {};

TEST_P(TurtleWriter, RefusesATableLv2CannotState) {
    // Works on a copy, as the other tests compare against the shared table.
    PluginDescription d = description();
    GetParam().change(d);
    std::ostringstream out;
    EXPECT_THROW(write_plugin_turtle(out, d), std::invalid_argument);
}

// Each case makes one change. The indices follow the port order: port 4 renamed "Noise level"
// yields noise_level, the symbol port 3 already has. Inserting a port before one of these would
// aim the change at another entry.
INSTANTIATE_TEST_SUITE_P(
    Tables, TurtleWriter,
    testing::Values(
        RefusedTable{"renamed_port_with_a_unit", [](PluginDescription& d) { d.ports[2].name = "Reduction"; }},
        RefusedTable{"two_ports_one_symbol", [](PluginDescription& d) { d.ports[4].name = "Noise level"; }},
        RefusedTable{"infinite_bound",
                     [](PluginDescription& d) { d.ports[8].upper_bound = std::numeric_limits<Sample>::infinity(); }},
        RefusedTable{"default_without_bound", [](PluginDescription& d) { d.ports[8].lower_bound.reset(); }},
        RefusedTable{"licence_no_identifier", [](PluginDescription& d) { d.copyright = "All rights reserved"; }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace murmex::test
