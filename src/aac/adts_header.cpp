/*
 * Reads and writes the ADTS header by shifting its bit fields out of and into single bytes. Both
 * directions share one rate table, so Parse gets back the rate, channels and total length that
 * Write packed. Neither touches the payload itself.
 */
#include "aac/adts_header.h"

namespace {

// A rate's position here is the index stored in the header, so the order must stay.
constexpr int32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                              22050, 16000, 12000, 11025, 8000,  7350};
constexpr int32_t kRateCount = sizeof kRates / sizeof kRates[0];
// frame_length has 13 bits.
constexpr int32_t kLongestFrame = (1 << 13) - 1;

}  // namespace

bool AdtsHeader::Parse(const uint8_t* frame, int32_t length, AdtsHeader* header) {
    // The sync word (12 ones) and layer 0.
    if (length < kBytes || frame[0] != 0xFF || (frame[1] & 0xF6) != 0xF0) {
        return false;
    }
    // Indexes 13 to 15 give a rate of 0 while Parse still returns true, so the caller has to check
    // the rate.
    const int32_t index = (frame[2] >> 2) & 0xF;
    header->profile = frame[2] >> 6;
    header->sampleRate = index < kRateCount ? kRates[index] : 0;
    header->channels = ((frame[2] & 0x1) << 2) | (frame[3] >> 6);
    header->frameLength = ((frame[3] & 0x3) << 11) | (frame[4] << 3) | (frame[5] >> 5);
    header->headerLength = (frame[1] & 0x1) != 0 ? kBytes : kBytes + 2;
    return true;
}

bool AdtsHeader::Write(int32_t sampleRate, int32_t channels, int32_t payload, uint8_t out[kBytes]) {
    int32_t index = 0;
    while (index < kRateCount && kRates[index] != sampleRate) {
        ++index;
    }
    const int32_t total = payload + kBytes;
    if (index == kRateCount || channels < 1 || channels > 7 || payload < 0 ||
        total > kLongestFrame) {
        return false;
    }
    // MPEG-4, layer 0, no CRC; buffer fullness 0x7FF (variable rate), one
    // raw data block.
    out[0] = 0xFF;
    out[1] = 0xF1;
    out[2] = static_cast<uint8_t>((kProfileLc << 6) | (index << 2) | (channels >> 2));
    // The 13-bit length spans three bytes: a total of 207 puts 0 in out[3], 25 in out[4] and 7 in
    // the top bits of out[5].
    out[3] = static_cast<uint8_t>(((channels & 0x3) << 6) | (total >> 11));
    out[4] = static_cast<uint8_t>((total >> 3) & 0xFF);
    out[5] = static_cast<uint8_t>(((total & 0x7) << 5) | 0x1F);
    out[6] = 0xFC;
    return true;
}
