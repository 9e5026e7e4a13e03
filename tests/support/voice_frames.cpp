/*
 * Makes test tones, carries them through the voice engine and measures what comes out. EncodeVoice
 * cuts samples into engine frames, DecodeVoice turns those into PCM bytes, and PcmSamples brings
 * the bytes back to samples that ToneShare can judge. Each encode or decode call starts from its
 * own reset state, which its frames share in order.
 */
#include "voice_frames.h"

#include <gtest/gtest.h>

#include <cmath>

#include "hi_voice.h"

namespace qvtest {

std::vector<int16_t> Tone(size_t samples, double hz, double amplitude, double rate) {
    std::vector<int16_t> pcm(samples);
    for (size_t i = 0; i < samples; ++i) {
        pcm[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate)));
    }
    return pcm;
}

std::vector<uint8_t> PcmBytes(const std::vector<int16_t>& pcm) {
    std::vector<uint8_t> bytes(pcm.size() * 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
        // Low byte first: 258 (0x0102) becomes 02 01.
        bytes[2 * i] = static_cast<uint8_t>(pcm[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>((pcm[i] >> 8) & 0xFF);
    }
    return bytes;
}

std::vector<int16_t> PcmSamples(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
        // The cast restores the sign: FE FF joins to 0xFFFE, which is -2.
        pcm[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return pcm;
}

Frames EncodeVoice(const std::vector<int16_t>& pcm, int codecId, size_t samplesPerFrame) {
    alignas(8) uint8_t state[HI_VOICE_STATE_SIZE_G726] = {};
    EXPECT_EQ(HI_VOICE_EncReset(state, codecId), 0);
    Frames frames;
    for (size_t at = 0; at + samplesPerFrame <= pcm.size(); at += samplesPerFrame) {
        uint8_t out[HI_VOICE_MAX_FRAME_BYTES];
        EXPECT_EQ(
            HI_VOICE_EncodeFrame(state, pcm.data() + at, out, static_cast<int>(samplesPerFrame)),
            0);
        // out[2] counts the 16-bit words after a 4-byte header, so 40 there makes a frame of 84
        // bytes.
        frames.emplace_back(out, out + 4 + 2 * out[2]);
    }
    return frames;
}

Frames DecodeVoice(const Frames& frames, int codecId) {
    alignas(8) uint8_t state[HI_VOICE_STATE_SIZE_G726] = {};
    EXPECT_EQ(HI_VOICE_DecReset(state, codecId), 0);
    Frames pcm;
    std::vector<int16_t> out(HI_VOICE_MAX_PCM_BYTES / 2);
    for (const std::vector<uint8_t>& frame : frames) {
        int16_t count = 0;
        EXPECT_EQ(HI_VOICE_DecodeFrame(state, frame.data(), out.data(), &count), 0);
        pcm.push_back(PcmBytes(std::vector<int16_t>(out.begin(), out.begin() + count)));
    }
    return pcm;
}

double ToneShare(const std::vector<int16_t>& pcm, double hz) {
    // Summing against both cosine and sine makes the result independent of the tone's starting
    // phase.
    double re = 0, im = 0, energy = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        // The rate is fixed at 8000, so pcm has to be sampled at that rate for hz to hold.
        double phase = 2 * M_PI * hz * static_cast<double>(i) / 8000.0;
        re += pcm[i] * std::cos(phase);
        im += pcm[i] * std::sin(phase);
        energy += static_cast<double>(pcm[i]) * pcm[i];
    }
    // Silence and empty input give 0 instead of a division by zero.
    if (energy == 0 || pcm.empty()) {
        return 0;
    }
    // A pure tone's energy is N/2 * A^2 and its projection (N/2 * A)^2.
    return 2.0 * (re * re + im * im) / (static_cast<double>(pcm.size()) * energy);
}

}  // namespace qvtest
