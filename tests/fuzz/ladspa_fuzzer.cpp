// A host that does anything the LADSPA standard lets it do, in any order the
// fuzzer's bytes choose: instances at any sample rate, ports connected in any
// order (again, never, or input and output on one buffer), hostile control
// values, blocks of 0 to 100,000 samples, activate, deactivate and run in any
// order, several instances at once, cleanup. It drives the built module only
// through ladspa_descriptor and its callbacks.
//
// After every run it checks what a host relies on; a broken promise aborts,
// so libFuzzer keeps the input:
// - a run with a port never connected writes nothing;
// - "latency" is the frame size that the "Filter length" value asks for;
// - the output is finite when the input and every control value since the
//   last activate were finite, and in any case once two frames have passed
//   since the last non-finite value.
#include "starting_controls.h"

#include <dlfcn.h>
#include <ladspa.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

namespace {

constexpr unsigned long kPorts = 12;
constexpr unsigned long kAudioIn = 0, kAudioOut = 1, kFilterLength = 5, kLatency = 10;
// Every port but the audio ports and "latency", which is not the last port.
constexpr unsigned long kControlInputs[] = {2, 3, 4, 5, 6, 7, 8, 9, 11};
constexpr std::size_t kInstances = 3;
constexpr std::size_t kMaxBlock = 100000;
constexpr std::size_t kSampleBudget = 150000;  // per input, to keep executions quick
constexpr std::size_t kMaxOperations = 96;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Every value a control may be set to: the ports' own range and defaults,
// the switch threshold, and what no UI would offer.
constexpr float kControlValues[] = {
    0.0f,   -0.0f,  0.5f,    0.51f,  1.0f,     12.0f,    -36.0f,  10.0f,  4096.0f, 0.25f, 48.0f, -48.0f,  70.0f,
    -10.0f, 128.0f, 128.9f,  129.0f, 16384.0f, 16385.0f, 3000.0f, 256.0f, -1.0f,   -1e9f, 1e9f,  FLT_MAX, -FLT_MAX,
    1e30f,  -1e30f, FLT_MIN, 1e-40f, -1e-45f,  kNaN,     kInf,    -kInf,  2.0f,    1.5f,  -0.5f, 1e6f,    0.001f,
};

constexpr unsigned long kSampleRates[] = {0, 1, 8000, 44100, 48000, 96000, 192000, 4294967295ul};

int report_fd = 2;

[[noreturn]] void broken(const char* promise, std::size_t at, double value) {
    dprintf(report_fd, "broken promise: %s (sample %zu, value %g)\n", promise, at, value);
    std::abort();
}

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t u16() { return u8() | static_cast<std::uint32_t>(u8()) << 8; }
    std::uint32_t u24() { return u16() | static_cast<std::uint32_t>(u8()) << 16; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Where a port points: nowhere yet, one of two control slots, or one of two
// audio buffers (each holds the largest block).
enum class Location : std::uint8_t { None, Primary, Alternate, BufferA, BufferB };

struct Instance {
    LADSPA_Handle handle = nullptr;
    std::array<float, kPorts> primary{};
    std::array<float, kPorts> alternate{};
    std::array<Location, kPorts> location{};
    // Since the last activate (or instantiate): no non-finite value yet.
    bool clean = true;
    // Samples since the last non-finite value, and the largest frame since.
    std::uint64_t since_bad = 0;
    std::uint64_t frame_since_bad = 0;
};

struct Host {
    const LADSPA_Descriptor* descriptor = nullptr;
    std::array<Instance, kInstances> instances;
    std::vector<float> buffer_a = std::vector<float>(kMaxBlock);
    std::vector<float> buffer_b = std::vector<float>(kMaxBlock);
    std::vector<float> input = std::vector<float>(kMaxBlock);
    std::vector<float> before = std::vector<float>(kMaxBlock);
    std::size_t samples = 0;
};

LADSPA_Descriptor_Function entry = nullptr;

float* address(Host& host, Instance& instance, unsigned long port, Location where) {
    switch (where) {
    case Location::Primary: return &instance.primary[port];
    case Location::Alternate: return &instance.alternate[port];
    case Location::BufferA: return host.buffer_a.data();
    case Location::BufferB: return host.buffer_b.data();
    case Location::None: break;
    }
    return nullptr;
}

// The frame size that a "Filter length" value asks for: whole samples
// between 128 and 16384, frame twice the next power of two.
float expected_latency(float value) {
    std::uint64_t length = 128;
    if (value >= 16384.0f)
        length = 16384;
    else if (value > 128.0f)
        length = static_cast<std::uint64_t>(value);
    return static_cast<float>(2 * std::bit_ceil(length));
}

// The port defaults, at a short filter so that frames pass quickly.
std::array<float, kPorts> starting_values(const LADSPA_Descriptor& d) {
    std::array<float, kPorts> values{};
    const std::vector<float> defaults = murmex::test::starting_controls(d);
    std::copy_n(defaults.begin(), std::min(defaults.size(), values.size()), values.begin());
    values[kFilterLength] = 1024.0f;
    return values;
}

void instantiate(Host& host, Instance& instance, Bytes& bytes) {
    if (instance.handle != nullptr) host.descriptor->cleanup(instance.handle);
    const std::uint8_t pick = bytes.u8();
    const unsigned long rate = pick < std::size(kSampleRates) ? kSampleRates[pick] : bytes.u24();
    instance = Instance{};
    instance.handle = host.descriptor->instantiate(host.descriptor, rate);
    if (instance.handle == nullptr) broken("instantiate returns an instance", 0, static_cast<double>(rate));
    instance.primary = starting_values(*host.descriptor);
    instance.alternate = instance.primary;
    instance.alternate[kFilterLength] = 4096.0f;
}

void connect(Host& host, Instance& instance, Bytes& bytes) {
    const std::uint8_t pick = bytes.u8();
    const unsigned long port = pick % kPorts;
    const bool audio = port == kAudioIn || port == kAudioOut;
    const bool second = (pick / kPorts) % 2 == 1;
    const Location where =
        audio ? (second ? Location::BufferB : Location::BufferA) : (second ? Location::Alternate : Location::Primary);
    instance.location[port] = where;
    host.descriptor->connect_port(instance.handle, port, address(host, instance, port, where));
}

// Every port, in an order the bytes choose; an odd choice runs in place.
void connect_all(Host& host, Instance& instance, Bytes& bytes) {
    const std::uint8_t start = bytes.u8();
    const Location output = (start & 1) ? Location::BufferA : Location::BufferB;
    for (unsigned long i = 0; i < kPorts; ++i) {
        const unsigned long port = (start + i * 7) % kPorts;  // 7 and 12 are coprime: each port once
        const Location where = port == kAudioIn ? Location::BufferA : port == kAudioOut ? output : Location::Primary;
        instance.location[port] = where;
        host.descriptor->connect_port(instance.handle, port, address(host, instance, port, where));
    }
}

void set_control(Instance& instance, Bytes& bytes) {
    const std::uint8_t pick = bytes.u8();
    const unsigned long port = kControlInputs[pick % std::size(kControlInputs)];
    const float value = kControlValues[bytes.u8() % std::size(kControlValues)];
    ((pick & 0x80) ? instance.alternate : instance.primary)[port] = value;
}

std::size_t block_length(Bytes& bytes) {
    const std::uint8_t kind = bytes.u8();
    switch (kind % 4) {
    case 0: return bytes.u8();
    case 1: return bytes.u16() % 5000;
    case 2: return bytes.u16() % 20000;
    default: return bytes.u24() % (kMaxBlock + 1);
    }
}

// Input of one block: silence, noise, a tone, an impulse or a constant, and
// now and then a non-finite sample or a stretch of them.
void make_input(std::span<float> x, Bytes& bytes) {
    const std::uint8_t kind = bytes.u8();
    std::uint32_t state = bytes.u16() + 1;
    auto random = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    };
    const float amplitudes[] = {1e-30f, 1e-3f, 0.1f, 1.0f, 10.0f, 1e4f};
    const float amplitude = amplitudes[(kind / 8) % std::size(amplitudes)];
    switch (kind % 8) {
    case 0: std::fill(x.begin(), x.end(), 0.0f); break;
    case 1:
    case 2:
        for (float& v : x) v = amplitude * random();
        break;
    case 3:
        for (std::size_t t = 0; t < x.size(); ++t) x[t] = amplitude * static_cast<float>(std::sin(0.05 * double(t)));
        break;
    case 4:
        std::fill(x.begin(), x.end(), 0.0f);
        if (!x.empty()) x[bytes.u16() % x.size()] = amplitude;
        break;
    case 5: std::fill(x.begin(), x.end(), FLT_MIN); break;
    case 6: std::fill(x.begin(), x.end(), 1e-38f); break;
    default: {
        for (float& v : x) v = 0.1f * random();
        if (x.empty()) break;
        const float bad[] = {kNaN, kInf, -kInf};
        const std::size_t from = bytes.u16() % x.size();
        const std::size_t count = std::min<std::size_t>(1 + bytes.u8() * 4u, x.size() - from);
        std::fill_n(x.begin() + static_cast<std::ptrdiff_t>(from), count, bad[kind / 8 % 3]);
    }
    }
}

bool connected_everywhere(const Instance& instance) {
    return std::none_of(instance.location.begin(), instance.location.end(),
                        [](Location l) { return l == Location::None; });
}

void run(Host& host, Instance& instance, Bytes& bytes) {
    std::size_t length = block_length(bytes);
    if (host.samples + length > kSampleBudget) length = 0;
    host.samples += length;
    const std::span<float> input(host.input.data(), length);
    make_input(input, bytes);
    const Location in_at = instance.location[kAudioIn], out_at = instance.location[kAudioOut];
    if (in_at != Location::None) {
        std::copy(input.begin(), input.end(), address(host, instance, kAudioIn, in_at));
    }
    float* out = out_at == Location::None ? nullptr : address(host, instance, kAudioOut, out_at);
    if (out != nullptr) std::copy_n(out, length, host.before.data());
    float* latency = address(host, instance, kLatency, instance.location[kLatency]);
    const float latency_before = latency != nullptr ? *latency : 0.0f;

    // The controls as the module will read them at this run.
    std::array<float, kPorts> controls{};
    for (const unsigned long p : kControlInputs) {
        const float* at = address(host, instance, p, instance.location[p]);
        controls[p] = at != nullptr ? *at : 0.0f;
    }

    host.descriptor->run(instance.handle, length);

    if (!connected_everywhere(instance)) {
        if (out != nullptr && !std::equal(out, out + length, host.before.data(),
                                          [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; })) {
            broken("a refused run leaves Audio Out alone", 0, 0.0);
        }
        if (latency != nullptr && std::memcmp(latency, &latency_before, sizeof(float)) != 0) {
            broken("a refused run leaves latency alone", 0, static_cast<double>(*latency));
        }
        return;
    }

    const float frame = expected_latency(controls[kFilterLength]);
    if (*latency != frame) broken("latency follows the filter length", 0, static_cast<double>(*latency));

    const auto frame_size = static_cast<std::uint64_t>(frame);
    instance.frame_since_bad = std::max(instance.frame_since_bad, frame_size);
    const bool controls_finite = std::all_of(std::begin(kControlInputs), std::end(kControlInputs),
                                             [&](unsigned long p) { return std::isfinite(controls[p]); });
    for (std::size_t t = 0; t < length; ++t) {
        if (!std::isfinite(input[t])) {
            instance.clean = false;
            instance.since_bad = 0;
            instance.frame_since_bad = frame_size;
        } else {
            ++instance.since_bad;
        }
        const bool settled = instance.since_bad > 2 * instance.frame_since_bad;
        if (controls_finite && (instance.clean || settled) && !std::isfinite(out[t])) {
            broken(instance.clean ? "finite input and controls give finite output"
                                  : "output is finite two frames after the last non-finite value",
                   t, static_cast<double>(out[t]));
        }
    }
    if (!controls_finite) {
        // A control holds for the whole block: its last value is the block's end.
        instance.clean = false;
        instance.since_bad = 0;
        instance.frame_since_bad = frame_size;
    }
}

void activate(Host& host, Instance& instance) {
    host.descriptor->activate(instance.handle);
    instance.clean = true;
    instance.since_bad = 0;
    instance.frame_since_bad = 0;
}

void cleanup(Host& host, Instance& instance) {
    if (instance.handle != nullptr) host.descriptor->cleanup(instance.handle);
    instance = Instance{};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // libFuzzer may close standard error (-close_fd_mask): keep a way to
    // say which promise broke.
    report_fd = dup(2);
    void* library = dlopen(MURMEX_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        dprintf(report_fd, "dlopen: %s\n", dlerror());
        std::abort();
    }
    entry = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"));
    if (entry == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Host host;
    host.samples = 0;
    Bytes bytes(data, size);
    // Any index first; only 0 has a descriptor, always the same one.
    const unsigned long first_index = bytes.u8() % 4;
    const LADSPA_Descriptor* d = entry(first_index);
    if ((first_index == 0) != (d != nullptr)) broken("only index 0 has a descriptor", first_index, 0.0);
    host.descriptor = entry(0);
    if (host.descriptor == nullptr || (d != nullptr && d != host.descriptor)) broken("one descriptor", 0, 0.0);

    for (std::size_t op = 0; op < kMaxOperations && !bytes.empty(); ++op) {
        const std::uint8_t code = bytes.u8();
        Instance& instance = host.instances[(code >> 4) % kInstances];
        const int action = code & 0x0F;
        if (instance.handle == nullptr && action != 0) {
            instantiate(host, instance, bytes);
            continue;
        }
        switch (action) {
        case 0: instantiate(host, instance, bytes); break;
        case 1:
        case 2: connect(host, instance, bytes); break;
        case 3: connect_all(host, instance, bytes); break;
        case 4:
        case 5:
        case 6: set_control(instance, bytes); break;
        case 7: activate(host, instance); break;
        case 8: host.descriptor->deactivate(instance.handle); break;
        case 9: cleanup(host, instance); break;
        default: run(host, instance, bytes); break;
        }
    }
    for (Instance& instance : host.instances) cleanup(host, instance);
    return 0;
}
