// Instances through the host callbacks: connection, the failure guard,
// activation, geometry and independence.
#include "ladspa_host.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace murmex::test {
namespace {

// The same count and seed are expected to give the same signal; tests that need unrelated signals
// pass different seeds.
std::vector<float> noise(std::size_t count, std::uint32_t seed = 1) { return white_noise(count, 0.05f, seed); }

// Every port connected but one: each run is refused, writing nothing, until
// that one is connected too. "Adaptive gains" follows "latency", so a host
// that connects only the eleven ports before it is refused alike.
class RunBeforeEveryPortIsConnected : public testing::TestWithParam<HostPort> {};

// Both output buffers start at marker values, 7 for the audio and -1 for the latency, so a refused
// run that writes to either is noticed.
TEST_P(RunBeforeEveryPortIsConnected, IsContained) {
    const HostPort missing = GetParam();
    HostInstance plugin;
    const LADSPA_Descriptor& d = plugin.descriptor;
    // The latency has a variable of its own in HostInstance, while the control inputs sit in an
    // array indexed by port number.
    auto location = [&](HostPort p) { return p == latency_port ? &plugin.latency : &plugin.controls[p]; };
    std::vector<float> in = noise(1024), out(1024, 7.0f);
    d.connect_port(plugin.handle, in_port, in.data());
    d.connect_port(plugin.handle, out_port, out.data());
    // The audio ports already have their buffers, so the loop takes the remaining ports from
    // reduction_port on.
    for (unsigned long p = reduction_port; p < kPorts; ++p) {
        if (p != missing) d.connect_port(plugin.handle, p, location(static_cast<HostPort>(p)));
    }
    d.activate(plugin.handle);

    // The second attempt shows that a refusal changes nothing: the next run is refused again and
    // reports it again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        d.run(plugin.handle, out.size());
        // Both captures end before the first check, so that a failure message from the test itself
        // is not swallowed by the captured text.
        const std::string reason = testing::internal::GetCapturedStderr();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, "murmex: run: failure suppressed\n");
        EXPECT_EQ(reason, "not every port is connected\n");
        for (float v : out) ASSERT_EQ(v, 7.0f) << "Audio Out untouched";
        EXPECT_EQ(plugin.latency, -1.0f) << "latency untouched";
    }

    // Connecting this one port must be enough. The connections made earlier have to outlast the
    // refused runs, and there is no second activate.
    d.connect_port(plugin.handle, missing, location(missing));
    testing::internal::CaptureStdout();
    d.run(plugin.handle, out.size());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // At HostInstance's initial filter length the delay is 8192 samples. The block of 1024 lies
    // wholly inside it, so the first output sample is silence and replaces the 7.
    EXPECT_EQ(plugin.latency, 8192.0f);
    EXPECT_EQ(out[0], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Missing, RunBeforeEveryPortIsConnected, testing::Values(latency_port, adaptive_port),
                         [](const testing::TestParamInfo<HostPort>& info) {
                             // Test names within a suite must be unique, so a third port in the
                             // list would need a name of its own here.
                             return info.param == latency_port ? "Latency" : "AdaptiveGains";
                         });

// The guard's line goes to a pipe whose reader has gone, as when a host's
// output was piped into a program that has exited. SIGPIPE keeps its default
// action, so without the guard's care the host would end here.
bool survives_a_failure_reported_into_a_closed_pipe() {
    // Meant for the child process of a death test, since it replaces standard output and does not
    // restore it. True means the process survived, its signal state was left as found and the
    // instance still works.
    int ends[2];
    if (pipe(ends) != 0) return false;
    // With the only read end closed, a write to the pipe raises SIGPIPE and fails with EPIPE.
    close(ends[0]);
    // Text already buffered has to leave before the swap, or a later flush would send it into the
    // dead pipe.
    std::fflush(stdout);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);

    HostInstance plugin;
    const LADSPA_Descriptor& d = plugin.descriptor;
    for (const HostPort p : kControlInputs) d.connect_port(plugin.handle, p, &plugin.controls[p]);
    std::vector<float> in = noise(1024), out(1024, 7.0f);
    d.connect_port(plugin.handle, in_port, in.data());
    d.connect_port(plugin.handle, out_port, out.data());
    d.run(plugin.handle, out.size());  // latency never connected: contained

    sigset_t mask, pending;
    // A null set makes this call read the mask without changing it. SIGPIPE must be neither still
    // blocked, which would alter the host's own handling, nor pending, which would kill the host
    // as soon as it was unblocked.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    sigpending(&pending);
    if (sigismember(&mask, SIGPIPE) || sigismember(&pending, SIGPIPE)) return false;
    if (out[0] != 7.0f) return false;

    // The contained failure must not disable the instance: once the port is connected, the same
    // handle runs normally.
    d.connect_port(plugin.handle, latency_port, &plugin.latency);
    d.run(plugin.handle, out.size());
    return plugin.latency == 8192.0f && out[0] == 0.0f;
}

