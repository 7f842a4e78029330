// Tags that libsndfile reads past: the Vorbis comments of FLAC and Ogg files
// and the TXXX and COMM frames of an ID3v2 tag (MP3). Where ffmpeg puts a
// comment (DESCRIPTION in Vorbis comments, TXXX "comment" in ID3), where
// players keep ReplayGain, and where MP3 keeps its comments, libsndfile
// exposes none of it; this reads them from the file itself so that the tool
// can carry the comment and name what it leaves out. Cover pictures among
// them, of any size, are skipped.
#pragma once

#include <sndfile.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace murmex_denoise {

struct FileTag {
    std::string key;    // upper case: "DESCRIPTION", "REPLAYGAIN_TRACK_GAIN"; ID3's COMM is "COMMENT"
    std::string value;  // UTF-8
};

// Every such tag of `file`, in file order; none when it has none or cannot
// be read.
std::vector<FileTag> file_tags(const std::filesystem::path& file);

// What of those tags libsndfile does not expose for `input`.
struct UnexposedTags {
    std::optional<std::string> comment;  // when libsndfile gives no comment
    bool replay_gain = false;
    std::vector<std::string> others;  // keys, each once
    bool unread = false;              // a block of tags too large to read
};

UnexposedTags unexposed_tags(const std::filesystem::path& file, SNDFILE* input);

// The warning that a block of tags (a comment header of Ogg, which holds its
// cover pictures) was too large to read, if one was.
std::optional<std::string> unread_tags_note(const UnexposedTags& tags, const std::string& input_name);

// Sets the comment libsndfile did not expose as OUTPUT's comment.
void carry_unexposed_comment(const UnexposedTags& tags, SNDFILE* output);

// What of `tags` the finished file `written` lacks, for the one warning.
std::vector<std::string> unexposed_tags_left_out(const UnexposedTags& tags, const std::filesystem::path& written);

}  // namespace murmex_denoise
