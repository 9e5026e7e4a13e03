// A stream of the drivers without a sound card: silence in, real time.
#pragma once

#include "platform/posix/winmm/audio_driver.h"
#include "platform/posix/drivers/realtime_clock.h"
#include "platform/posix/winmm/wave_types.h"

namespace platform {

// The byte a silent sample of the format is made of.
inline BYTE SilenceByte(const WAVEFORMATEX& format) {
    if (format.wFormatTag == WAVE_FORMAT_MULAW) {
        return 0xFF;
    }
    return format.wBitsPerSample == 8 ? 0x80 : 0x00;
}

// The layer paces these streams itself (see AudioDriver::due), so play and
// record only move bytes and never wait.
struct SilentStream {
    explicit SilentStream(const WAVEFORMATEX& format)
        : clock(format.nAvgBytesPerSec), silence(SilenceByte(format)) {}

    RealTimeClock clock;
    const BYTE silence;
};

// The driver entries of the drivers that have no sound card, shared so that
// all pace their streams the same way.
MMRESULT QuerySilentStream(WaveDirection direction, const WAVEFORMATEX& format);
// The caller has checked the format.
MMRESULT OpenSilentStream(const WAVEFORMATEX& format, void** stream);
void CloseSilentStream(void* stream);
// What the buffer holds goes nowhere.
void PlaySilentStream(void* stream, const BYTE* data, DWORD length);
DWORD RecordSilentStream(void* stream, BYTE* data, DWORD length);
void AbortSilentStream(void* stream, bool aborting);
bool PacedSilentStream(const void* stream);
std::chrono::steady_clock::time_point DueSilentStream(void* stream, DWORD length);
void SilentStreamEvent(void* stream, StreamEvent event);

// A driver without a sound card or mixer: its own selection, opening and
// play-out, the rest silent streams.
constexpr AudioDriver SilentDriver(const char* name, decltype(AudioDriver::select) select,
                                   decltype(AudioDriver::open) open,
                                   decltype(AudioDriver::play) play) {
    AudioDriver driver{};  // no faults, no volume, no mixer
    driver.name = name;
    driver.select = select;
    driver.query = QuerySilentStream;
    driver.open = open;
    driver.close = CloseSilentStream;
    driver.play = play;
    driver.record = RecordSilentStream;
    driver.abort = AbortSilentStream;
    driver.event = SilentStreamEvent;
    driver.paced = PacedSilentStream;
    driver.due = DueSilentStream;
    return driver;
}

}  // namespace platform
