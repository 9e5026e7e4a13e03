// The null driver: output is discarded and input records silence, both at
// the format's real rate.
#include "platform/posix/winmm/audio_driver.h"
#include "platform/posix/drivers/silent_stream.h"

namespace platform {
namespace {

bool Select(const char*) {
    return true;
}

MMRESULT Open(WaveDirection, const WAVEFORMATEX& format, void** stream) {
    if (MMRESULT result = CheckWaveFormat(format)) {
        return result;
    }
    return OpenSilentStream(format, stream);
}

}  // namespace

const AudioDriver kNullDriver = SilentDriver("null", Select, Open, PlaySilentStream);

}  // namespace platform
