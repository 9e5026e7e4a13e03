// AAC's stream description as RFC 3640 carries it (the fmtp's config, an
// AudioSpecificConfig) and as an ADTS header carries it, for the library's
// QVX_CODEC_AAC, which takes each access unit as one ADTS frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AacConfig {
    static constexpr size_t kAdtsBytes = 7;
    static constexpr size_t kLongestAdtsFrame = (1 << 13) - 1;
    static constexpr int kFrameSamples = 1024;

    int rateIndex = 0;   // the sampling frequency index of both headers
    int sampleRate = 0;  // of the AAC-LC core
    int channels = 0;    // 1 or 2
    bool sbr = false;    // the config names SBR: the sound comes at twice the rate

    // An AudioSpecificConfig of AAC-LC (or of SBR or PS over it), mono or
    // stereo, 8 to 48 kHz; false with the reason for anything else.
    bool Parse(const std::vector<uint8_t>& config, std::string* why);
    // The fixed part of the ADTS header in front of `frame` bytes that claim
    // to be one frame; false when they are no ADTS frame qvplay plays.
    bool ParseAdts(const uint8_t* frame, size_t length, size_t* frameBytes, std::string* why);
    // The ADTS frame of one access unit: the header without CRC, then the
    // unit; false for a unit too long for the header to say.
    bool Frame(const uint8_t* unit, size_t length, std::vector<uint8_t>* out) const;
    // The rate of the sound the stream decodes to.
    int OutputRate() const { return sbr ? 2 * sampleRate : sampleRate; }
};
