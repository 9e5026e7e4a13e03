// The null driver: output is discarded and input records silence, both at
// the format's real rate.
#include <cstring>
#include <new>

#include "platform/posix/audio_driver.h"
#include "platform/posix/realtime_clock.h"
#include "platform/posix/silent_stream.h"

namespace platform {
namespace {

// The argument is ignored and selection succeeds, as there is no device to look for.
bool Select(const char*) {
    return true;
}

MMRESULT Query(WaveDirection, const WAVEFORMATEX& format) {
    return CheckWaveFormat(format);
}

// On an error the caller's stream pointer is left untouched; on success the stream lives until
// Close deletes it.
MMRESULT Open(WaveDirection, const WAVEFORMATEX& format, void** stream) {
    if (MMRESULT result = CheckWaveFormat(format)) {
        return result;
    }
    auto* opened = new (std::nothrow) SilentStream(format);
    if (opened == nullptr) {
        return MMSYSERR_NOMEM;
    }
    *stream = opened;
    return MMSYSERR_NOERROR;
}

void Close(void* stream) {
    delete static_cast<SilentStream*>(stream);
}

// Blocks for the playing time of the bytes, which is what gives the discarded output its pace.
void Play(void* stream, const BYTE*, DWORD length) {
    static_cast<SilentStream*>(stream)->clock.Wait(length);
}

DWORD Record(void* stream, BYTE* data, DWORD length) {
    return static_cast<SilentStream*>(stream)->Record(data, length);
}

void Abort(void* stream, bool aborting) {
    static_cast<SilentStream*>(stream)->clock.Abort(aborting);
}

}  // namespace

// Filled by position, so the order has to follow AudioDriver's members; the nulls are entries this
// driver does not provide.
const AudioDriver kNullDriver = {
    "null",  Select,  Query,   Open,    Close,   Play,    Record,  Abort,   nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace platform
