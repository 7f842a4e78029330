#include "metadata.h"

#include <algorithm>
#include <cstddef>
#include <memory>

namespace murmex_denoise {

namespace {

struct StringField {
    int kind;
    const char* name;
};

constexpr StringField kStrings[] = {
    {SF_STR_TITLE, "the title"},       {SF_STR_COPYRIGHT, "the copyright"}, {SF_STR_SOFTWARE, "the software"},
    {SF_STR_ARTIST, "the artist"},     {SF_STR_COMMENT, "the comment"},     {SF_STR_DATE, "the date"},
    {SF_STR_ALBUM, "the album"},       {SF_STR_LICENSE, "the license"},     {SF_STR_TRACKNUMBER, "the track number"},
    {SF_STR_GENRE, "the genre"},
};

// Room for any coding history a recorder writes, and for as many cue points
// as a long take carries.
using BroadcastInfo = SF_BROADCAST_INFO_VAR(16384);
using CuePoints = SF_CUES_VAR(4096);

// The bytes of a record that libsndfile reads on setting it: all of it, but
// of the broadcast extension only the coding history it holds (libsndfile
// refuses a record as large as its own buffer).
template <class Record>
int used_size(const Record&) {
    return sizeof(Record);
}

template <>
int used_size(const BroadcastInfo& bext) {
    const std::size_t history = std::min<std::size_t>(bext.coding_history_size, sizeof bext.coding_history - 1);
    return static_cast<int>(std::max(sizeof(SF_BROADCAST_INFO), offsetof(BroadcastInfo, coding_history) + history + 1));
}

template <class Record>
void carry(SNDFILE* input, SNDFILE* output, int get, int set, std::vector<std::string>& lost, const char* name) {
    const auto record = std::make_unique<Record>();
    if (sf_command(input, get, record.get(), sizeof(Record)) != SF_TRUE) return;
    if (sf_command(output, set, record.get(), used_size(*record)) != SF_TRUE) lost.emplace_back(name);
}

}  // namespace

std::vector<std::string> copy_metadata(SNDFILE* input, SNDFILE* output) {
    std::vector<std::string> lost;
    for (const StringField& field : kStrings) {
        const char* text = sf_get_string(input, field.kind);
        if (text && sf_set_string(output, field.kind, text) != 0) lost.emplace_back(field.name);
    }
    carry<BroadcastInfo>(input, output, SFC_GET_BROADCAST_INFO, SFC_SET_BROADCAST_INFO, lost, "the bext chunk");
    std::uint32_t cue_count = 0;
    if (sf_command(input, SFC_GET_CUE_COUNT, &cue_count, sizeof cue_count) == SF_TRUE && cue_count > 0) {
        carry<CuePoints>(input, output, SFC_GET_CUE, SFC_SET_CUE, lost, "the cue points");
    }
    carry<SF_INSTRUMENT>(input, output, SFC_GET_INSTRUMENT, SFC_SET_INSTRUMENT, lost, "the instrument chunk");
    return lost;
}

}  // namespace murmex_denoise
