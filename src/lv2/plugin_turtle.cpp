/*
 * Checks the port table, then streams the plugin's data as Turtle text. Each port becomes a list
 * of statements built from its name, kind, hints and bounds, and these are joined into one blank
 * node. Whatever LV2 cannot express is thrown as std::invalid_argument from the helper that meets
 * it, and text already streamed by then stays in the output. The manifest is written separately
 * and shares only the plugin's URI with the port data.
 */
#include "plugin_turtle.h"

#include "host_rules.h"
#include "lv2_identity.h"
#include "port_defaults.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace murmex {

namespace {

// A prefix used by any statement below must be declared here, or a Turtle reader rejects the file.
constexpr std::string_view kPrefixes =
    "@prefix doap:   <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf:   <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2:    <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix rdfs:   <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix units:  <http://lv2plug.in/ns/extensions/units#> .\n";

// LADSPA hosts know the latency output by this name; LV2 states it.
constexpr std::string_view kLatencyPortName = "latency";

// What LV2's units vocabulary can say of the ports, by port name. Every name
// must be in the table, so a renamed port fails the build instead of
// silently losing its unit.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kUnits{{
    {"Reduction amount (dB)", "units:db"},
    {"Noise level (dB)", "units:db"},
    {"Filter length", "units:frame"},
    {"latency", "units:frame"},
}};

// Escapes quotes and backslashes only, so the text must hold no line break, which a Turtle string
// in single quotation marks cannot contain.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

// The shortest text that reads back as the same float, always a Turtle
// decimal or double (never an integer literal).
std::string number(Sample value) {
    // Infinity would otherwise be spelt "inf" and leave here as "inf.0", which is no Turtle
    // number.
    if (!std::isfinite(value)) throw std::invalid_argument("LV2 cannot state a bound or default that is not finite");
    std::array<char, 32> text{};
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
    std::string out(text.data(), end);
    // 20 is spelt "20" and becomes "20.0"; "0.5" and "1e+10" already read as non-integers and stay
    // as they are.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

std::string joined(const std::vector<std::string_view>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

bool has_hint(const PortSpec& port, int bit) { return (port.hints.value_or(0) & bit) != 0; }

std::string_view port_classes(PortKind kind) {
    switch (kind) {
    case PortKind::AudioInput: return "lv2:InputPort , lv2:AudioPort";
    case PortKind::AudioOutput: return "lv2:OutputPort , lv2:AudioPort";
    case PortKind::ControlInput: return "lv2:InputPort , lv2:ControlPort";
    case PortKind::ControlOutput: return "lv2:OutputPort , lv2:ControlPort";
    }
    throw std::invalid_argument("unknown port kind");
}

// The views refer to string literals, so they stay valid after the port is gone.
std::vector<std::string_view> port_properties(const PortSpec& port) {
    std::vector<std::string_view> properties;
    if (has_hint(port, hint::toggled)) properties.push_back("lv2:toggled");
    if (has_hint(port, hint::integer)) properties.push_back("lv2:integer");
    if (has_hint(port, hint::sample_rate)) properties.push_back("lv2:sampleRate");
    if (has_hint(port, hint::logarithmic)) properties.push_back("pprops:logarithmic");
    // Older hosts look for the property, newer ones for the designation.
    if (port.name == kLatencyPortName) properties.push_back("lv2:reportsLatency");
    return properties;
}

// An empty view means that the port has no unit; port_statements then leaves the statement out.
std::string_view unit_of(const PortSpec& port) {
    for (const auto& [name, unit] : kUnits) {
        if (name == port.name) return unit;
    }
    return {};
}

// One "predicate object" pair per line of the port's blank node.
std::vector<std::string> port_statements(std::size_t index, const PortSpec& port) {
    std::vector<std::string> lines{
        "a " + std::string(port_classes(port.kind)),
        "lv2:index " + std::to_string(index),
        "lv2:symbol " + quoted(lv2_symbol(port.name)),
        "lv2:name " + quoted(port.name),
    };
    // This tests whether a default exists, not its value, so a default of 0 is still written as
    // "0.0".
    if (const std::optional<Sample> value = host_default(port)) lines.push_back("lv2:default " + number(*value));
    // ladspa.h gives a toggle no bounds; LV2 asks for 0 and 1.
    const bool toggled = has_hint(port, hint::toggled);
    // The toggle test comes first, so a toggle's missing bound is never dereferenced and a bound
    // it does have is overridden. Any other port without a bound gets no statement for it.
    if (toggled || port.lower_bound) lines.push_back("lv2:minimum " + number(toggled ? 0.0f : *port.lower_bound));
    if (toggled || port.upper_bound) lines.push_back("lv2:maximum " + number(toggled ? 1.0f : *port.upper_bound));
    if (port.name == kLatencyPortName) lines.push_back("lv2:designation lv2:latency");
    const std::vector<std::string_view> properties = port_properties(port);
    if (!properties.empty()) lines.push_back("lv2:portProperty " + joined(properties, " , "));
    if (const std::string_view unit = unit_of(port); !unit.empty()) lines.push_back("units:unit " + std::string(unit));
    return lines;
}

void write_port(std::ostream& out, std::size_t index, const PortSpec& port) {
    const std::vector<std::string> statements = port_statements(index, port);
    // The joined views point into the strings of statements, which therefore has to be a named
    // local that outlives the call. Separators go only between statements, so the last one has no
    // semicolon before the bracket.
    out << "[\n        " << joined(std::vector<std::string_view>(statements.begin(), statements.end()), " ;\n        ")
        << "\n    ]";
}

// Each unit key names a port, and no two ports share a symbol.
void check_table(const std::vector<PortSpec>& ports) {
    for (const auto& [name, unit] : kUnits) {
        if (std::none_of(ports.begin(), ports.end(), [&](const PortSpec& p) { return p.name == name; }))
            throw std::invalid_argument("a unit is given for \"" + std::string(name) + "\", which is no port");
    }
    // Different names can still collide: "Gain (dB)" and "Gain" both give "gain", because the unit
    // is dropped. Hosts identify a port by its symbol, so it must be unique within the plugin.
    std::set<std::string> symbols;
    for (const PortSpec& port : ports) {
        if (!symbols.insert(lv2_symbol(port.name)).second)
            throw std::invalid_argument("two ports have the symbol " + lv2_symbol(port.name));
    }
}

// An SPDX identifier becomes its licence URI.
std::string licence_uri(std::string_view copyright) {
    const bool identifier = !copyright.empty() && std::all_of(copyright.begin(), copyright.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+';
    });
    if (!identifier) throw std::invalid_argument("the copyright text is no SPDX licence identifier");
    return "<https://spdx.org/licenses/" + std::string(copyright) + ">";
}

}  // namespace

