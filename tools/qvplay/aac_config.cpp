/*
 * Reads AAC stream parameters from an AudioSpecificConfig or an ADTS header, and writes ADTS
 * headers from them. Parse and ParseAdts both pass rate and channels through Usable and then fill
 * the same fields. Frame builds its header from those fields, so one of the two must have
 * succeeded before it is called.
 */
#include "aac_config.h"

namespace {

constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                          22050, 16000, 12000, 11025, 8000,  7350};
constexpr int kRateCount = sizeof kRates / sizeof kRates[0];
// The library's range: 48 kHz (index 3) to 8 kHz (index 11).
constexpr int kHighestIndex = 3;
// A higher index means a lower rate, so "highest" and "lowest" here speak of the rate, not of the
// index.
constexpr int kLowestIndex = 11;
constexpr int kObjectLc = 2;
constexpr int kObjectSbr = 5;
constexpr int kObjectPs = 29;
constexpr int kEscapeIndex = 15;

class CBits {
public:
    // Keeps a reference, so the vector must outlive the reader.
    explicit CBits(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    // The next n bits, most significant first; false past the end.
    bool Read(int n, int* out) {
        // Collected in a local, so *out stays unchanged when the bytes run out, though the
        // position has moved by then.
        int value = 0;
        for (int i = 0; i < n; ++i, ++at_) {
            if (at_ / 8 >= bytes_.size())
                return false;
            value = value << 1 | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1);
        }
        *out = value;
        return true;
    }

private:
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
};

bool ObjectType(CBits* bits, int* type) {
    if (!bits->Read(5, type))
        return false;
    int more = 0;
    // 31 announces a longer form: six more bits are added to 32, so 11111 001010 gives 42.
    if (*type == 31) {
        if (!bits->Read(6, &more))
            return false;
        *type = 32 + more;
    }
    return true;
}

// The rate index; an explicit rate (index 15) has none ADTS could carry.
bool RateIndex(CBits* bits, int* index) {
    return bits->Read(4, index) && *index != kEscapeIndex;
}

bool Usable(int index, int channels, std::string* why) {
    // ADTS can deliver indexes 13 to 15, which lie beyond kRates; the message checks for that
    // before it looks up a rate.
    if (index < kHighestIndex || index > kLowestIndex) {
        *why = "AAC at " +
               std::string(index < kRateCount ? std::to_string(kRates[index]) + " Hz"
                                              : "a rate outside ADTS's table") +
               " (the library plays 8 to 48 kHz)";
        return false;
    }
    if (channels < 1 || channels > 2) {
        *why = "AAC with channel configuration " + std::to_string(channels) +
               " (the library plays mono and stereo)";
        return false;
    }
    return true;
}

}  // namespace

bool AacConfig::Parse(const std::vector<uint8_t>& config, std::string* why) {
    CBits bits(config);
    int type = 0;
    int index = 0;
    int layout = 0;
    // For example, bytes 0x12 0x10 split into 00010, 0100 and 0010: type 2, index 4 (44100 Hz) and
    // two channels.
    if (!ObjectType(&bits, &type) || !RateIndex(&bits, &index) || !bits.Read(4, &layout)) {
        *why = "an AAC config too short, or with an explicit rate";
        return false;
    }
    // Set before the remaining checks, so a Parse that fails may already have changed it.
    sbr = type == kObjectSbr || type == kObjectPs;
    if (sbr) {
        // The extension's rate, then the core's object type.
        int extensionIndex = 0;
        // type is overwritten with the core's object type, which the AAC-LC test below needs; the
        // extension's rate is read only to move past it.
        if (!RateIndex(&bits, &extensionIndex) || !ObjectType(&bits, &type)) {
            *why = "an AAC config with SBR cut short";
            return false;
        }
    }
    if (type != kObjectLc) {
        *why = "AAC of audio object type " + std::to_string(type) + " (the library plays AAC-LC)";
        return false;
    }
    if (!Usable(index, layout, why))
        return false;
    rateIndex = index;
    sampleRate = kRates[index];
    channels = layout;
    return true;
}

bool AacConfig::ParseAdts(const uint8_t* p, size_t n, size_t* frameBytes, std::string* why) {
    // The mask 0xF6 leaves out the MPEG version bit and the no-CRC bit, so a second byte of 0xF0,
    // 0xF1, 0xF8 or 0xF9 passes.
    if (n < kAdtsBytes || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) {
        *why = "no ADTS header (sync word 0xFFF, layer 0)";
        return false;
    }
    // The two-bit profile field holds the object type minus one, so AAC-LC appears as 1.
    if ((p[2] >> 6) + 1 != kObjectLc) {
        *why = "an ADTS frame of audio object type " + std::to_string((p[2] >> 6) + 1) +
               " (the library plays AAC-LC)";
        return false;
    }
    const int index = (p[2] >> 2) & 0xF;
    const int layout = (p[2] & 0x1) << 2 | p[3] >> 6;
    if (!Usable(index, layout, why))
        return false;
    *frameBytes = size_t(p[3] & 0x3) << 11 | size_t(p[4]) << 3 | p[5] >> 5;
    // A clear lowest bit in p[1] means that a two-byte CRC follows the header. The frame length
    // read above is not compared with n: the caller must see that the whole frame is there.
    const size_t header = (p[1] & 0x1) != 0 ? kAdtsBytes : kAdtsBytes + 2;
    if (*frameBytes <= header) {
        *why = "an ADTS frame no longer than its header";
        return false;
    }
    rateIndex = index;
    sampleRate = kRates[index];
    channels = layout;
    sbr = false;
    return true;
}

bool AacConfig::Frame(const uint8_t* unit, size_t length, std::vector<uint8_t>* out) const {
    // The length field has 13 bits and counts the header, so 8191 is the limit and a unit may have
    // at most 8184 bytes. A unit of 100 bytes gives 107, stored as 0, 13 and 3 in the three parts
    // below.
    const size_t total = length + kAdtsBytes;
    if (length == 0 || total > kLongestAdtsFrame)
        return false;
    // MPEG-4, no CRC, AAC-LC, buffer fullness 0x7FF (variable rate), one
    // raw data block.
    const uint8_t header[kAdtsBytes] = {
        0xFF,
        0xF1,
        uint8_t((kObjectLc - 1) << 6 | rateIndex << 2 | channels >> 2),
        uint8_t((channels & 0x3) << 6 | total >> 11),
        uint8_t(total >> 3),
        uint8_t((total & 0x7) << 5 | 0x1F),
        0xFC};
    // This replaces the contents of *out before unit is copied, so unit must not point into it.
    out->assign(header, header + kAdtsBytes);
    out->insert(out->end(), unit, unit + length);
    return true;
}
