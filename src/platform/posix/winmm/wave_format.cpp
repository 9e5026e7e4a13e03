/*
 * Accepts a wave format only if its channels, rate and sample width are supported and its derived
 * sizes agree with them.
 */
#include "platform/posix/winmm/audio_driver.h"

namespace platform {

MMRESULT CheckWaveFormat(const WAVEFORMATEX& format) {
    if (format.nChannels < 1 || format.nChannels > 2 || format.nSamplesPerSec < 1000 ||
        format.nSamplesPerSec > 192000) {
        return WAVERR_BADFORMAT;
    }
    DWORD bits = 0;
    if (format.wFormatTag == WAVE_FORMAT_PCM &&
        (format.wBitsPerSample == 8 || format.wBitsPerSample == 16)) {
        bits = format.wBitsPerSample;
    } else if (format.wFormatTag == WAVE_FORMAT_MULAW && format.wBitsPerSample == 8) {
        bits = 8;
    } else {
        return WAVERR_BADFORMAT;
    }
    // Bytes per frame: 16-bit stereo gives 2 * 16 / 8 = 4, so 8000 Hz must state 32000 bytes a
    // second.
    const DWORD align = format.nChannels * bits / 8;
    if (format.nBlockAlign != align || format.nAvgBytesPerSec != format.nSamplesPerSec * align) {
        return WAVERR_BADFORMAT;
    }
    return MMSYSERR_NOERROR;
}

}  // namespace platform
