/*
 * Turns a SavedNoiseProfile into lines of text and back, and decides whether a profile may be used
 * or written at all. Reading goes from the whole file in memory through a check of its first line
 * to a loop that splits each line into words. A ProfileReader carries the file's name and the
 * current line number through that loop, so that each refusal can tell where it arose. Parsing
 * tests only the text itself; check_profile_fits then compares the result with the run. For
 * saving, noise_profile_target settles the destination first, and write_noise_profile later takes
 * that target.
 */
#include "noise_profile_file.h"

#include "failure.h"
#include "sound_file.h"
#include "temporary_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

namespace murmex_denoise {

namespace {

constexpr std::string_view kMagic = "murmex-noise-profile";
// The first line's version is compared with this as text, so "01" or "1.0" is refused just as "2"
// is.
constexpr unsigned long kVersion = 1;
// Far more than any profile holds; a sound file given by mistake is refused
// without being read whole.
constexpr std::size_t kLargestProfile = 1 << 20;

// std::to_chars without a precision gives the shortest digits that read back to the same float,
// and ignores the locale, so the decimal sign is a point everywhere. No terminating zero is
// written, hence the string built from the end pointer.
std::string float_text(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// Whether two paths name one file, existing or about to be made.
bool same_place(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error_a, error_b;
    // weakly_canonical also resolves a path whose last parts do not exist yet, so "a/../new.txt"
    // and "new.txt" match before either file is made.
    return same_file(a, b) ||
           std::filesystem::weakly_canonical(a, error_a) == std::filesystem::weakly_canonical(b, error_b);
}

// Splits at runs of blanks and tabs; a blank line gives an empty list. The words are views into
// the caller's text, which must outlive them.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        // find_first_of gives npos for the last word on a line, which std::min turns into the
        // line's end.
        const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

// Reads the lines of one profile, naming the file and line in every refusal.
class ProfileReader {
public:
    explicit ProfileReader(std::string name) : name_(std::move(name)) {}

    [[noreturn]] void refuse(const std::string& why) const {
        throw Failure("cannot use noise profile " + name_ + ": " + why);
    }
    [[noreturn]] void refuse_line(const std::string& why) const {
        refuse("line " + std::to_string(line_) + ": " + why);
    }

    // Must be called once for each line, comments and blank lines included, before anything on it
    // can be refused; otherwise refuse_line names the wrong line.
    void next_line() { ++line_; }

    // std::from_chars takes no leading blank or sign and reports overflow as an error. The test on
    // the end pointer refuses trailing characters, so "48000Hz", "-1", "0" and a number too large
    // for unsigned long all fail here.
    unsigned long whole_number(std::string_view key, std::string_view text) const {
        unsigned long value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || value == 0) {
            refuse_line(std::string(key) + " '" + std::string(text) + "' is not a whole number above 0");
        }
        return value;
    }

    float number(std::string_view key, std::string_view text) const {
        float value = 0.0f;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // std::from_chars accepts "inf" and "nan" as floats, so they need the separate isfinite
        // test.
        if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
            refuse_line(std::string(key) + " '" + std::string(text) + "' is not a number");
        }
        return value;
    }

private:
    std::string name_;
    std::size_t line_ = 0;
};

// Refuses through refuse, not refuse_line, since no line has been counted when it runs. The magic
// word is tested before the version, so a foreign file is called foreign and not a wrong version.
void check_first_line(std::string_view line, const ProfileReader& reader) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::vector<std::string_view> words = words_of(line);
    if (words.size() != 2 || words[0] != kMagic) {
        reader.refuse("it is not a murmex-denoise noise profile (its first line is not '" + std::string(kMagic) + " " +
                      std::to_string(kVersion) + "')");
    }
    if (words[1] != std::to_string(kVersion)) {
        reader.refuse("it is of format version " + std::string(words[1]) + ", and this murmex-denoise reads version " +
                      std::to_string(kVersion) + " only");
    }
}

// One "key value" line into `slot`, which must not be set yet.
void read_setting(std::optional<unsigned long>& slot, const std::vector<std::string_view>& words,
                  const ProfileReader& reader) {
    if (words.size() != 2) reader.refuse_line(std::string(words[0]) + " wants one value");
    // A repeated setting is refused even when both values agree, so no line can silently override
    // an earlier one.
    if (slot) reader.refuse_line(std::string(words[0]) + " is given a second time");
    slot = reader.whole_number(words[0], words[1]);
}

