/*
 * Implements the entries shared by drivers without a sound card: opening allocates a SilentStream,
 * later calls get it back as an opaque pointer, and closing deletes it.
 */
#include "platform/posix/drivers/silent_stream.h"

#include <cstring>
#include <new>

namespace platform {

MMRESULT QuerySilentStream(WaveDirection, const WAVEFORMATEX& format) {
    return CheckWaveFormat(format);
}

MMRESULT OpenSilentStream(const WAVEFORMATEX& format, void** stream) {
    // With nothrow, a failed allocation becomes a result code, not an exception, and *stream stays
    // unset.
    auto* opened = new (std::nothrow) SilentStream(format);
    if (opened == nullptr) {
        return MMSYSERR_NOMEM;
    }
    *stream = opened;
    return MMSYSERR_NOERROR;
}

void CloseSilentStream(void* stream) {
    delete static_cast<SilentStream*>(stream);
}

void PlaySilentStream(void*, const BYTE*, DWORD) {}

// Reports the full length at once; the pace comes from DueSilentStream.
DWORD RecordSilentStream(void* stream, BYTE* data, DWORD length) {
    std::memset(data, static_cast<SilentStream*>(stream)->silence, length);
    return length;
}

void AbortSilentStream(void* stream, bool aborting) {
    static_cast<SilentStream*>(stream)->clock.Abort(aborting);
}

bool PacedSilentStream(const void*) {
    return true;
}

std::chrono::steady_clock::time_point DueSilentStream(void* stream, DWORD length) {
    return static_cast<SilentStream*>(stream)->clock.Next(length);
}

// Only kIdle matters: the clock then anchors afresh at the next bytes.
void SilentStreamEvent(void* stream, StreamEvent event) {
    if (event == StreamEvent::kIdle) {
        static_cast<SilentStream*>(stream)->clock.Idle();
    }
}

}  // namespace platform
