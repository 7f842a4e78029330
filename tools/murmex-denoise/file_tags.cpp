#include "file_tags.h"

#include "sound_file.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

namespace murmex_denoise {

namespace {

// Cover pictures sit among the tags and may be of any size: they are
// skipped by seeking, never read. Only the blocks that hold text are read,
// each up to this size (Ogg's comment header holds its pictures too); one
// larger than that is left unread, with a warning.
constexpr std::size_t kLargestTagBlock = 64 << 20;

using Bytes = std::string_view;

// `size` bytes of `file` from `offset`; fewer at its end.
std::string bytes_at(std::ifstream& file, std::uint64_t offset, std::size_t size) {
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(size, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(file ? size : static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return bytes;
}

// What the reading found: the tags, and whether a block of them was too
// large to read.
struct TagReading {
    std::vector<FileTag> tags;
    bool unread = false;
};

// Goes through unsigned char because a signed char would turn 0xff into a huge value when widened.
// Nothing here checks `at`, so callers must make sure the bytes exist.
std::uint32_t byte(Bytes b, std::size_t at) { return static_cast<unsigned char>(b[at]); }
std::uint32_t little32(Bytes b, std::size_t at) {
    return byte(b, at) | byte(b, at + 1) << 8 | byte(b, at + 2) << 16 | byte(b, at + 3) << 24;
}
std::uint32_t big32(Bytes b, std::size_t at) {
    return byte(b, at) << 24 | byte(b, at + 1) << 16 | byte(b, at + 2) << 8 | byte(b, at + 3);
}
// ID3 sizes carry seven bits a byte, the top bit left clear: 00 00 02 01 is 2 * 128 + 1 = 257,
// where big32 would give 513.
std::uint32_t syncsafe32(Bytes b, std::size_t at) {
    return (byte(b, at) & 0x7f) << 21 | (byte(b, at + 1) & 0x7f) << 14 | (byte(b, at + 2) & 0x7f) << 7 |
           (byte(b, at + 3) & 0x7f);
}

std::string upper(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// A Vorbis comment block: vendor, count, then "KEY=value" entries.
void read_vorbis_comments(Bytes block, std::vector<FileTag>& tags) {
    if (block.size() < 8) return;
    // Steps over the vendor string, whose length is in the first four bytes; the check below makes
    // sure the entry count after it is there.
    std::size_t at = 4 + std::size_t{little32(block, 0)};
    if (at + 4 > block.size()) return;
    const std::uint32_t count = little32(block, at);
    at += 4;
    // The count comes from the file, so the loop also ends when the block has no room for another
    // length field.
    for (std::uint32_t i = 0; i < count && at + 4 <= block.size(); ++i) {
        const std::size_t length = little32(block, at);
        at += 4;
        // Compared with the bytes remaining instead of adding to `at`, so a huge length cannot
        // wrap the sum.
        if (length > block.size() - at) return;
        const Bytes entry = block.substr(at, length);
        at += length;
        const std::size_t equals = entry.find('=');
        // An entry without a key is skipped, not fatal. Only the first '=' splits, so a value may
        // contain more of them.
        if (equals == Bytes::npos || equals == 0) continue;
        tags.push_back({upper(std::string(entry.substr(0, equals))), std::string(entry.substr(equals + 1))});
    }
}

// FLAC's metadata blocks from `at`; type 4 holds the Vorbis comments, type
// 6 (a picture) and the others are skipped.
void read_flac(std::ifstream& file, std::uint64_t at, TagReading& reading) {
    at += 4;  // "fLaC"
    for (bool last = false; !last;) {
        const std::string header = bytes_at(file, at, 4);
        if (header.size() < 4) return;
        last = (byte(header, 0) & 0x80) != 0;
        const std::uint32_t type = byte(header, 0) & 0x7f;
        const std::size_t length = byte(header, 1) << 16 | byte(header, 2) << 8 | byte(header, 3);
        at += 4;
        if (type == 4) {
            const std::string block = bytes_at(file, at, length);
            if (block.size() < length) return;
            read_vorbis_comments(block, reading.tags);
        }
        at += length;
    }
}

// The second packet of an Ogg file's first stream from `at`: Vorbis' and
// Opus' comment header, which may span pages and hold cover pictures.
void read_ogg(std::ifstream& file, std::uint64_t at, TagReading& reading) {
    std::string packet;
    int index = 0;
    std::optional<std::uint32_t> serial;
    for (;;) {
        const std::string header = bytes_at(file, at, 27);
        if (header.size() < 27 || !header.starts_with("OggS")) return;
        const std::size_t segments = byte(header, 26);
        const std::string table = bytes_at(file, at + 27, segments);
        if (table.size() < segments) return;
        const std::uint32_t page_serial = little32(header, 14);
        if (!serial) serial = page_serial;
        std::uint64_t body = at + 27 + segments;
        for (std::size_t s = 0; s < segments; ++s) {
            const std::size_t length = byte(table, s);
            if (page_serial == *serial && index == 1) {
                if (packet.size() + length > kLargestTagBlock) {
                    reading.unread = true;
                    return;
                }
                const std::string part = bytes_at(file, body, length);
                if (part.size() < length) return;
                packet += part;
            }
            body += length;
            if (length < 255 && page_serial == *serial && index++ == 1) {
                const Bytes content(packet);
                if (content.starts_with("\x03vorbis")) read_vorbis_comments(content.substr(7), reading.tags);
                if (content.starts_with("OpusTags")) read_vorbis_comments(content.substr(8), reading.tags);
                return;
            }
        }
        at = body;
    }
}

// Lead byte first, then six bits per following byte: U+00E9 becomes c3 a9, and U+20AC becomes e2
// 82 ac.
void append_utf8(std::string& text, std::uint32_t code) {
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xc0 | code >> 6);
        text += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xe0 | code >> 12);
        text += static_cast<char>(0x80 | (code >> 6 & 0x3f));
        text += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        text += static_cast<char>(0xf0 | code >> 18);
        text += static_cast<char>(0x80 | (code >> 12 & 0x3f));
        text += static_cast<char>(0x80 | (code >> 6 & 0x3f));
        text += static_cast<char>(0x80 | (code & 0x3f));
    }
}

// One terminated string of an ID3 frame in `encoding` (0 Latin-1, 1 UTF-16
// with byte-order mark, 2 UTF-16BE, 3 UTF-8), from `at`, which moves past it.
std::string id3_text(Bytes frame, std::size_t& at, std::uint32_t encoding) {
    std::string text;
    if (encoding == 1 || encoding == 2) {
        // Encoding 1 is read as little-endian unless a byte-order mark says otherwise. The mark is
        // looked for on every call because the description and the value of a frame each carry
        // their own.
        bool big = encoding == 2;
        if (at + 2 <= frame.size() && encoding == 1) {
            if (byte(frame, at) == 0xff && byte(frame, at + 1) == 0xfe)
                at += 2;
            else if (byte(frame, at) == 0xfe && byte(frame, at + 1) == 0xff)
                big = (at += 2, true);
        }
        std::uint32_t high = 0;
        for (; at + 2 <= frame.size(); at += 2) {
            const std::uint32_t unit =
                big ? byte(frame, at) << 8 | byte(frame, at + 1) : byte(frame, at) | byte(frame, at + 1) << 8;
            if (unit == 0) {
                at += 2;
                break;
            }
            // A high surrogate is held until the next unit: d83c then dfb5 gives 0x10000 + 0xf000
            // + 0x3b5 = U+1F3B5. If no low surrogate follows, it is dropped.
            if (unit >= 0xd800 && unit < 0xdc00) {
                high = unit;
                continue;
            }
            append_utf8(text, high && unit >= 0xdc00 && unit < 0xe000
                                  ? 0x10000 + ((high - 0xd800) << 10) + (unit - 0xdc00)
                                  : unit);
            high = 0;
        }
        return text;
    }
    for (; at < frame.size(); ++at) {
        if (frame[at] == '\0') {
            ++at;
            break;
        }
        if (encoding == 0)
            append_utf8(text, byte(frame, at));
        else
            text += frame[at];
    }
    return text;
}

// An ID3v2.3 or 2.4 tag at the start: its TXXX and COMM frames; APIC (the
// cover picture) and the others are skipped. Returns the tag's whole size,
// so that what follows it can be read too.
std::uint64_t read_id3(std::ifstream& file, TagReading& reading) {
    const std::string header = bytes_at(file, 0, 10);
    if (header.size() < 10 || !header.starts_with("ID3")) return 0;
    const std::uint32_t version = byte(header, 3);
    const std::uint32_t flags = byte(header, 5);
    const std::uint64_t end = 10 + std::uint64_t{syncsafe32(header, 6)} + ((flags & 0x10) != 0 ? 10 : 0);
    // Unsynchronised tags are rare and would need undoing first.
    if ((version != 3 && version != 4) || (flags & 0x80) != 0) return end;
    std::uint64_t at = 10;
    if ((flags & 0x40) != 0) {
        const std::string extended = bytes_at(file, at, 4);
        if (extended.size() < 4) return end;
        at += version == 4 ? syncsafe32(extended, 0) : 4 + big32(extended, 0);
    }
    while (at + 10 <= end) {
        const std::string frame_header = bytes_at(file, at, 10);
        if (frame_header.size() < 10 || frame_header[0] == '\0') break;
        const Bytes id = Bytes(frame_header).substr(0, 4);
        const std::size_t length = version == 4 ? syncsafe32(frame_header, 4) : big32(frame_header, 4);
        at += 10;
        if (length > end - at) break;
        const bool text = id == "TXXX" || id == "COMM";
        if (text && length > kLargestTagBlock) reading.unread = true;
        if (!text || length == 0 || length > kLargestTagBlock) {
            at += length;
            continue;
        }
        const std::string frame = bytes_at(file, at, length);
        at += length;
        if (frame.size() < length) break;
        const std::uint32_t encoding = byte(frame, 0);
        std::size_t position = id == "COMM" ? 4 : 1;  // COMM has a language after the encoding
        if (position > frame.size()) continue;
        const std::string description = id3_text(frame, position, encoding);
        std::string value = id3_text(frame, position, encoding);
        if (id == "COMM") {
            reading.tags.push_back(
                {description.empty() ? "COMMENT" : "COMMENT " + upper(description), std::move(value)});
        } else if (!description.empty()) {
            reading.tags.push_back({upper(description), std::move(value)});
        }
    }
    return end;
}

// Every tag of `file` this reads, in file order.
TagReading read_tags(const std::filesystem::path& path) {
    TagReading reading;
    std::ifstream file(path, std::ios::binary);
    if (!file) return reading;
    const std::uint64_t after_id3 = read_id3(file, reading);
    const std::string start = bytes_at(file, after_id3, 4);
    if (start == "fLaC") read_flac(file, after_id3, reading);
    if (start == "OggS") read_ogg(file, after_id3, reading);
    return reading;
}

// libsndfile's name for a string it exposes, for values seen already.
std::vector<std::string> exposed_strings(SNDFILE* file) {
    std::vector<std::string> values;
    for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind) {
        if (const char* text = sf_get_string(file, kind)) values.emplace_back(text);
    }
    return values;
}

bool names_comment(const std::string& key) { return key == "COMMENT" || key == "DESCRIPTION"; }

// The programs that wrote the file name themselves here; the output names
// its own writer.
bool names_writer(const std::string& key) { return key == "ENCODER" || key == "ENCODED_BY" || key == "ENCODING"; }

}  // namespace

