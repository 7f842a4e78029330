// OUTPUT written through libsndfile into its target (output_target.h): a
// replaced file is written to a temporary file, read back whole and only
// then put in place; the others are written straight into, WAV into a pipe
// with a header of unknown length (wav_stream.h).
#pragma once

#include "file_descriptor.h"
#include "output_target.h"
#include "sound_file.h"
#include "temporary_file.h"
#include "wav_stream.h"

#include <sndfile.h>

#include <cstddef>
#include <optional>

namespace murmex_denoise {

class OutputFile {
public:
    // Rate and channels of `info`, written in `info.format`. Throws Failure
    // when the target cannot be written or libsndfile cannot write that
    // format there.
    OutputFile(const OutputTarget& target, const SF_INFO& info);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The file metadata is set on, before the first write.
    SNDFILE* get() const { return wav_header_ ? wav_header_->get() : file_.get(); }
    int format() const { return format_; }
    // Throws Failure when libsndfile does not take every frame, or when the
    // container's header could not count them.
    void write(const float* interleaved, sf_count_t frames);
    // Samples beyond full scale so far, which an integer format clips.
    sf_count_t clipped() const { return clipped_; }
    // Whether more audio went into a pipe as WAV than readers that trust its
    // sizes (sox, libsndfile) take: 4 GiB.
    bool beyond_wav_sizes() const;
    // Closes the file. A Replace target is then flushed to disk, read back
    // (format, rate, channels, every frame decoded, header and decoder
    // agreeing) and only then put in place; throws Failure, leaving the
    // final file as it was, when any of that fails.
    void commit();

private:
    void open_replacement(const SF_INFO& info);
    void open_stream(const SF_INFO& info);
    int fd() const { return replacement_ ? replacement_->fd() : stream_.get(); }
    void check_read_back() const;
    void send_wav_header();

    OutputTarget target_;
    int format_;
    int samplerate_;
    std::size_t channels_;
    bool integer_samples_;
    std::optional<TemporaryFile> replacement_;   // for a Replace target
    bool into_pipe_ = false;                     // a target that cannot seek
    std::optional<WavStreamHeader> wav_header_;  // of WAV into a pipe, until sent
    FileDescriptor stream_;                      // else the target opened
    SoundFile file_;                             // closed before either of those
    sf_count_t written_ = 0;
    sf_count_t clipped_ = 0;
};

}  // namespace murmex_denoise