// The six words of "channel 1 noise-level -70.5 noise-shape 0.12" put the values at indexes 3 and
// 5. The size test must come first, as the later tests index into the list.
ChannelNoise read_channel(const std::vector<std::string_view>& words, std::size_t expected,
                          const ProfileReader& reader) {
    if (words.size() != 6 || words[2] != "noise-level" || words[4] != "noise-shape") {
        reader.refuse_line("a channel line reads 'channel N noise-level DB noise-shape DB'");
    }
    // The caller passes one more than the channels read so far, so a gap, a repeat or a swapped
    // pair is refused at the first line out of turn: after channel 1, only channel 2 is accepted.
    if (reader.whole_number("the channel number", words[1]) != expected) {
        reader.refuse_line("channel " + std::string(words[1]) + " where channel " + std::to_string(expected) +
                           " was due");
    }
    return {reader.number("noise-level", words[3]), reader.number("noise-shape", words[5])};
}

}  // namespace

// Channel numbers start at 1 in the text and at 0 in the vector. The channel count is taken from
// the vector itself, so it agrees with the channel lines that follow.
std::string noise_profile_text(const SavedNoiseProfile& profile, const std::string& comment) {
    std::string text = std::string(kMagic) + " " + std::to_string(kVersion) + "\n";
    if (!comment.empty()) {
        std::string line = comment;
        // A line break inside the comment, as a file name may hold, would start a new line without
        // '#', which the parser would take for an item and refuse.
        std::ranges::replace_if(
            line, [](char c) { return c == '\n' || c == '\r'; }, ' ');
        text += "# " + line + "\n";
    }
    text += "sample-rate " + std::to_string(profile.sample_rate) + "\n";
    text += "frame-size " + std::to_string(profile.frame_size) + "\n";
    text += "channels " + std::to_string(profile.channels.size()) + "\n";
    for (std::size_t c = 0; c < profile.channels.size(); ++c) {
        text += "channel " + std::to_string(c + 1) + " noise-level " + float_text(profile.channels[c].level_db) +
                " noise-shape " + float_text(profile.channels[c].shape_db_decade) + "\n";
    }
    return text;
}

// The first line is judged before the missing final newline, so a file of another kind is reported
// as such and not as a profile cut short. Settings are gathered in optionals, which lets them come
// in any order and still shows at the end which one is absent.
SavedNoiseProfile parse_noise_profile(std::string_view text, const std::string& name) {
    ProfileReader reader(name);
    if (text.empty()) reader.refuse("it is empty");
    check_first_line(text.substr(0, text.find('\n')), reader);
    // A cut inside the last number could leave a shorter number that still parses, such as -70.5
    // out of -70.53291; the missing newline gives it away. It also guarantees that the find in the
    // loop below succeeds for every line.
    if (!text.ends_with('\n')) reader.refuse("it ends within a line: it was cut short");
    std::optional<unsigned long> rate, frame_size, channel_count;
    std::vector<ChannelNoise> channels;
    reader.next_line();
    for (std::size_t at = text.find('\n') + 1; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        reader.next_line();
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::vector<std::string_view> words = words_of(line);
        if (words.empty() || words[0].starts_with('#')) continue;
        if (words[0] == "sample-rate") {
            read_setting(rate, words, reader);
        } else if (words[0] == "frame-size") {
            read_setting(frame_size, words, reader);
        } else if (words[0] == "channels") {
            read_setting(channel_count, words, reader);
        } else if (words[0] == "channel") {
            channels.push_back(read_channel(words, channels.size() + 1, reader));
        } else {
            std::string item(1, '\'');
            item.append(words[0]).append("' is not an item of a noise profile");
            reader.refuse_line(item);
        }
    }
    if (!rate) reader.refuse("it gives no sample-rate");
    if (!frame_size) reader.refuse("it gives no frame-size");
    if (!channel_count) reader.refuse("it gives no channels");
    // Can only be tested after the last line, since "channels" may follow the channel lines. It
    // also catches a file cut off cleanly between two lines.
    if (channels.size() != *channel_count) {
        reader.refuse("it holds " + std::to_string(channels.size()) + " channel lines for its " +
                      std::to_string(*channel_count) + " channels");
    }
    return {*rate, *frame_size, std::move(channels)};
}

