/*
 * Writes float audio through libsndfile to a temporary file that later replaces the target, or
 * straight into a stream. The constructor checks the format and picks one of the two ways; each
 * write then checks the header's limits, counts clipped samples and passes the frames on. For WAV
 * into a pipe, a header of our own is held back until the first write or commit, so metadata can
 * be set before then. commit ends the work and is called once, after the last write, since it
 * gives up the libsndfile handle. Only a replacement is flushed and decoded again before it is put
 * in place.
 */
#include "output_file.h"

#include "failure.h"
#include "header_log.h"
#include "input_file.h"
#include "output_length.h"
#include "sound_formats.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace murmex_denoise {

namespace {

// What failed in a write: the system's reason (a full disk, a file size
// limit) where there is one, since the encoders do not all pass it on.
std::string write_error_text(SNDFILE* file, int system_error) {
    // Zero means that no system call reported an error, which holds only because the caller clears
    // errno just before writing.
    return system_error != 0 ? system_error_text(system_error) : sf_strerror(file);
}

// While alive, standard error goes nowhere: the MP3 decoder prints its own
// remarks on a damaged file there, where only one line of ours belongs.
class StandardErrorSilenced {
public:
    StandardErrorSilenced() : saved_(dup(STDERR_FILENO)) {
        const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
        // If standard error could not be saved it is left alone, because the destructor would have
        // no way to bring it back.
        if (saved_ >= 0 && nowhere >= 0) dup2(nowhere, STDERR_FILENO);
        if (nowhere >= 0) close(nowhere);
    }
    // Also runs when a Failure leaves the scope, so standard error works again by the time a
    // handler further up reports it.
    ~StandardErrorSilenced() {
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time.
    StandardErrorSilenced(const StandardErrorSilenced&) = delete;
    StandardErrorSilenced& operator=(const StandardErrorSilenced&) = delete;

private:
    int saved_;
};

// Whether libsndfile writes this format into a pipe, tried on a pipe of our
// own so that nothing reaches the real target.
bool streams(const SF_INFO& format) {
    int ends[2];
    if (pipe(ends) != 0) return false;
    SF_INFO info = format;
    // SF_FALSE leaves the descriptor ours to close. The read end stays open until after sf_close,
    // since writing a header into a pipe without a reader would raise SIGPIPE.
    SNDFILE* file = sf_open_fd(ends[1], SFM_WRITE, &info, SF_FALSE);
    if (file) sf_close(file);
    close(ends[0]);
    close(ends[1]);
    return file != nullptr;
}

[[noreturn]] void refuse_seeking_format(const OutputTarget& target, int format) {
    // Standard output's name is its kind: "into standard output".
    const std::string where =
        target.kind == OutputTarget::Kind::StandardOutput ? target.name : target.kind_name() + " " + target.name;
    throw Failure(
        "cannot write " + container_name(format) + " into " + where +
        ": that format needs a file it can seek in; choose one that streams with --format (wav, au, flac, ogg, raw)");
}

// Returns a connected descriptor that the caller must close. The path must leave room for its
// terminating zero, hence >= in the length test: where sun_path has 108 bytes, as on Linux, 107 is
// the longest path.
int connect_socket(const OutputTarget& target) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& path = target.file.native();
    if (path.size() >= sizeof address.sun_path) throw Failure("cannot write " + target.name + ": socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw Failure("cannot write " + target.name + ": " + system_error_text(errno));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, because close may change errno.
        const int error = errno;
        close(fd);
        throw Failure("cannot write " + target.name + ": " + system_error_text(error));
    }
    return fd;
}

}  // namespace

