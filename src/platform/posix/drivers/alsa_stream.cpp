/*
 * Runs one WinMM wave stream on a non-blocking ALSA PCM. Open checks the format, then opens and
 * configures the PCM; Play and Record bring it to a usable state with Ready and pass frames
 * through MoveFrames, which continues short transfers and recovers from errors. Abort just sets
 * atomic flags: the loops see aborting_ and leave, and the next transfer carries out the pending
 * drop. When the device fails for good, the caller is held for the buffer's playing time.
 */
#include "platform/posix/drivers/alsa_stream.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/posix/drivers/alsa_driver.h"
#include "platform/posix/kernel/kernel.h"

namespace platform {
namespace alsa {

namespace {

constexpr unsigned kLatencyUs = 100000;  // ALSA's own buffer, ahead of the layer's queue
constexpr int kWaitSliceMs = 20;

bool SampleFormat(const WAVEFORMATEX& f, snd_pcm_format_t* out) {
    if (f.nChannels < 1 || f.nChannels > 2 || f.nSamplesPerSec < 4000 ||
        f.nSamplesPerSec > 192000) {
        return false;
    }
    if (f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16) {
        *out = SND_PCM_FORMAT_S16_LE;
    } else if (f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 8) {
        *out = SND_PCM_FORMAT_U8;
    } else if (f.wFormatTag == WAVE_FORMAT_MULAW && f.wBitsPerSample == 8) {
        *out = SND_PCM_FORMAT_MU_LAW;
    } else {
        return false;
    }
    return true;
}

}  // namespace

MMRESULT AlsaStream::Open(const AlsaPcmCalls& calls, const char* name, WaveDirection direction,
                          const WAVEFORMATEX& format, std::unique_ptr<AlsaStream>* stream) {
    snd_pcm_format_t sampleFormat;
    if (!SampleFormat(format, &sampleFormat))
        return WAVERR_BADFORMAT;
    snd_pcm_t* raw = nullptr;
    const snd_pcm_stream_t kind =
        direction == WaveDirection::kOutput ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
    if (const int error = calls.open(&raw, name, kind, SND_PCM_NONBLOCK); error < 0) {
        char text[256];
        std::snprintf(text, sizeof text, "alsa: cannot open the %s device '%s': %s\n",
                      direction == WaveDirection::kOutput ? "playback" : "capture", name,
                      snd_strerror(error));
        OutputDebugStringA(text);
        return MMSYSERR_BADDEVICEID;  // no such device, or it does not answer
    }
    // The stream owns the PCM from here, so a format refused below closes it on return.
    std::unique_ptr<AlsaStream> opened(new AlsaStream(calls, raw, format));
    if (calls.setParams(raw, sampleFormat, SND_PCM_ACCESS_RW_INTERLEAVED, format.nChannels,
                        format.nSamplesPerSec, 1, kLatencyUs) < 0) {
        return WAVERR_BADFORMAT;
    }
    *stream = std::move(opened);
    return MMSYSERR_NOERROR;
}

// 44100 Hz 16-bit stereo has 4 bytes per frame and 176400 per second. The table is kept by
// reference and used again by Closer, so calls must outlive the stream.
AlsaStream::AlsaStream(const AlsaPcmCalls& calls, snd_pcm_t* pcm, const WAVEFORMATEX& format)
    : calls_(calls),
      pcm_(pcm, Closer{&calls}),
      channels_(format.nChannels),
      bytesPerFrame_(WORD(format.nChannels * (format.wBitsPerSample / 8))),
      bytesPerSecond_(format.nSamplesPerSec * bytesPerFrame_),
      pcm16_(format.wFormatTag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16) {}

// Real time passes even when the device has failed, so the layer's clients
// keep their pace instead of spinning.
void AlsaStream::WaitOutBuffer(DWORD length) const {
    // At 176400 bytes per second a 17640-byte buffer lasts 100 ms, slept as five slices so that an
    // abort can end it early.
    const auto ms = uint64_t(length) * 1000 / std::max<DWORD>(1, bytesPerSecond_);
    for (uint64_t waited = 0; waited < ms && !aborting_; waited += kWaitSliceMs) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min<uint64_t>(kWaitSliceMs, ms)));
    }
}