// Death by SIGPIPE is not an exit with code 0, so it fails the test. _Exit skips the flushing of
// stdio buffers and the exit handlers, which would otherwise work on the broken standard output.
TEST(Lifecycle, GuardSurvivesStandardOutputIntoAClosedPipe) {
    EXPECT_EXIT(std::_Exit(survives_a_failure_reported_into_a_closed_pipe() ? 0 : 1), testing::ExitedWithCode(0), "");
}

// Standard output and standard error as full pipes that nobody drains, as
// when a host's output goes to a stalled reader: the guard's lines are
// dropped and run returns at once; once there is room they come whole. The
// write ends stay blocking, as a host's would be, and keep their flags.
struct FullPipe {
    // Stays -1 when the pipe could not be made, which the caller checks.
    int read_end = -1;
    // Bytes written as filler. Draining exactly this many later proves that nothing was added.
    std::size_t filled = 0;
};

// Replaces the descriptor target with the write end of a full pipe or socket pair. The read end
// stays open in the result; were it closed, writes would fail at once instead of finding no room.
FullPipe fill_a_pipe_as(int target, bool socket_pair = false) {
    int ends[2];
    if ((socket_pair ? socketpair(AF_UNIX, SOCK_STREAM, 0, ends) : pipe(ends)) != 0) return {};
    if (socket_pair) std::swap(ends[0], ends[1]);  // either end writes
    // Non-blocking while filling, so that the write which finds no room returns an error and ends
    // the loop instead of hanging.
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    // POSIX guarantees that a pipe takes writes of up to 512 bytes whole or not at all. A socket
    // may take part of one, so the loop adds up what was really accepted.
    static const char chunk[512] = {};
    FullPipe full{ends[0], 0};
    for (ssize_t put; (put = write(ends[1], chunk, sizeof chunk)) > 0;) full.filled += static_cast<std::size_t>(put);
    // The flags belong to the open file, which dup2 shares, so clearing them here makes the target
    // descriptor blocking too.
    fcntl(ends[1], F_SETFL, 0);
    dup2(ends[1], target);
    close(ends[1]);
    return full;
}

