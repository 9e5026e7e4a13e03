// A stream of the drivers without a sound card: silence in, real time.
#pragma once

#include <cstring>

#include "platform/posix/audio_driver.h"
#include "platform/posix/realtime_clock.h"
#include "platform/posix/winmm.h"

namespace platform {

// The byte a silent sample of the format is made of.
inline BYTE SilenceByte(const WAVEFORMATEX& format) {
    if (format.wFormatTag == WAVE_FORMAT_MULAW) {
        return 0xFF;
    }
    return format.wBitsPerSample == 8 ? 0x80 : 0x00;
}

struct SilentStream {
    explicit SilentStream(const WAVEFORMATEX& format)
        : clock(format.nAvgBytesPerSec), silence(SilenceByte(format)) {}

    // Fills the buffer with silence once its time has come.
    DWORD Record(BYTE* data, DWORD length) {
        std::memset(data, silence, length);
        clock.Wait(length);
        return length;
    }

    RealTimeClock clock;
    const BYTE silence;
};

// The driver entries of the drivers that have no sound card, shared so that
// all pace their streams the same way.
MMRESULT QuerySilentStream(WaveDirection direction, const WAVEFORMATEX& format);
// The caller has checked the format.
MMRESULT OpenSilentStream(const WAVEFORMATEX& format, void** stream);
void CloseSilentStream(void* stream);
// Lets the buffer's time pass; what it holds goes nowhere.
void PlaySilentStream(void* stream, const BYTE* data, DWORD length);
DWORD RecordSilentStream(void* stream, BYTE* data, DWORD length);
void AbortSilentStream(void* stream, bool aborting);

// A driver without a sound card or mixer: its own selection, opening and
// play-out, the rest silent streams.
constexpr AudioDriver SilentDriver(const char* name, decltype(AudioDriver::select) select,
                                   decltype(AudioDriver::open) open,
                                   decltype(AudioDriver::play) play) {
    AudioDriver driver{};  // no optional entries, no mixer
    driver.name = name;
    driver.select = select;
    driver.query = QuerySilentStream;
    driver.open = open;
    driver.close = CloseSilentStream;
    driver.play = play;
    driver.record = RecordSilentStream;
    driver.abort = AbortSilentStream;
    return driver;
}

}  // namespace platform
