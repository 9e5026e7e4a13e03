#pragma once

#include <cstdint>

// One direction of a G.726 stream at 16 kbit/s over 16-bit linear PCM: the
// adaptive quantizer and predictor of ITU-T G.726 in its fixed-point form,
// with 2-bit codes packed four to a byte, first code in the lowest bits.
// The engine keeps it by value in the caller's state area, so it stays
// trivially copyable and small. Field names are the recommendation's; its
// 16-bit registers sit in 32-bit words (no partial-register arithmetic) and
// every store wraps them to 16 bits as the recommendation's registers do.
class CG726Coder {
public:
    static constexpr int kSamplesPerByte = 4;

    void Reset();
    // Encodes count samples (a multiple of 4) into count / 4 bytes.
    void Encode(const int16_t* pcm, int count, uint8_t* codes);
    // Decodes bytes bytes of codes into 4 * bytes samples.
    void Decode(const uint8_t* codes, int bytes, int16_t* pcm);

private:
    uint8_t EncodeSample(int16_t sample);
    int16_t DecodeCode(int code);
    int16_t ZeroEstimate() const;
    int16_t PoleEstimate() const;
    int StepSize() const;
    void Update(int y, int code, int16_t dq, int16_t sr, int16_t dqsez);
    void UpdatePredictor(int16_t dq, int16_t dqsez, int pk0, int16_t& a2p);
    void UpdateSpeedControl(int y, int code, bool tr);

    int32_t yl;     // slow (locked) step size scale factor
    int32_t yu;     // fast (unlocked) step size scale factor
    int32_t dms;    // short-term average of the code magnitude
    int32_t dml;    // long-term average of the code magnitude
    int32_t ap;     // speed control between yu and yl
    int32_t a[2];   // pole coefficients
    int32_t b[6];   // zero coefficients
    int32_t dq[6];  // recent quantized differences, in the 4.6 float form
    int32_t sr[2];  // recent reconstructed samples, in the 4.6 float form
    uint8_t pk[2];  // signs of recent partial reconstructions
    uint8_t td;     // tone detected on the previous sample (0 or 1)
};
