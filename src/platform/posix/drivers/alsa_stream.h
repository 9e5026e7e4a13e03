// One wave stream of the ALSA driver on an ALSA PCM: opening it for a
// WinMM format, playing and recording with recovery from underruns,
// overruns and suspends, and keeping real time when the device is lost.
//
// The PCM is opened non-blocking and waited on in short slices, so an abort
// (reset, stop, close) is seen within one slice however the device behaves.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/posix/drivers/alsa_pcm_calls.h"
#include "platform/posix/winmm/audio_driver.h"
#include "platform/posix/winmm/wave_types.h"

namespace platform {
namespace alsa {

class AlsaStream {
public:
    // 0 with *stream set; else WAVERR_BADFORMAT for a format the driver or
    // the device does not take, or MMSYSERR_BADDEVICEID when the PCM `name`
    // does not open (said on the debug output).
    static MMRESULT Open(const AlsaPcmCalls& calls, const char* name, WaveDirection direction,
                         const WAVEFORMATEX& format, std::unique_ptr<AlsaStream>* stream);

    // The driver's play, record, abort and setVolume (audio_driver.h).
    void Play(const BYTE* data, DWORD length);
    DWORD Record(BYTE* data, DWORD length);
    void Abort(bool aborting);
    void SetVolume(DWORD volume) { volume_ = volume; }

private:
    struct Closer {
        const AlsaPcmCalls* calls;
        void operator()(snd_pcm_t* pcm) const { calls->close(pcm); }
    };

    AlsaStream(const AlsaPcmCalls& calls, snd_pcm_t* pcm, const WAVEFORMATEX& format);
    bool Ready();
    template <typename Transfer>
    bool MoveFrames(snd_pcm_uframes_t frames, Transfer transfer);
    void WaitOutBuffer(DWORD length) const;

    const AlsaPcmCalls& calls_;
    std::unique_ptr<snd_pcm_t, Closer> pcm_;
    WORD channels_;
    WORD bytesPerFrame_;
    DWORD bytesPerSecond_;
    bool pcm16_;
    std::atomic<bool> aborting_{false};
    std::atomic<bool> dropPending_{false};
    std::atomic<DWORD> volume_{0xFFFFFFFF};
    std::vector<BYTE> scratch_;  // gained copy of the buffer being played
};

}  // namespace alsa
}  // namespace platform