std::vector<FileTag> file_tags(const std::filesystem::path& file) { return read_tags(file).tags; }

UnexposedTags unexposed_tags(const std::filesystem::path& file, SNDFILE* input) {
    UnexposedTags unexposed;
    const std::vector<std::string> exposed = exposed_strings(input);
    const bool has_comment = sf_get_string(input, SF_STR_COMMENT) != nullptr;
    const TagReading reading = read_tags(file);
    unexposed.unread = reading.unread;
    for (const FileTag& tag : reading.tags) {
        if (std::ranges::find(exposed, tag.value) != exposed.end() || names_writer(tag.key)) continue;
        if (tag.key.starts_with("REPLAYGAIN_")) {
            unexposed.replay_gain = true;
        } else if (names_comment(tag.key) && !has_comment && !unexposed.comment) {
            unexposed.comment = tag.value;
        } else if (names_comment(tag.key) && unexposed.comment == tag.value) {
            continue;
        } else if (std::ranges::find(unexposed.others, tag.key) == unexposed.others.end()) {
            unexposed.others.push_back(tag.key);
        }
    }
    return unexposed;
}

std::optional<std::string> unread_tags_note(const UnexposedTags& tags, const std::string& input_name) {
    if (!tags.unread) return std::nullopt;
    return "a block of tags in " + input_name + " is larger than " + std::to_string(kLargestTagBlock >> 20) +
           " MiB and was not read; what it holds is not carried, nor named here";
}

void carry_unexposed_comment(const UnexposedTags& tags, SNDFILE* output) {
    // The result is not checked here; unexposed_tags_left_out reads the written file back to see
    // whether the comment arrived.
    if (tags.comment) sf_set_string(output, SF_STR_COMMENT, tags.comment->c_str());
}

std::vector<std::string> unexposed_tags_left_out(const UnexposedTags& tags, const std::filesystem::path& written) {
    std::vector<std::string> left_out;
    if (tags.comment) {
        SF_INFO info{};
        const SoundFile output(sf_open(written.c_str(), SFM_READ, &info));
        if (output && !sf_get_string(output.get(), SF_STR_COMMENT)) left_out.emplace_back("the comment");
    }
    if (tags.replay_gain) left_out.emplace_back("the ReplayGain tags");
    for (const std::string& key : tags.others) left_out.push_back("the " + key + " tag");
    return left_out;
}

}  // namespace murmex_denoise