// Reads until nothing is left. The write end is still open, so no end of file would come and a
// blocking read would wait forever; the descriptor is therefore made non-blocking, and it stays so
// afterwards.
std::string drain(int fd) {
    fcntl(fd, F_SETFL, O_NONBLOCK);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

// Runs in a child process and returns its exit code: 0 for success, 10 to 17 for the check that
// failed. With both standard streams full, the code is the one way left to report.
int guard_with_full_pipes(bool sockets) {
    std::fflush(stdout);
    std::fflush(stderr);
    alarm(10);  // a blocked write ends the test by SIGALRM
    const FullPipe out = fill_a_pipe_as(STDOUT_FILENO, sockets);
    const FullPipe err = fill_a_pipe_as(STDERR_FILENO, sockets);
    if (out.read_end < 0 || err.read_end < 0) return 10;

    HostInstance plugin;
    const LADSPA_Descriptor& d = plugin.descriptor;
    for (const HostPort p : kControlInputs) d.connect_port(plugin.handle, p, &plugin.controls[p]);
    std::vector<float> in = noise(1024), out_block(1024, 7.0f);
    d.connect_port(plugin.handle, in_port, in.data());
    d.connect_port(plugin.handle, out_port, out_block.data());
    const auto start = std::chrono::steady_clock::now();
    for (int call = 0; call < 100; ++call) d.run(plugin.handle, out_block.size());  // latency unconnected
    const auto took = std::chrono::steady_clock::now() - start;
    // The limit allows 5 ms per call on average. Even a short wait of 10 ms in each of the 100
    // calls would add up to a second and be caught.
    if (took > std::chrono::milliseconds(500)) return 11;
    // The guard must not avoid blocking by changing the flags of standard output, because they are
    // shared with everything else that holds the same open file.
    if ((fcntl(STDOUT_FILENO, F_GETFL) & O_NONBLOCK) != 0) return 12;
    // Comparing sizes also rules out part of a line squeezed in. The two drains make the room that
    // the next call needs.
    if (drain(out.read_end).size() != out.filled) return 13;  // every line dropped
    if (drain(err.read_end).size() != err.filled) return 14;

    // Drained, and blocking again: one call, one whole line each.
    fcntl(out.read_end, F_SETFL, 0);
    d.run(plugin.handle, out_block.size());
    fcntl(out.read_end, F_SETFL, O_NONBLOCK);
    if (drain(out.read_end) != "murmex: run: failure suppressed\n") return 15;
    if (drain(err.read_end) != "not every port is connected\n") return 16;
    // The marker has survived all 101 refused runs.
    return out_block[0] == 7.0f ? 0 : 17;
}

// Each call starts its own child, so the replaced streams and the alarm of the first do not carry
// over to the second.
TEST(Lifecycle, GuardNeverWaitsOnAFullPipe) {
    EXPECT_EXIT(std::_Exit(guard_with_full_pipes(false)), testing::ExitedWithCode(0), "") << "pipes";
    EXPECT_EXIT(std::_Exit(guard_with_full_pipes(true)), testing::ExitedWithCode(0), "") << "sockets";
}

// kPorts is the first index past the end and 1000 is far beyond it. A pointer stored under a wrong
// port could be written by run, which the value of stray would show if that port were an output.
TEST(Lifecycle, PortIndexBeyondTheTableIsIgnored) {
    HostInstance plugin;
    float stray = 3.0f;
    plugin.descriptor.connect_port(plugin.handle, kPorts, &stray);
    plugin.descriptor.connect_port(plugin.handle, 1000, &stray);
    plugin.connect_controls();
    std::vector<float> in = noise(256), out(256);
    plugin.run(in.data(), out.data(), in.size());
    EXPECT_EQ(plugin.latency, 8192.0f);
    EXPECT_EQ(stray, 3.0f);
}

TEST(Lifecycle, ReconnectingAPortTakesEffectAtTheNextRun) {
    HostInstance plugin;
    plugin.connect_controls();
    std::vector<float> in(100), out(100);
    plugin.run(in.data(), out.data(), in.size());
    float other_latency = -1.0f;
    plugin.descriptor.connect_port(plugin.handle, latency_port, &other_latency);
    // Put back to the marker, so that a write through the old pointer would be seen.
    plugin.latency = -1.0f;
    plugin.run(in.data(), out.data(), in.size());
    EXPECT_EQ(other_latency, 8192.0f);
    EXPECT_EQ(plugin.latency, -1.0f);
}

struct LatencyCase {
    float filter_length;
    float latency;
};

class Latency : public testing::TestWithParam<LatencyCase> {};

TEST_P(Latency, FollowsTheFilterLength) {
    HostInstance plugin;
    plugin.controls[length_port] = GetParam().filter_length;
    plugin.connect_controls();
    // An empty vector may give a null data pointer. A run of zero samples has to accept that and
    // still report the latency.
    std::vector<float> in(0), out(0);
    plugin.run(in.data(), out.data(), 0);
    EXPECT_EQ(plugin.latency, GetParam().latency);
}

// The expected latency is twice the filter length, after dropping the fraction and rounding up to
// a power of two, held between 256 and 32768. So 128.9 counts as 128 and gives 256, 129 rounds up
// to 256 and gives 512, and 3000 rounds up to 4096 and gives 8192. The values -1 and 1e9 land on
// the two limits.
INSTANTIATE_TEST_SUITE_P(Lengths, Latency,
                         testing::Values(LatencyCase{0.0f, 256.0f}, LatencyCase{128.9f, 256.0f},
                                         LatencyCase{129.0f, 512.0f}, LatencyCase{3000.0f, 8192.0f},
                                         LatencyCase{4096.0f, 8192.0f}, LatencyCase{4097.0f, 16384.0f},
                                         LatencyCase{16384.0f, 32768.0f}, LatencyCase{-1.0f, 256.0f},
                                         LatencyCase{1e9f, 32768.0f}));

TEST(Lifecycle, FrameSizeChangesOnlyWhenTheRequestedSizeDoes) {
    HostInstance plugin;
    plugin.connect_controls();
    float nothing = 0.0f;
    auto latency_for = [&](float length) {
        // The port already points at this variable, so changing it is enough for the next run to
        // see the new length.
        plugin.controls[length_port] = length;
        plugin.run(&nothing, &nothing, 0);
        return plugin.latency;
    };
    EXPECT_EQ(latency_for(4096.0f), 8192.0f);
    // 3000 rounds up to 4096, the size already in use, so the latency stays; 2048 is a size of its
    // own and halves it.
    EXPECT_EQ(latency_for(3000.0f), 8192.0f);
    EXPECT_EQ(latency_for(2048.0f), 4096.0f);
}

struct SwitchCase {
    float residual, fast;
    float gain;  // of the delayed input at 0 dB
};

class Switches : public testing::TestWithParam<SwitchCase> {};

// At 0 dB the output is the delayed input and the residual is silence, in
// normal and in fast mode. A switch at 0.5 is off.
TEST_P(Switches, AreOnOnlyAboveOneHalf) {
    const SwitchCase c = GetParam();
    HostInstance plugin;
    plugin.controls[length_port] = 128.0f;  // N 256
    plugin.controls[reduction_port] = 0.0f;
    plugin.controls[automatic_port] = 0.0f;
    plugin.controls[residual_port] = c.residual;
    plugin.controls[fast_port] = c.fast;
    plugin.connect_controls();
    const std::vector<float> in = noise(8192, 3);
    const std::vector<float> out = plugin.process(in, 512);
    // The first 256 samples are the delay and have no input to compare with.
    for (std::size_t t = 256; t < out.size(); ++t) ASSERT_NEAR(out[t], c.gain * in[t - 256], 1e-5f) << t;
}

// The cases are both switches off, residual alone, both on, and fast alone. Fast mode leaves the
// expected gain as it is; the residual switch alone turns it from 1 to 0.
INSTANTIATE_TEST_SUITE_P(Values, Switches,
                         testing::Values(SwitchCase{0.5f, 0.5f, 1.0f}, SwitchCase{0.51f, 0.5f, 0.0f},
                                         SwitchCase{0.51f, 0.51f, 0.0f}, SwitchCase{0.5f, 0.51f, 1.0f}));

// Through the module at 12 dB, in both modes: the residual is filtered minus
// input, so the output less the residual is the input delayed by N.
TEST(Lifecycle, OutputLessResidualIsTheDelayedInput) {
    for (const float fast : {0.0f, 1.0f}) {
        std::vector<float> in = noise(30000, 11);
        // The tone makes 100.5 cycles in 2048 samples, which puts it halfway between two frequency
        // bins of a frame of that length, so its energy spreads over neighbouring bins.
        const std::vector<float> tone = sine(in.size(), 0.3f, 100.5 / 2048.0);
        for (std::size_t t = 0; t < in.size(); ++t) in[t] += tone[t];
        // A new instance for each call keeps state from one run out of the other. The two runs
        // differ in the residual switch alone, so their outputs can be subtracted sample by
        // sample.
        auto run_with = [&](float residual) {
            HostInstance plugin;
            plugin.controls[reduction_port] = 12.0f;
            plugin.controls[level_port] = -36.0f;
            plugin.controls[shape_port] = 0.0f;
            plugin.controls[length_port] = 1000.0f;  // N 2048
            plugin.controls[automatic_port] = 0.0f;
            plugin.controls[residual_port] = residual;
            plugin.controls[fast_port] = fast;
            plugin.connect_controls();
            return plugin.process(in, 512);
        };
        const std::vector<float> output = run_with(0.0f);
        const std::vector<float> residual = run_with(1.0f);
        // Tracked because the subtraction would also hold for a plugin that merely delays its
        // input and gives a silent residual.
        float largest_residual = 0.0f;
        for (std::size_t t = 0; t < output.size(); ++t) {
            const float expected = t < 2048 ? 0.0f : in[t - 2048];
            ASSERT_NEAR(output[t] - residual[t], expected, 2e-5f) << "fast " << fast << " at " << t;
            largest_residual = std::max(largest_residual, std::fabs(residual[t]));
        }
        EXPECT_GT(largest_residual, 0.01f) << "12 dB removes something, fast " << fast;
    }
}

TEST(Lifecycle, RunWithoutActivateEqualsRunAfterActivate) {
    const std::vector<float> in = noise(30000, 4);
    HostInstance fresh;
    fresh.connect_controls();
    HostInstance activated;
    activated.connect_controls();
    activated.activate();
    // The samples are compared exactly, without a tolerance.
    EXPECT_EQ(fresh.process(in), activated.process(in));
}

TEST(Lifecycle, ActivateRestartsTheStream) {
    const std::vector<float> in = noise(30000, 5);
    HostInstance plugin;
    plugin.connect_controls();
    const std::vector<float> first = plugin.process(in);
    // The latency holds back the end of the first pass. Unless activate clears it, the second pass
    // would begin with that tail instead of silence.
    plugin.activate();
    EXPECT_EQ(plugin.process(in), first);
    plugin.descriptor.deactivate(plugin.handle);
    plugin.activate();
    EXPECT_EQ(plugin.process(in), first);
}

TEST(Lifecycle, InstancesAreIndependentWhateverTheSampleRate) {
    const std::vector<float> a = noise(30000, 6), b = noise(30000, 7);
    HostInstance alone(44100);
    alone.connect_controls();
    const std::vector<float> expected = alone.process(a);

    HostInstance first(8000), second(192000);
    first.connect_controls();
    second.connect_controls();
    // A different filter length gives the second instance other frame sizes, so buffers or tables
    // wrongly shared between the two would disturb the first.
    second.controls[length_port] = 256.0f;
    std::vector<float> out_a(a.size()), out_b(b.size());
    // The length, 30000, is a multiple of 1000, so the last block ends exactly at the end of the
    // vectors. Alternating the instances block by block gives each the chance to disturb the
    // other.
    for (std::size_t at = 0; at < a.size(); at += 1000) {
        first.run(a.data() + at, out_a.data() + at, 1000);
        second.run(b.data() + at, out_b.data() + at, 1000);
    }
    // This instance was made for 8000 Hz and the expected output for 44100 Hz, so equality also
    // shows that the rate does not affect the samples.
    EXPECT_EQ(out_a, expected);
}

// Switching to the automatic model after manual values far outside the
// ports' ranges: the output comes back to that of an uninterrupted automatic
// run no later than a fresh instance started at the switch does.
struct RecoveryCase {
    // Becomes part of the test's name, so it must be unique and free of spaces and punctuation.
    const char* name;
    float level, shape, reduction;  // the manual values
    float reactivity;               // afterwards, automatic
    bool empty_manual_run;          // else one second of audio in manual mode
};

constexpr std::size_t kRate = 48000;
// 4800 samples, which is also the step in which recovery times are measured.
constexpr std::size_t kWindow = kRate / 10;

// Per window of 0.1 s, RMS in dB from `first` on.
std::vector<float> window_levels(const std::vector<float>& x, std::size_t first) {
    std::vector<float> levels;
    // An incomplete window at the end is left out.
    for (std::size_t at = first; at + kWindow <= x.size(); at += kWindow) {
        levels.push_back(decibels(rms(std::span(x).subspan(at, kWindow))));
    }
    return levels;
}

// Seconds until `x` stays within 0.5 dB of `reference`, window by window.
double recovery_seconds(const std::vector<float>& x, const std::vector<float>& reference) {
    // One past the last window that was off, so a brief return to the reference does not count as
    // recovery. If windows 0 to 4 and 6 are off, the result is 7 windows, or 0.7 s; if none is
    // off, it is 0. The reference needs at least as many windows as x.
    std::size_t last_off = 0;
    for (std::size_t w = 0; w < x.size(); ++w) {
        // Written as a negated comparison so that a NaN difference counts as off.
        if (!(std::fabs(x[w] - reference[w]) <= 0.5f)) last_off = w + 1;
    }
    return static_cast<double>(last_off * kWindow) / kRate;
}

class ManualThenAutomatic : public testing::TestWithParam<RecoveryCase> {};

// Three instances get the same signal: one automatic throughout as the reference, one with a
// manual spell in between, and one that starts when that spell ends.
TEST_P(ManualThenAutomatic, RecoversAsFastAsAFreshStart) {
    const RecoveryCase& c = GetParam();
    const std::size_t ready = 2 * kRate;                                // automatic: the model is ready
    const std::size_t lead = ready + (c.empty_manual_run ? 0 : kRate);  // then manual
    // Leaves 20 seconds after the switch back in which to recover.
    std::vector<float> signal = noise(lead + 20 * kRate, 3);
    const std::vector<float> tone = sine(signal.size(), 0.1f, 1000.0 / kRate);
    for (std::size_t i = 0; i < signal.size(); ++i) signal[i] = 0.4f * signal[i] + tone[i];

    // Also sets level, shape and reduction, so that after the switch back the controls match the
    // reference and any difference comes from state left by the manual spell.
    auto set_automatic = [&](HostInstance& h) {
        h.controls[automatic_port] = 1.0f;
        h.controls[reactivity_port] = c.reactivity;
        h.controls[level_port] = -36.0f;
        h.controls[shape_port] = 10.0f;
        h.controls[reduction_port] = 12.0f;
    };
    auto run_from = [&](HostInstance& h, std::vector<float>& out, std::size_t from, std::size_t to) {
        for (std::size_t at = from; at < to; at += 512) {
            // The last block may be shorter: 96000 samples are 187 blocks of 512 and one of 256.
            h.run(signal.data() + at, out.data() + at, std::min<std::size_t>(512, to - at));
        }
    };
    HostInstance uninterrupted;
    set_automatic(uninterrupted);
    uninterrupted.connect_controls();
    std::vector<float> reference(signal.size());
    run_from(uninterrupted, reference, 0, signal.size());

    HostInstance switched;
    set_automatic(switched);
    switched.connect_controls();
    std::vector<float> out(signal.size());
    run_from(switched, out, 0, ready);
    switched.controls[automatic_port] = 0.0f;
    switched.controls[level_port] = c.level;
    switched.controls[shape_port] = c.shape;
    switched.controls[reduction_port] = c.reduction;
    // A run of zero samples makes the plugin see the manual values without any audio. When
    // empty_manual_run is set, lead equals ready, the next call does nothing, and this is the one
    // run made with those values.
    switched.run(signal.data() + ready, out.data() + ready, 0);
    run_from(switched, out, ready, lead);
    set_automatic(switched);
    run_from(switched, out, lead, signal.size());
    ASSERT_TRUE(all_finite(out));

    HostInstance fresh;
    set_automatic(fresh);
    fresh.connect_controls();
    std::vector<float> fresh_out(signal.size());
    // Its output before lead stays zero and is not looked at, since the levels are taken from lead
    // on.
    run_from(fresh, fresh_out, lead, signal.size());

    const std::vector<float> goal = window_levels(reference, lead);
    const double took = recovery_seconds(window_levels(out, lead), goal);
    const double fresh_took = recovery_seconds(window_levels(fresh_out, lead), goal);
    RecordProperty("recovery_s", std::to_string(took));
    RecordProperty("fresh_start_s", std::to_string(fresh_took));
    // The bound is measured, not fixed, so it includes the fresh instance's own start-up delay.
    // Both times are whole steps of 0.1 s and may be equal.
    EXPECT_LE(took, fresh_took) << c.name;
}

// The levels are chosen to leave single precision: 400 dB is an amplitude of 10^20, whose square,
// 10^40, is already above the largest float of about 3.4 x 10^38, and 700 dB squared is 10^70.
INSTANTIATE_TEST_SUITE_P(OutOfRange, ManualThenAutomatic,
                         testing::Values(RecoveryCase{"Level700", 700.0f, 10.0f, 12.0f, 0.25f, true},
                                         RecoveryCase{"Level400", 400.0f, 10.0f, 12.0f, 0.25f, true},
                                         RecoveryCase{"Level700SlowReactivity", 700.0f, 10.0f, 12.0f, 0.05f, true},
                                         RecoveryCase{"Level700AfterAudio", 700.0f, 10.0f, 12.0f, 0.25f, false},
                                         RecoveryCase{"LevelMinus700AfterAudio", -700.0f, 10.0f, 12.0f, 0.25f, false},
                                         RecoveryCase{"Shape1000", -36.0f, 1000.0f, 12.0f, 0.25f, true},
                                         RecoveryCase{"Reduction200", -36.0f, 10.0f, 200.0f, 0.25f, true}),
                         [](const testing::TestParamInfo<RecoveryCase>& info) { return info.param.name; });

// Uses the descriptor directly, with no port connected and neither activate nor run called.
// Repeating it shows that a cleanup leaves the library able to make the next instance.
TEST(Lifecycle, CleanupRightAfterInstantiate) {
    const LADSPA_Descriptor& d = murmex_descriptor();
    for (int i = 0; i < 3; ++i) {
        LADSPA_Handle handle = d.instantiate(&d, 48000);
        ASSERT_NE(handle, nullptr);
        d.cleanup(handle);
    }
}

}  // namespace
}  // namespace murmex::test
