/*
 * Builds the header of a streamed WAV by letting libsndfile write one into memory, then patching a
 * copy of it. Metadata must be set through get() before bytes() is called, since bytes() takes
 * whatever header libsndfile has at that moment. It walks the chunks from the first after "WAVE",
 * marks the lengths unknown and cuts the copy where the samples begin.
 */
#include "wav_stream.h"

#include "failure.h"
#include "header_log.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace murmex_denoise {

namespace {

constexpr auto kUnknownLength = static_cast<std::uint32_t>(kUnknownSize);
constexpr std::size_t kChunkHead = 8;  // the chunk's name and size
constexpr std::size_t kRiffHead = 12;  // "RIFF", its size, "WAVE"

// Each byte is widened before its shift, so a top byte of 0x80 or more cannot overflow a signed
// int.
std::uint32_t little_endian_32(const unsigned char* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

void set_little_endian_32(unsigned char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

bool named(const unsigned char* at, const char* name) { return std::string(at, at + 4) == name; }

}  // namespace

bool wav_streams(int format) {
    const int container = format & SF_FORMAT_TYPEMASK;
    if (container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX) return false;
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return true;
    default: return false;
    }
}

// Raw samples have no header to tell their byte order, so WAV's little-endian order is stated
// here.
int wav_sample_format(int format) { return SF_FORMAT_RAW | (format & SF_FORMAT_SUBMASK) | SF_ENDIAN_LITTLE; }

WavStreamHeader::WavStreamHeader(const SF_INFO& info) : io_(memory_io()) {
    // A copy, because sf_open_virtual() takes a non-const SF_INFO. libsndfile keeps the address of
    // memory_, which must therefore outlive file_.
    SF_INFO opened = info;
    file_.reset(sf_open_virtual(&io_, SFM_WRITE, &opened, &memory_));
    if (!file_) throw Failure(std::string("cannot make a WAV header: ") + sf_strerror(nullptr));
    // A stream's peaks are known only at its end, when the header is long gone.
    sf_command(file_.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

std::vector<unsigned char> WavStreamHeader::bytes() {
    sf_command(file_.get(), SFC_UPDATE_HEADER_NOW, nullptr, 0);
    std::vector<unsigned char> header = memory_.bytes;
    if (header.size() < kRiffHead || !named(header.data(), "RIFF")) {
        throw Failure("cannot make a WAV header: libsndfile wrote no RIFF header");
    }
    // The chunks after "WAVE" up to "data", whose samples follow.
    for (std::size_t at = kRiffHead; at + kChunkHead <= header.size();) {
        unsigned char* chunk = header.data() + at;
        if (named(chunk, "data")) {
            set_little_endian_32(header.data() + 4, kUnknownLength);
            set_little_endian_32(chunk + 4, kUnknownLength);
            header.resize(at + kChunkHead);
            return header;
        }
        const std::uint32_t size = little_endian_32(chunk + 4);
        // The sample count of float and law-coded WAV, unknown too.
        if (named(chunk, "fact") && size >= 4 && at + kChunkHead + 4 <= header.size()) {
            set_little_endian_32(chunk + kChunkHead, kUnknownLength);
        }
        // RIFF pads a chunk of odd size with one byte its size leaves out: size 5 advances 8 + 5 +
        // 1 = 14 bytes.
        at += kChunkHead + size + (size & 1);
    }
    throw Failure("cannot make a WAV header: libsndfile wrote no data chunk");
}

}  // namespace murmex_denoise
