#pragma once

#include <cstdint>

// The 7-byte ADTS header before every AAC frame (9 bytes with its CRC).
struct AdtsHeader {
    static constexpr int32_t kBytes = 7;
    static constexpr int32_t kProfileLc = 1;
    // The rates this library takes, 8 to 48 kHz: sampling frequency
    // indexes 3 (48000) to 11 (8000).
    static constexpr int32_t kHighestIndex = 3;
    static constexpr int32_t kLowestIndex = 11;

    int32_t profile;       // the audio object type less one: 1 is AAC-LC
    int32_t sampleRate;    // from the index, 0 for an index outside the table
    int32_t channels;      // the channel configuration: 1 mono, 2 stereo
    int32_t frameLength;   // the header, its CRC and the payload, in bytes
    int32_t headerLength;  // 7, or 9 with a CRC

    // Reads the header at the front of `length` bytes; false when there is
    // no whole header there.
    static bool Parse(const uint8_t* frame, int32_t length, AdtsHeader* header);
    // Writes a CRC-less header for an AAC-LC frame of `payload` bytes;
    // false for a rate outside the table or a frame too long to say.
    static bool Write(int32_t sampleRate, int32_t channels, int32_t payload, uint8_t out[kBytes]);
};
