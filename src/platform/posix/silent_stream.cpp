/*
 * Adapts SilentStream to the untyped driver entries: opening makes a stream on the heap and hands
 * it out as a void pointer, which play, record and abort cast back and closing deletes.
 */
#include "platform/posix/silent_stream.h"

#include <new>

namespace platform {

MMRESULT QuerySilentStream(WaveDirection, const WAVEFORMATEX& format) {
    return CheckWaveFormat(format);
}

MMRESULT OpenSilentStream(const WAVEFORMATEX& format, void** stream) {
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

void PlaySilentStream(void* stream, const BYTE*, DWORD length) {
    static_cast<SilentStream*>(stream)->clock.Wait(length);
}

DWORD RecordSilentStream(void* stream, BYTE* data, DWORD length) {
    return static_cast<SilentStream*>(stream)->Record(data, length);
}

// Aborting ends a play or record that is waiting in the stream's clock on another thread.
void AbortSilentStream(void* stream, bool aborting) {
    static_cast<SilentStream*>(stream)->clock.Abort(aborting);
}

}  // namespace platform