// The format is checked before any target is opened, so an impossible mix of rate, channels and
// codec creates or touches nothing.
OutputFile::OutputFile(const OutputTarget& target, const SF_INFO& info)
    : target_(target), format_(info.format), samplerate_(info.samplerate),
      channels_(static_cast<std::size_t>(info.channels)), integer_samples_(integer_subtype(info.format)) {
    SF_INFO checked = info;
    checked.frames = 0;
    if (!sf_format_check(&checked)) {
        throw Failure("cannot write " + target.name + ": libsndfile cannot write " + format_name(info.format) +
                      " files of " + std::to_string(info.channels) + " channels at " + std::to_string(info.samplerate) +
                      " Hz");
    }
    if (target.replaced()) {
        open_replacement(checked);
    } else {
        open_stream(checked);
    }
    // Without this, samples beyond full scale could wrap round to the opposite sign when converted
    // to integers, instead of stopping at the limit.
    sf_command(file_.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

void OutputFile::open_replacement(const SF_INFO& info) {
    replacement_.emplace(target_.file);
    SF_INFO opened = info;
    // The replacement must exist already, as fd() picks its descriptor. SF_FALSE keeps that
    // descriptor open after sf_close, and commit needs it to flush the file and read it back.
    file_.reset(sf_open_fd(fd(), SFM_WRITE, &opened, SF_FALSE));
    if (!file_) {
        throw Failure("cannot write " + target_.name + " as " + format_name(info.format) + ": " + sf_strerror(nullptr));
    }
}

void OutputFile::open_stream(const SF_INFO& info) {
    using enum OutputTarget::Kind;
    // Opening a FIFO waits for its reader: refuse before that.
    const bool never_seeks = target_.kind == Fifo || target_.kind == Socket;
    if (never_seeks && !streams(info) && !wav_streams(info.format)) refuse_seeking_format(target_, info.format);
    int fd = -1;
    if (target_.kind == StandardOutput) {
        // Duplicated so that commit can close the stream and see any error from that, while
        // descriptor 1 itself stays open.
        fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    } else if (target_.kind == Socket) {
        fd = connect_socket(target_);
    } else {
        fd = open(target_.file.c_str(), O_WRONLY | O_CLOEXEC);
    }
    if (fd < 0) throw Failure("cannot write " + target_.name + ": " + system_error_text(errno));
    stream_.reset(fd);
    SF_INFO opened = info;
    // Standard output may be a file or a pipe, so this is known only once the descriptor is there,
    // and the test for formats that need seeking is made again below.
    into_pipe_ = !seekable(stream_.get());
    if (into_pipe_ && wav_streams(info.format)) {
        // libsndfile gets only the sample format here and the header comes from wav_header_, which
        // send_wav_header must put into the pipe ahead of the first sample.
        wav_header_.emplace(info);
        opened.format = wav_sample_format(info.format);
    } else if (into_pipe_ && !streams(info)) {
        refuse_seeking_format(target_, info.format);
    }
    file_.reset(sf_open_fd(stream_.get(), SFM_WRITE, &opened, SF_FALSE));
    if (!file_) {
        throw Failure("cannot write " + target_.name + " as " + format_name(info.format) + ": " + sf_strerror(nullptr));
    }
}

void OutputFile::write(const float* interleaved, sf_count_t frames) {
    send_wav_header();
    // Into a pipe the sizes are "unknown" (WAV, AU) and overflow nothing.
    if (!into_pipe_ && !holds(format_, static_cast<int>(channels_), static_cast<std::uint64_t>(written_ + frames))) {
        throw Failure("cannot write " + target_.name + ": " + beyond_header_text(format_));
    }
    if (integer_samples_) {
        const auto count = static_cast<std::size_t>(frames) * channels_;
        for (std::size_t i = 0; i < count; ++i) {
            // Counts samples, not frames: a stereo frame beyond full scale on both sides adds 2.
            // Exactly 1.0 or -1.0 is not counted.
            if (interleaved[i] > 1.0f || interleaved[i] < -1.0f) ++clipped_;
        }
    }
    // Cleared so that an error left by some earlier call is not given as the reason for this one.
    errno = 0;
    if (sf_writef_float(file_.get(), interleaved, frames) != frames || sf_error(file_.get()) != SF_ERR_NO_ERROR) {
        throw Failure("cannot write " + target_.name + ": " + write_error_text(file_.get(), errno));
    }
    written_ += frames;
}

bool OutputFile::beyond_wav_sizes() const {
    const auto frame_bytes = bytes_per_frame(format_, static_cast<int>(channels_));
    // The product is taken in 64 bits, since in 32 it would wrap at the very size being looked
    // for. A format without a fixed number of bytes per frame answers false.
    return into_pipe_ && wav_streams(format_) && frame_bytes &&
           static_cast<std::uint64_t>(written_) * *frame_bytes > static_cast<std::uint64_t>(kUnknownSize);
}

// Does nothing once the header is sent, so write and commit can both call it freely. The global
// write is named with :: because the member write hides it.
void OutputFile::send_wav_header() {
    if (!wav_header_) return;
    const std::vector<unsigned char> header = wav_header_->bytes();
    std::size_t sent = 0;
    while (sent < header.size()) {
        const ssize_t count = ::write(stream_.get(), header.data() + sent, header.size() - sent);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw Failure("cannot write " + target_.name + ": " + system_error_text(errno));
        sent += static_cast<std::size_t>(count);
    }
    // From here get() returns the libsndfile handle instead of the header's.
    wav_header_.reset();
}

void OutputFile::commit() {
    // An empty stream is a header alone.
    send_wav_header();
    errno = 0;
    // Encoders may flush their last data on closing, so this can fail like any write. The handle
    // is released first so that it is not closed twice, and is gone afterwards, so the error text
    // comes from the returned number.
    const int closed = sf_close(file_.release());
    if (closed != 0) {
        throw Failure("cannot write " + target_.name + ": " +
                      (errno != 0 ? system_error_text(errno) : sf_error_number(closed)));
    }
    if (!replacement_) {
        // Some file systems report a failed write only at close, so its result counts too.
        if (close(stream_.release()) != 0)
            throw Failure("cannot write " + target_.name + ": " + system_error_text(errno));
        return;
    }
    if (fsync(fd()) != 0) throw Failure("cannot write " + target_.name + ": " + system_error_text(errno));
    // Must follow sf_close, which completes the header, and precede put_in_place, so that a file
    // failing the check never replaces the old one.
    check_read_back();
    replacement_->put_in_place(target_.name);
}

// Lossy encoders lose some write errors on the way (a full disk can leave an
// Ogg or MP3 file cut short without a word), and a header can count wrongly:
// only decoding the file tells.
void OutputFile::check_read_back() const {
    const std::string why = "cannot write " + target_.name + ": the finished file ";
    // Writing left the offset behind the audio, and libsndfile takes the descriptor's current
    // position as the start of the file.
    if (lseek(fd(), 0, SEEK_SET) != 0) throw Failure(why + "cannot be read: " + system_error_text(errno));
    // Declared before the decoder's handle and so destroyed after it, which keeps remarks made
    // while closing silent as well.
    const StandardErrorSilenced quiet;
    SF_INFO info{};
    if ((format_ & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) {
        // Headerless: read as what was written.
        info.format = format_;
        info.samplerate = samplerate_;
        info.channels = static_cast<int>(channels_);
    }
    const SoundFile back(sf_open_fd(fd(), SFM_READ, &info, SF_FALSE));
    if (!back) throw Failure(why + "does not read back: " + sf_strerror(nullptr));
    // Leaves out the byte order bits, which may read back differently for the same container and
    // codec.
    constexpr int kKind = SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK;
    if ((info.format & kKind) != (format_ & kKind) || info.samplerate != samplerate_ ||
        info.channels != static_cast<int>(channels_)) {
        // Some containers keep only certain rates or codecs (XI, WVE, HTK).
        std::string wanted;
        if ((info.format & kKind) != (format_ & kKind)) wanted = format_name(format_);
        if (info.samplerate != samplerate_)
            wanted += (wanted.empty() ? "" : ", ") + std::to_string(samplerate_) + " Hz";
        if (info.channels != static_cast<int>(channels_)) {
            wanted += (wanted.empty() ? "" : ", ") + std::to_string(channels_) + " channels";
        }
        throw Failure(why + "reads back as " + format_name(info.format) + ", " + std::to_string(info.channels) +
                      " channels at " + std::to_string(info.samplerate) + " Hz: " + container_name(format_) +
                      " cannot keep " + wanted);
    }
    std::vector<float> buffer(4096 * channels_);
    sf_count_t decoded = 0;
    for (sf_count_t got; (got = sf_readf_float(back.get(), buffer.data(), 4096)) > 0;) decoded += got;
    // An MP3 may decode with the encoder's padding.
    const bool padded = (format_ & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
    // With 44100 frames written, 44928 decoded pass for MP3 and fail for anything else; fewer than
    // 44100 fail for both.
    const bool whole = padded ? decoded >= written_ : decoded == written_;
    if (sf_error(back.get()) != SF_ERR_NO_ERROR || !whole || (length_known(info) && info.frames != decoded)) {
        throw Failure(why + "reads back with " + std::to_string(decoded) + " of its " + std::to_string(written_) +
                      " frames" + (length_known(info) ? " (its header says " + std::to_string(info.frames) + ")" : ""));
    }
}

}  // namespace murmex_denoise
