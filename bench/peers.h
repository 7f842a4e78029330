// The peers the plugin is measured beside: noise reducers that work by their
// own methods, linked from the system's libraries as any application links
// them. Each takes 10 ms frames of 48 kHz mono audio, its native frame.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace murmex::bench {

inline constexpr std::size_t kPeerFrame = 480;  // 10 ms at 48 kHz

// speexdsp's preprocessor with only its denoiser on (no AGC, VAD or
// dereverberation), on 16-bit samples as its interface takes them.
class SpeexDenoiser {
public:
    SpeexDenoiser();
    ~SpeexDenoiser();
    SpeexDenoiser(const SpeexDenoiser&) = delete;
    SpeexDenoiser& operator=(const SpeexDenoiser&) = delete;
    // Whole frames of `in` into `out`; a shorter rest passes unchanged.
    void process(const std::vector<float>& in, std::vector<float>& out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// WebRTC's audio processing with only its noise suppression on (the
// library's default level), float frames in and out.
class WebRtcSuppressor {
public:
    WebRtcSuppressor();
    ~WebRtcSuppressor();
    WebRtcSuppressor(const WebRtcSuppressor&) = delete;
    WebRtcSuppressor& operator=(const WebRtcSuppressor&) = delete;
    void process(const std::vector<float>& in, std::vector<float>& out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace murmex::bench
