/*
 * Puts two library noise reducers behind the same process(in, out) call. Each constructor sets up
 * its library object and throws when that fails, so a constructed object is ready for use.
 * process() then walks the input in steps of kPeerFrame and copies the remainder. Library state
 * lives in the object and carries over from one call to the next. The output vector is written by
 * index and never resized, so it must already hold at least in.size() samples.
 */
#include "peers.h"

#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace murmex::bench {

namespace {

constexpr int kPeerRate = 48000;

std::int16_t to_int16(float x) {
    return static_cast<std::int16_t>(std::lrint(std::clamp(x, -1.0f, 32767.0f / 32768.0f) * 32768.0f));
}

}  // namespace

struct SpeexDenoiser::State {
    SpeexPreprocessState* preprocess = nullptr;
    std::vector<spx_int16_t> frame = std::vector<spx_int16_t>(kPeerFrame);
};

SpeexDenoiser::SpeexDenoiser() : state_(std::make_unique<State>()) {
    state_->preprocess = speex_preprocess_state_init(static_cast<int>(kPeerFrame), kPeerRate);
    // A throw here skips the destructor, which is harmless as there is no preprocessor to destroy.
    if (state_->preprocess == nullptr) throw std::runtime_error("speexdsp: no preprocessor state");
    int on = 1, off = 0;
    speex_preprocess_ctl(state_->preprocess, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(state_->preprocess, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(state_->preprocess, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    // The VAD is off from the start; setting it, even off, prints a warning.
}

// The preprocessor is a raw C pointer that State does not free, so it is destroyed here, before
// state_ goes.
SpeexDenoiser::~SpeexDenoiser() { speex_preprocess_state_destroy(state_->preprocess); }

void SpeexDenoiser::process(const std::vector<float>& in, std::vector<float>& out) {
    std::size_t p = 0;
    for (; p + kPeerFrame <= in.size(); p += kPeerFrame) {
        for (std::size_t i = 0; i < kPeerFrame; ++i) state_->frame[i] = to_int16(in[p + i]);
        // Works in place: the frame holds the input before the call and the denoised samples after
        // it.
        speex_preprocess_run(state_->preprocess, state_->frame.data());
        for (std::size_t i = 0; i < kPeerFrame; ++i) out[p + i] = static_cast<float>(state_->frame[i]) / 32768.0f;
    }
    // With 1000 samples in, two frames cover 960 and the last 40 are copied here.
    std::copy(in.begin() + static_cast<std::ptrdiff_t>(p), in.end(), out.begin() + static_cast<std::ptrdiff_t>(p));
}

struct WebRtcSuppressor::State {
    std::unique_ptr<webrtc::AudioProcessing> processing;
};

WebRtcSuppressor::WebRtcSuppressor() : state_(std::make_unique<State>()) {
    state_->processing.reset(webrtc::AudioProcessing::Create());
    if (!state_->processing) throw std::runtime_error("WebRTC: no audio processing");
    if (state_->processing->noise_suppression()->Enable(true) != webrtc::AudioProcessing::kNoError) {
        throw std::runtime_error("WebRTC: noise suppression not enabled");
    }
}

// Defaulted here rather than in the header because unique_ptr needs the complete State to delete
// it.
WebRtcSuppressor::~WebRtcSuppressor() = default;

void WebRtcSuppressor::process(const std::vector<float>& in, std::vector<float>& out) {
    std::size_t p = 0;
    for (; p + kPeerFrame <= in.size(); p += kPeerFrame) {
        const float* source = in.data() + p;
        float* destination = out.data() + p;
        // The library takes an array of channel pointers; with one channel, the address of a
        // single pointer serves. Equal input and output rates keep the frame at kPeerFrame samples
        // on both sides.
        const int status =
            state_->processing->ProcessStream(&source, kPeerFrame, kPeerRate, webrtc::AudioProcessing::kMono, kPeerRate,
                                              webrtc::AudioProcessing::kMono, &destination);
        if (status != webrtc::AudioProcessing::kNoError) throw std::runtime_error("WebRTC: a frame failed");
    }
    std::copy(in.begin() + static_cast<std::ptrdiff_t>(p), in.end(), out.begin() + static_cast<std::ptrdiff_t>(p));
}

}  // namespace murmex::bench