// Brings a stopped, dropped or overrun stream back to where it can move data.
bool AlsaStream::Ready() {
    snd_pcm_t* pcm = pcm_.get();
    // The drop must come before the state is read: it leaves the PCM in SETUP, which the switch
    // then prepares. The exchange clears the request, so it is not repeated at each transfer.
    if (dropPending_.exchange(false))
        calls_.drop(pcm);
    switch (calls_.state(pcm)) {
        case SND_PCM_STATE_SETUP:
            return calls_.prepare(pcm) >= 0;
        case SND_PCM_STATE_XRUN:
        case SND_PCM_STATE_SUSPENDED:
            return calls_.recover(pcm, -EPIPE, 1) >= 0;
        case SND_PCM_STATE_DISCONNECTED:
            return false;
        default:
            return true;
    }
}

// Moves `frames` frames to or from the device; false when it failed for good.
template <typename Transfer>
bool AlsaStream::MoveFrames(snd_pcm_uframes_t frames, Transfer transfer) {
    snd_pcm_uframes_t done = 0;
    while (done < frames && !aborting_) {
        // A transfer may move fewer frames than asked: of 441, a first 300 leaves the next call to
        // start at 300 for 141.
        const snd_pcm_sframes_t r = transfer(done, frames - done);
        if (r >= 0) {
            done += snd_pcm_uframes_t(r);
            continue;
        }
        if (r == -EAGAIN) {
            // The device has no room or no data yet. A timeout is no error; it just goes round to
            // look at aborting_ again.
            const int w = calls_.wait(pcm_.get(), kWaitSliceMs);
            if (w < 0 && calls_.recover(pcm_.get(), w, 1) < 0)
                return false;
            continue;
        }
        // An underrun (output) or overrun (input): start again where we are.
        if (calls_.recover(pcm_.get(), int(r), 1) < 0)
            return false;
    }
    // An abort also ends here with true, so callers do not wait out the buffer.
    return true;
}

void AlsaStream::Play(const BYTE* data, DWORD length) {
    if (aborting_)
        return;
    const snd_pcm_uframes_t frames = length / bytesPerFrame_;
    const DWORD volume = volume_.load();
    const BYTE* source = data;
    // The caller's data is const, so the gain goes onto a copy; full volume skips the copy, and
    // the 8-bit formats are played as given.
    if (pcm16_ && volume != 0xFFFFFFFF) {
        // Grows once to the layer's buffer size, then is reused.
        if (scratch_.size() < length)
            scratch_.resize(length);
        std::memcpy(scratch_.data(), data, length);
        ApplyGain(reinterpret_cast<int16_t*>(scratch_.data()), length / 2, channels_,
                  GainOf(WORD(volume & 0xFFFF)), GainOf(WORD(volume >> 16)));
        source = scratch_.data();
    }
    const bool ok = Ready() && MoveFrames(frames, [&](snd_pcm_uframes_t at, snd_pcm_uframes_t n) {
                        return calls_.writei(pcm_.get(), source + at * bytesPerFrame_, n);
                    });
    if (!ok)
        WaitOutBuffer(length);
}

DWORD AlsaStream::Record(BYTE* data, DWORD length) {
    if (aborting_)
        return 0;
    const snd_pcm_uframes_t frames = length / bytesPerFrame_;
    snd_pcm_uframes_t got = 0;
    bool ok = Ready();
    // A prepared capture PCM collects nothing until it is started, and waiting for data would then
    // bring none.
    if (ok && calls_.state(pcm_.get()) == SND_PCM_STATE_PREPARED)
        calls_.start(pcm_.get());
    ok = ok && MoveFrames(frames, [&](snd_pcm_uframes_t at, snd_pcm_uframes_t n) {
             // MoveFrames reports success alone, so the count is kept here: 300 and then 141
             // frames of 4 bytes return 1764, and an abort midway returns what had arrived.
             const snd_pcm_sframes_t r = calls_.readi(pcm_.get(), data + at * bytesPerFrame_, n);
             if (r > 0)
                 got = at + snd_pcm_uframes_t(r);
             return r;
         });
    if (!ok) {
        WaitOutBuffer(length);
        return 0;
    }
    return DWORD(got * bytesPerFrame_);
}

// Abort(false) clears aborting_ alone, so a drop asked for earlier still happens in the next
// Ready.
void AlsaStream::Abort(bool aborting) {
    // What the device still holds goes at the next transfer, on the device's thread.
    if (aborting)
        dropPending_ = true;
    aborting_ = aborting;
}

}  // namespace alsa
}  // namespace platform
