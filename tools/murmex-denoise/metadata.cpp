#include "metadata.h"

#include "sound_file.h"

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
    {SF_STR_TITLE, "the title"},   {SF_STR_COPYRIGHT, "the copyright"}, {SF_STR_SOFTWARE, "the software"},
    {SF_STR_ARTIST, "the artist"}, {SF_STR_COMMENT, "the comment"},     {SF_STR_DATE, "the date"},
    {SF_STR_ALBUM, "the album"},   {SF_STR_LICENSE, "the license"},     {SF_STR_TRACKNUMBER, "the track number"},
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
std::unique_ptr<Record> record_of(SNDFILE* file, int get) {
    auto record = std::make_unique<Record>();
    if (sf_command(file, get, record.get(), sizeof(Record)) != SF_TRUE) return nullptr;
    return record;
}

template <class Record>
void carry(SNDFILE* input, SNDFILE* output, int get, int set) {
    if (const auto record = record_of<Record>(input, get)) sf_command(output, set, record.get(), used_size(*record));
}

std::uint32_t cue_count(SNDFILE* file) {
    std::uint32_t count = 0;
    if (sf_command(file, SFC_GET_CUE_COUNT, &count, sizeof count) != SF_TRUE) return 0;
    return count;
}

}  // namespace

void copy_metadata(SNDFILE* input, SNDFILE* output) {
    for (const StringField& field : kStrings) {
        if (const char* text = sf_get_string(input, field.kind)) sf_set_string(output, field.kind, text);
    }
    carry<BroadcastInfo>(input, output, SFC_GET_BROADCAST_INFO, SFC_SET_BROADCAST_INFO);
    if (cue_count(input) > 0) carry<CuePoints>(input, output, SFC_GET_CUE, SFC_SET_CUE);
    carry<SF_INSTRUMENT>(input, output, SFC_GET_INSTRUMENT, SFC_SET_INSTRUMENT);
}

std::vector<std::string> missing_metadata(SNDFILE* input, const std::filesystem::path& written) {
    SF_INFO info{};
    const SoundFile output(sf_open(written.c_str(), SFM_READ, &info));
    if (!output) return {};
    std::vector<std::string> missing;
    for (const StringField& field : kStrings) {
        // The software field names the program that wrote INPUT (ffmpeg
        // stamps its own name into every file), not something of the user's;
        // OUTPUT's names its own writer.
        if (field.kind == SF_STR_SOFTWARE) continue;
        if (sf_get_string(input, field.kind) && !sf_get_string(output.get(), field.kind))
            missing.emplace_back(field.name);
    }
    auto compare = [&](bool in_input, bool in_output, const char* name) {
        if (in_input && !in_output) missing.emplace_back(name);
    };
    compare(record_of<BroadcastInfo>(input, SFC_GET_BROADCAST_INFO) != nullptr,
            record_of<BroadcastInfo>(output.get(), SFC_GET_BROADCAST_INFO) != nullptr, "the bext chunk");
    compare(cue_count(input) > 0, cue_count(output.get()) > 0, "the cue points");
    compare(record_of<SF_INSTRUMENT>(input, SFC_GET_INSTRUMENT) != nullptr,
            record_of<SF_INSTRUMENT>(output.get(), SFC_GET_INSTRUMENT) != nullptr, "the instrument chunk");
    return missing;
}

}  // namespace murmex_denoise
