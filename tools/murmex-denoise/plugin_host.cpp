/*
 * Finds the plugin library on disk, opens it with the dynamic loader and drives one instance of
 * its effect. find_plugin takes the given path or walks the search path, and passes each file to
 * Plugin::load, which picks the descriptor by label and checks it before handing it out.
 * HostedPlugin then calls through that descriptor's function table, so the Plugin must outlive it.
 * Callers connect the ports, activate, then run; the destructor undoes this in reverse.
 */
#include "plugin_host.h"

#include "failure.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

namespace murmex_denoise {

namespace fs = std::filesystem;

namespace {

// The checks a host needs before it may connect and run the plugin.
void check_usable(const LADSPA_Descriptor& d, const fs::path& file) {
    // activate and deactivate are left out because LADSPA lets a plugin set them to null;
    // HostedPlugin tests them before each call.
    if (!d.instantiate || !d.connect_port || !d.run || !d.cleanup || !d.PortDescriptors || !d.PortNames ||
        !d.PortRangeHints) {
        throw Failure("plugin " + file.string() + " lacks functions or port tables a host needs");
    }
    int audio_in = 0;
    int audio_out = 0;
    for (unsigned long port = 0; port < d.PortCount; ++port) {
        const LADSPA_PortDescriptor kind = d.PortDescriptors[port];
        if (!d.PortNames[port]) throw Failure("plugin " + file.string() + " has a port without a name");
        if (LADSPA_IS_PORT_AUDIO(kind) && LADSPA_IS_PORT_INPUT(kind)) ++audio_in;
        if (LADSPA_IS_PORT_AUDIO(kind) && LADSPA_IS_PORT_OUTPUT(kind)) ++audio_out;
    }
    if (audio_in != 1 || audio_out != 1) {
        throw Failure("plugin " + file.string() + " is not a mono effect (one audio input, one audio output)");
    }
}

// Yields nothing when the link cannot be read, for instance without /proc; the search then starts
// at LADSPA_PATH.
std::optional<fs::path> executable_folder() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return exe.parent_path();
}

}  // namespace

Plugin Plugin::load(const fs::path& file) {
    // Clears any earlier loader error, so that the reason read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes an unresolved symbol fail here, with a message, instead of in the middle of
    // processing.
    LibraryHandle library(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library) {
        const char* reason = dlerror();
        throw Failure("cannot load plugin " + file.string() + ": " + (reason ? reason : "unknown reason"));
    }
    void* symbol = dlsym(library.get(), "ladspa_descriptor");
    if (!symbol) throw Failure(file.string() + " is not a LADSPA library (no ladspa_descriptor)");
    const auto entry = reinterpret_cast<LADSPA_Descriptor_Function>(symbol);
    // A LADSPA library lists its plugins by index and returns null past the last one, which is
    // what ends this loop.
    for (unsigned long index = 0;; ++index) {
        const LADSPA_Descriptor* descriptor = entry(index);
        if (!descriptor) break;
        if (descriptor->Label && std::string_view(descriptor->Label) == kPluginLabel) {
            check_usable(*descriptor, file);
            // The descriptor points into the library's memory, so the handle moves along with it;
            // on a throw the handle closes the library instead.
            return Plugin(file, std::move(library), descriptor);
        }
    }
    throw Failure(file.string() + " holds no plugin labelled \"" + kPluginLabel + "\"");
}

std::vector<fs::path> plugin_search_path() {
    std::vector<fs::path> candidates;
    if (const auto folder = executable_folder()) {
        candidates.push_back(*folder / kPluginFile);
        // Normalised as text only: /opt/m/bin/../lib/ladspa becomes /opt/m/lib/ladspa.
        candidates.push_back((*folder / ".." / "lib" / "ladspa" / kPluginFile).lexically_normal());
    }
    if (const char* ladspa_path = std::getenv("LADSPA_PATH")) {
        std::string_view rest(ladspa_path);
        while (!rest.empty()) {
            // Without a colon, find gives npos and substr takes all that is left. "/a::/b" yields
            // /a and /b, the empty entry being skipped.
            const std::size_t colon = rest.find(':');
            const std::string_view folder = rest.substr(0, colon);
            if (!folder.empty()) candidates.push_back(fs::path(folder) / kPluginFile);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* folder : {"/usr/local/lib/ladspa", "/usr/lib/ladspa", "/usr/lib/x86_64-linux-gnu/ladspa"}) {
        candidates.push_back(fs::path(folder) / kPluginFile);
    }
    return candidates;
}

Plugin find_plugin(const std::optional<std::string>& explicit_path) {
    if (explicit_path) {
        fs::path file(*explicit_path);
        // dlopen looks a name without a slash up in the library search path;
        // --plugin always names a file.
        if (file.native().find('/') == std::string::npos) file = fs::path(".") / file;
        std::error_code error;
        if (fs::is_directory(file, error)) file /= kPluginFile;
        if (!fs::exists(file, error)) throw Failure("plugin " + file.string() + " does not exist");
        return Plugin::load(file);
    }
    // A candidate that exists but fails to load does not end the search; its reason is kept and
    // shown only if no later one loads.
    std::string tried;
    for (const fs::path& candidate : plugin_search_path()) {
        std::error_code error;
        if (!fs::exists(candidate, error)) continue;
        try {
            return Plugin::load(candidate);
        } catch (const Failure& failure) {
            tried += std::string(tried.empty() ? "" : "; ") + failure.what();
        }
    }
    throw Failure(std::string("plugin ") + kPluginFile + " not found next to the program, in LADSPA_PATH or in the " +
                  "standard LADSPA folders; give its path with --plugin" + (tried.empty() ? "" : " (" + tried + ")"));
}

HostedPlugin::HostedPlugin(const Plugin& plugin, unsigned long sample_rate)
    : descriptor_(&plugin.descriptor()),
      handle_(descriptor_->instantiate(descriptor_, sample_rate), Cleanup{descriptor_}) {
    // A null handle never reaches Cleanup, since unique_ptr skips its deleter for null.
    if (!handle_) throw Failure("the plugin cannot run at " + std::to_string(sample_rate) + " Hz");
}

HostedPlugin::~HostedPlugin() {
    // The destructor body runs before the members are destroyed, so deactivate comes before the
    // cleanup that handle_ triggers.
    if (active_ && descriptor_->deactivate) descriptor_->deactivate(handle_.get());
}

// The plugin keeps the address, so the location must stay valid during each run that uses the
// port.
void HostedPlugin::connect(unsigned long port, LADSPA_Data* location) {
    descriptor_->connect_port(handle_.get(), port, location);
}

void HostedPlugin::activate() {
    if (descriptor_->activate) descriptor_->activate(handle_.get());
    // Set even when the plugin has no activate function, as the destructor tests deactivate
    // separately.
    active_ = true;
}

void HostedPlugin::run(unsigned long sample_count) { descriptor_->run(handle_.get(), sample_count); }

}  // namespace murmex_denoise