std::string lv2_symbol(std::string_view port_name) {
    const std::string symbol = host_rules::name_words(port_name, '_');
    // This must precede the digit test, since front() needs a non-empty string. A symbol such as
    // "3_band" then becomes "_3_band".
    if (symbol.empty()) throw std::invalid_argument("no symbol can be made of \"" + std::string(port_name) + "\"");
    // A symbol must not start with a digit.
    if (std::isdigit(static_cast<unsigned char>(symbol.front()))) return '_' + symbol;
    return symbol;
}

// Both file names are written unescaped as relative URIs, so they may hold only characters that a
// URI reference allows.
void write_manifest(std::ostream& out, std::string_view binary, std::string_view plugin_file) {
    out << "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
        << '<' << kLv2PluginUri << ">\n"
        << "    a lv2:Plugin ;\n"
        << "    lv2:binary <" << binary << "> ;\n"
        << "    rdfs:seeAlso <" << plugin_file << "> .\n";
}

void write_plugin_turtle(std::ostream& out, const PluginDescription& description) {
    // Comes before any output, so a stale unit key or a duplicate symbol leaves the stream
    // untouched.
    check_table(description.ports);
    out << kPrefixes << '\n'
        << '<' << kLv2PluginUri << ">\n"
        << "    a lv2:Plugin , lv2:FilterPlugin , doap:Project ;\n"
        << "    doap:name " << quoted(description.name) << " ;\n"
        << "    doap:maintainer [ foaf:name " << quoted(description.maker) << " ] ;\n"
        << "    doap:license " << licence_uri(description.copyright) << " ;\n"
        << "    lv2:port ";
    // The position in the table becomes lv2:index, the number a host passes when it connects the
    // port, so reordering the table changes what existing indices mean. The list has at least one
    // port, because check_table rejects a table that lacks the ports named in kUnits.
    for (std::size_t index = 0; index < description.ports.size(); ++index) {
        if (index > 0) out << " , ";
        write_port(out, index, description.ports[index]);
    }
    out << " .\n";
}

}  // namespace murmex
