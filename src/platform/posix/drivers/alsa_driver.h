// The ALSA driver's arithmetic, apart from ALSA itself: the volume scales
// and the output gain. The driver is the table kAlsaDriver (audio_driver.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/posix/winmm/wave_types.h"

namespace platform {
namespace alsa {

// WinMM's volume range, 0..65535, onto an ALSA element's range and back.
// Values above 65535 count as 65535; each way rounds to the nearest step.
long ToAlsaVolume(DWORD value, long minimum, long maximum);
DWORD FromAlsaVolume(long value, long minimum, long maximum);

// The gain of one channel's 16-bit waveOutSetVolume value, in 1/65536
// steps: 0xFFFF is unity.
uint32_t GainOf(WORD channelVolume);

// Scales interleaved 16-bit samples by the channels' gains (left, right);
// mono streams use the left one, as WinMM does.
void ApplyGain(int16_t* samples, size_t count, int channels, uint32_t leftGain, uint32_t rightGain);

}  // namespace alsa
}  // namespace platform
