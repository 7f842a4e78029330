/*
 * Judges before or during writing whether audio of a given length fits the size fields of its
 * container. holds() divides the container's byte limit by the size of a frame, and answers yes
 * when either is unknown. format_for_length() builds on it and moves WAV and WAVEX to RF64 when
 * they are too small, keeping the subtype.
 */
#include "output_length.h"

namespace murmex_denoise {

namespace {

// Room left for the chunks beside the audio (format, peak, text, bext, cue).
constexpr std::uint64_t kHeaderAllowance = std::uint64_t{1} << 20;
constexpr std::uint64_t kUnsigned32 = std::uint64_t{1} << 32;
constexpr std::uint64_t kSigned32 = std::uint64_t{1} << 31;

}  // namespace

std::optional<std::uint64_t> audio_byte_limit(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_AU:
    case SF_FORMAT_AVR: return kUnsigned32 - kHeaderAllowance;
    case SF_FORMAT_AIFF:
    case SF_FORMAT_SVX: return kSigned32 - kHeaderAllowance;
    default: return std::nullopt;
    }
}

std::optional<std::uint64_t> bytes_per_frame(int format, int channels) {
    std::uint64_t bytes = 0;
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: bytes = 1; break;
    case SF_FORMAT_PCM_16: bytes = 2; break;
    case SF_FORMAT_PCM_24: bytes = 3; break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: bytes = 4; break;
    case SF_FORMAT_DOUBLE: bytes = 8; break;
    default: return std::nullopt;
    }
    return bytes * static_cast<std::uint64_t>(channels);
}

bool holds(int format, int channels, std::uint64_t frames) {
    // Dividing the limit avoids the overflow that frames times bytes could meet. Stereo 16-bit WAV
    // has 4 bytes per frame, so (2^32 - 2^20) / 4 = 1073479680 frames fit. The channel count must
    // be at least 1, since the frame size is the divisor.
    const auto limit = audio_byte_limit(format);
    const auto frame_bytes = bytes_per_frame(format, channels);
    return !limit || !frame_bytes || frames <= *limit / *frame_bytes;
}

LengthChoice format_for_length(int format, int channels, int samplerate, std::uint64_t frames) {
    using enum LengthChoice::Outcome;
    if (holds(format, channels, frames)) return {Fits, format};
    const int container = format & SF_FORMAT_TYPEMASK;
    if (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX) {
        SF_INFO rf64{};
        rf64.format = SF_FORMAT_RF64 | (format & SF_FORMAT_SUBMASK);
        rf64.channels = channels;
        rf64.samplerate = samplerate;
        // RF64 is offered only if libsndfile accepts it with this subtype, rate and channel count;
        // otherwise the result is Refused with the format unchanged.
        if (sf_format_check(&rf64)) return {Rf64, rf64.format};
    }
    return {Refused, format};
}

}  // namespace murmex_denoise