SavedNoiseProfile read_noise_profile(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    if (!file) throw Failure("cannot read noise profile " + name + ": " + system_error_text(errno));
    // One byte more than the limit, so that a full buffer proves the file too large without its
    // size being asked for.
    std::string text(kLargestProfile + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Only bad() counts as a failure: a file shorter than the buffer ends the read with eofbit and
    // failbit set, which is the normal case. gcount then gives the length really read.
    if (file.bad()) throw Failure("cannot read noise profile " + name + ": " + system_error_text(errno));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > kLargestProfile) {
        const ProfileReader reader(name);
        // Gives a large file of another kind the more useful message, that it is no profile; only
        // one with a proper first line is refused for its size.
        check_first_line(std::string_view(text).substr(0, text.find('\n')), reader);
        reader.refuse("it is larger than " + std::to_string(kLargestProfile >> 20) +
                      " MiB, far larger than a noise profile");
    }
    return parse_noise_profile(text, name);
}

// All three comparisons are exact. A profile with frames of 8192 samples against a run with 4096
// is refused with the advice to give --filter-length 4096, which is 8192 / 2.
void check_profile_fits(const SavedNoiseProfile& profile, const std::string& name, unsigned long sample_rate,
                        std::size_t frame_size, std::size_t channels) {
    const std::string refusal = "cannot use noise profile " + name + ": ";
    if (profile.channels.size() != channels) {
        throw Failure(refusal + "it holds the noise of " + std::to_string(profile.channels.size()) + " channel" +
                      (profile.channels.size() == 1 ? "" : "s") + ", and INPUT has " + std::to_string(channels));
    }
    if (profile.sample_rate != sample_rate) {
        throw Failure(refusal + "it was learned at " + std::to_string(profile.sample_rate) + " Hz, and INPUT is at " +
                      std::to_string(sample_rate) + " Hz; learn the noise again at this rate");
    }
    if (profile.frame_size != frame_size) {
        // The frame size is twice the power of two at or above the filter
        // length, so half the frame size gives it.
        throw Failure(refusal + "it was learned with frames of " + std::to_string(profile.frame_size) +
                      " samples, and this run's filter length gives frames of " + std::to_string(frame_size) +
                      "; give --filter-length " + std::to_string(profile.frame_size / 2) + " as when it was learned");
    }
}

OutputTarget noise_profile_target(const std::string& name, const std::string& input_name, const OutputTarget& output,
                                  bool force) {
    const OutputTarget target = resolve_output(name);
    if (!target.replaced()) {
        throw UsageError("--save-noise " + name + ": a noise profile is written to a file, not a " +
                         target.kind_name());
    }
    // Standard input has no path to compare, and an OUTPUT that is not replaced, such as a pipe,
    // is no file the profile could overwrite.
    if ((input_name != kStandardStream && same_place(input_name, target.file)) ||
        (output.replaced() && same_place(output.file, target.file))) {
        throw UsageError("--save-noise " + name + " names INPUT or OUTPUT; give the profile a name of its own");
    }
    if (!force && write_protected(target)) {
        throw Failure("noise profile " + name + " is write-protected; give --force to replace it");
    }
    return target;
}

void write_noise_profile(const OutputTarget& target, const SavedNoiseProfile& profile, const std::string& comment) {
    const std::string text = noise_profile_text(profile, comment);
    TemporaryFile file(target.file);
    // write may take only part of the text, so the loop goes on from what was taken. A call
    // interrupted by a signal before writing anything is simply repeated.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t wrote = write(file.fd(), text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) throw Failure("cannot write noise profile " + target.name + ": " + system_error_text(errno));
        done += static_cast<std::size_t>(wrote);
    }
    // Flushed before the file takes its final name, so that a crash just after cannot leave that
    // name on contents that never reached the disk. Any failure up to here throws before
    // put_in_place is reached.
    if (fsync(file.fd()) != 0) {
        throw Failure("cannot write noise profile " + target.name + ": " + system_error_text(errno));
    }
    file.put_in_place(target.name);
}

}  // namespace murmex_denoise
