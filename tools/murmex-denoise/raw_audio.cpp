/*
 * Turns the raw audio options into libsndfile formats. set_raw_option checks each value alone and
 * stores it in RawOptions; raw_input_layout and with_raw_layout later judge the combination, once
 * for INPUT and once for OUTPUT. Both go through subtype_of, which looks encoding and bits up in
 * one table, so a new sample format is added there. Bad input of either kind ends in a UsageError.
 */
#include "raw_audio.h"

#include "extension.h"
#include "failure.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

namespace murmex_denoise {

namespace {

// libsndfile's limit.
constexpr int kMostChannels = 1024;

// One accepted spelling of an encoding. Several rows may share an encoding, and the first of them
// is the one that messages show.
struct EncodingName {
    std::string_view name;
    RawEncoding encoding;
};

// sox's names and their short forms.
constexpr EncodingName kEncodings[] = {
    {"signed", RawEncoding::Signed},     {"signed-integer", RawEncoding::Signed},
    {"unsigned", RawEncoding::Unsigned}, {"unsigned-integer", RawEncoding::Unsigned},
    {"float", RawEncoding::Float},       {"floating-point", RawEncoding::Float},
    {"mu-law", RawEncoding::MuLaw},      {"u-law", RawEncoding::MuLaw},
    {"a-law", RawEncoding::ALaw},
};

// The sample formats libsndfile reads and writes headerless, by encoding
// and bits.
struct RawSampleFormat {
    // An encoding with a single row here is one whose bits may be omitted; adding a second row
    // makes --raw-bits compulsory for it.
    RawEncoding encoding;
    int bits;
    int subtype;
};

constexpr RawSampleFormat kSampleFormats[] = {
    {RawEncoding::Signed, 8, SF_FORMAT_PCM_S8},   {RawEncoding::Signed, 16, SF_FORMAT_PCM_16},
    {RawEncoding::Signed, 24, SF_FORMAT_PCM_24},  {RawEncoding::Signed, 32, SF_FORMAT_PCM_32},
    {RawEncoding::Unsigned, 8, SF_FORMAT_PCM_U8}, {RawEncoding::Float, 32, SF_FORMAT_FLOAT},
    {RawEncoding::Float, 64, SF_FORMAT_DOUBLE},   {RawEncoding::MuLaw, 8, SF_FORMAT_ULAW},
    {RawEncoding::ALaw, 8, SF_FORMAT_ALAW},
};

constexpr const char* kRawExtensions[] = {"raw", "pcm"};

// Takes the first match, so MuLaw gives "mu-law" and not "u-law". The result is dereferenced
// unchecked: every RawEncoding needs a row in kEncodings.
std::string encoding_name(RawEncoding encoding) {
    return std::string(std::ranges::find(kEncodings, encoding, &EncodingName::encoding)->name);
}

int whole_number(std::string_view text, std::string_view option, int least, int most) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text such as "16k", which from_chars would read as 16, and
    // the error check refuses values too large for int.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < least || value > most) {
        throw UsageError("--" + std::string(option) + " wants a whole number from " + std::to_string(least) + " to " +
                         std::to_string(most) + ", not '" + std::string(text) + "'");
    }
    return value;
}

// The bits an encoding comes in, "32 or 64", for messages.
std::string bits_of(RawEncoding encoding) {
    std::vector<std::string> sizes;
    for (const RawSampleFormat& format : kSampleFormats) {
        if (format.encoding == encoding) sizes.push_back(std::to_string(format.bits));
    }
    std::string text;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // The last size gets " or " and those between get commas: Signed reads "8, 16, 24 or 32",
        // while a lone size stands by itself.
        text += (i == 0 ? "" : i + 1 == sizes.size() ? " or " : ", ") + sizes[i];
    }
    return text;
}

// Whether the encoding comes in one size only, so that --raw-bits may be left out.
bool one_size(RawEncoding encoding) {
    return std::ranges::count(kSampleFormats, encoding, &RawSampleFormat::encoding) == 1;
}

// The subtype for the encoding and bits given (bits may be absent only for
// an encoding of one size).
int subtype_of(RawEncoding encoding, std::optional<int> bits) {
    const std::string named = "--raw-encoding " + encoding_name(encoding);
    // Without this check the loop below would silently pick the first row, giving 8 bits for
    // Signed.
    if (!bits && !one_size(encoding)) throw UsageError(named + " needs --raw-bits (" + bits_of(encoding) + ")");
    for (const RawSampleFormat& format : kSampleFormats) {
        if (format.encoding == encoding && (!bits || format.bits == *bits)) return format.subtype;
    }
    // Bits are present whenever control gets here: without them, either the check above threw or
    // the loop returned the encoding's only row. Unsigned with 16 ends here, as only 8 is listed.
    throw UsageError(named + " takes --raw-bits " + bits_of(encoding) + ", not " + std::to_string(*bits));
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return text;
}

}  // namespace

// Keep in step with set_raw_option, whose last branch takes any name it does not recognise for
// raw-encoding.
bool is_raw_option(std::string_view name) {
    return name == "raw-rate" || name == "raw-channels" || name == "raw-encoding" || name == "raw-bits" ||
           name == "raw-endian";
}

// Expects a name that is_raw_option accepts. A repeated option overwrites the earlier value.
void set_raw_option(RawOptions& options, std::string_view name, std::string_view value) {
    if (name == "raw-rate") {
        options.rate = whole_number(value, name, 1, std::numeric_limits<int>::max());
    } else if (name == "raw-channels") {
        options.channels = whole_number(value, name, 1, kMostChannels);
    } else if (name == "raw-bits") {
        // Only a rough range; whether the bits suit the encoding is settled in subtype_of, because
        // the options may come in any order.
        options.bits = whole_number(value, name, 1, 64);
    } else if (name == "raw-endian") {
        if (value != "little" && value != "big") {
            throw UsageError("--raw-endian wants little or big, not '" + std::string(value) + "'");
        }
        options.endian = value == "little" ? SF_ENDIAN_LITTLE : SF_ENDIAN_BIG;
    } else {
        const auto found = std::ranges::find(kEncodings, value, &EncodingName::name);
        if (found == std::end(kEncodings)) {
            throw UsageError("--raw-encoding wants signed, unsigned, float, mu-law or a-law, not '" +
                             std::string(value) + "'");
        }
        options.encoding = found->encoding;
    }
}

std::optional<SF_INFO> raw_input_layout(const RawOptions& options, const std::string& input_name) {
    const bool named_raw =
        std::ranges::find(kRawExtensions, lowercase_extension(input_name)) != std::end(kRawExtensions);
    // Encoding, bits and endian alone do not make INPUT raw, since they may be meant for OUTPUT:
    // --raw-encoding float with in.wav returns nothing here.
    if (!options.rate && !options.channels && !named_raw) return std::nullopt;
    std::vector<std::string> missing;
    if (!options.rate) missing.emplace_back("--raw-rate");
    if (!options.channels) missing.emplace_back("--raw-channels");
    if (!options.encoding) missing.emplace_back("--raw-encoding");
    // Bits count as missing too when the encoding is absent, as it is then unknown whether they
    // can be left out. With mu-law or a-law they are not asked for.
    if (!options.bits && !(options.encoding && one_size(*options.encoding))) missing.emplace_back("--raw-bits");
    if (!missing.empty()) {
        const std::string shown = input_name == "-" ? "standard input" : input_name;
        throw UsageError("reading " + shown + " as raw audio needs --raw-rate, --raw-channels, --raw-encoding and " +
                         "--raw-bits (--raw-endian is little unless given); missing " + joined(missing));
    }
    // The dereferences of rate, channels and encoding below rely on the missing list having been
    // empty.
    SF_INFO info{};
    info.samplerate = *options.rate;
    info.channels = *options.channels;
    // Signed with 16 bits and no endian option gives SF_FORMAT_RAW | SF_FORMAT_PCM_16 |
    // SF_ENDIAN_LITTLE.
    info.format =
        SF_FORMAT_RAW | subtype_of(*options.encoding, options.bits) | options.endian.value_or(SF_ENDIAN_LITTLE);
    return info;
}

int with_raw_layout(int format, const RawOptions& options, bool input_raw) {
    if ((format & SF_FORMAT_TYPEMASK) != SF_FORMAT_RAW) {
        // With raw INPUT the options have already served to read it, so they are no mistake even
        // though OUTPUT has a header.
        if (input_raw || !options.any()) return format;
        throw UsageError(
            "the --raw options describe raw audio, and neither INPUT nor OUTPUT is raw: raw INPUT needs "
            "--raw-rate and --raw-channels among them, raw OUTPUT --format raw or a name ending in .raw");
    }
    // Bits alone would otherwise be ignored, since the next line consults them only together with
    // an encoding.
    if (options.bits && !options.encoding) throw UsageError("--raw-bits needs --raw-encoding");
    // Without an encoding the subtype already in `format` is kept, and only the byte order is set
    // anew.
    const int subtype = options.encoding ? subtype_of(*options.encoding, options.bits) : format & SF_FORMAT_SUBMASK;
    return SF_FORMAT_RAW | subtype | options.endian.value_or(SF_ENDIAN_LITTLE);
}

}  // namespace murmex_denoise
