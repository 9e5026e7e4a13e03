#include "device/audio.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "base/far_end.h"
#include "device/mixer_volume.h"
#include "device/playout_hooks.h"
#include "framebuffer/frame_source.h"
#include "base/auto_lock.h"
#include "base/exception_log.h"
#include "base/stream_stats.h"

namespace {

struct OutputFormat {
    WAVEFORMATEX format;
    uint32_t bufferBytes;
};

// The mu-law tag, which the system headers keep apart from the wave API.
constexpr WORD kFormatMuLaw = 7;

// By format number. 508 and 4050 are the sizes the device has always used.
constexpr OutputFormat kOutputFormats[] = {
    {{kFormatMuLaw, 1, 8000, 8000, 1, 8, 0}, 508},
    {{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 22}, 9216},
    {{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0}, 4050},
    {{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0}, 640},
};
constexpr uint32_t kFormatCount = sizeof(kOutputFormats) / sizeof(kOutputFormats[0]);

constexpr WAVEFORMATEX kInputFormat = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
// WaveOutOpenPcm's buffers hold 40 ms, as format 3's.
constexpr int32_t kBuffersPerSecond = 25;
constexpr int32_t kMaxPcmRate = 48000;

constexpr int kPrepareAttempts = 5;
// The one prepare failure worth another attempt.
constexpr MMRESULT kPrepareBusy = 5;
constexpr int kCloseWaitPolls = 20;
constexpr DWORD kCloseWaitStep = 100;
constexpr DWORD kInputStopSettle = 200;

// Clears a header and points it at its buffer.
void SetUpHeader(WAVEHDR& header, uint8_t* buffer, uint32_t length) {
    header.lpData = reinterpret_cast<LPSTR>(buffer);
    header.dwBufferLength = length;
    header.dwBytesRecorded = 0;
    header.dwUser = 0;
    header.dwFlags = 0;
    header.dwLoops = 1;
    header.lpNext = nullptr;
    header.reserved = 0;
}

// Prepares with up to five attempts while the device answers 5.
bool PrepareOutputHeader(HWAVEOUT device, WAVEHDR& header) {
    for (int attempt = 1; attempt <= kPrepareAttempts; ++attempt) {
        const MMRESULT result = waveOutPrepareHeader(device, &header, sizeof(WAVEHDR));
        if (result == MMSYSERR_NOERROR) {
            return true;
        }
        if (result != kPrepareBusy) {
            return false;
        }
    }
    return false;
}

// Resets and closes, then waits up to 2 s for the close notice. A buffer
// that the callback was refilling as the state left open can be queued
// again after the reset, and the device refuses to close while one is
// queued: then the reset and the close are repeated as the wait goes on,
// so that the device is never left open behind a freed object.
template <typename Reset, typename Close>
void CloseAndAwaitNotice(Reset reset, Close close, const std::atomic<CAudio::HalfState>& state) {
    reset();
    bool closed = close() == MMSYSERR_NOERROR;
    for (int poll = 0; poll < kCloseWaitPolls && state.load() != CAudio::kClosed; ++poll) {
        Sleep(kCloseWaitStep);
        if (!closed) {
            reset();
            closed = close() == MMSYSERR_NOERROR;
        }
    }
}

}  // namespace

CAudio::CAudio() : outHeaders(), inHeaders() {}

CAudio::~CAudio() {
    WaveOutClose();
    WaveInClose();
    FreeOutBuffers();
    FreeInBuffers();
}

void CAudio::FreeOutBuffers() {
    for (auto& buffer : outBuffers) {
        buffer.reset();
    }
}

void CAudio::FreeInBuffers() {
    for (auto& buffer : inBuffers) {
        buffer.reset();
    }
}

// Output half. -----------------------------------------------------------------

uint32_t CAudio::WaveOutOpen(uint32_t format) {
    if (format >= kFormatCount) {
        return 0;
    }
    return OpenOutput(kOutputFormats[format].format, kOutputFormats[format].bufferBytes);
}

uint32_t CAudio::WaveOutOpenPcm(int32_t sampleRate) {
    if (outState.load() == kOpen || sampleRate < CFarEnd::kRate || sampleRate > kMaxPcmRate) {
        return 0;
    }
    const auto rate = static_cast<DWORD>(sampleRate);
    const WAVEFORMATEX format = {WAVE_FORMAT_PCM, 1, rate, rate * 2, 2, 16, 0};
    const auto bytes = static_cast<uint32_t>(sampleRate / kBuffersPerSecond * 2);
    farEndRoom = 0;
    if (sampleRate != CFarEnd::kRate) {
        // Made here, on the owner's thread: the notice thread only converts.
        if (!farEndResampler.SetRates(sampleRate, CFarEnd::kRate)) {
            farEndPcm.reset();
        } else {
            farEndRoom = farEndResampler.MostOutput(static_cast<int32_t>(bytes / 2));
            farEndPcm.reset(new (std::nothrow) int16_t[static_cast<size_t>(farEndRoom)]);
        }
    }
    outRate = sampleRate;
    return OpenOutput(format, bytes);
}

uint32_t CAudio::OpenOutput(const WAVEFORMATEX& format, uint32_t bufferBytes) {
    try {
        if (outState.load() == kOpen) {
            return 0;
        }
        WAVEFORMATEX chosen = format;
        outBufferSize = bufferBytes;
        fillSize = outBufferSize;
        deliveredLength = 0;
        for (int i = 0; i < kBufferCount; ++i) {
            outBuffers[i].reset(new uint8_t[outBufferSize]());
            SetUpHeader(outHeaders[i], outBuffers[i].get(), fillSize);
        }
        if (waveOutOpen(&hWaveOut, outputDevice, &chosen,
                        reinterpret_cast<DWORD_PTR>(&CAudio::waveOutProc),
                        reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
            FreeOutBuffers();
            return 0;
        }
        for (auto& header : outHeaders) {
            if (!PrepareOutputHeader(hWaveOut, header)) {
                // Nothing is queued yet, so the close goes through at once and
                // its notice unprepares what was prepared. A failed open
                // leaves the state as it found it.
                const HalfState before = outState.load();
                waveOutClose(hWaveOut);
                outState.store(before);
                FreeOutBuffers();
                return 0;
            }
        }
        for (auto& header : outHeaders) {
            QueueOutput(&header);
        }
        outState.store(kOpen);
        return 1;
    } catch (...) {
        WriteExceptionLog("CAudio::WaveOutOpen Exception");
        return 0;
    }
}

void CAudio::WaveOutClose() {
    try {
        if (outState.load() != kOpen) {
            return;
        }
        outState.store(kClosing);
        CloseAndAwaitNotice([this] { return waveOutReset(hWaveOut); },
                            [this] { return waveOutClose(hWaveOut); }, outState);
        if (stats != nullptr) {
            stats->DeviceClosed();
        }
        FreeOutBuffers();
    } catch (...) {
        WriteExceptionLog("CAudio::WaveOutClose Exception");
    }
}

void CAudio::Pause(uint32_t flag) {
    paused.store(flag);
    CAudioFrameBuffer* store = AttachedStore();
    if (flag == 0 && store != nullptr) {
        ResetStore(store);
    }
}

void CAudio::AttachStore(CAudioFrameBuffer* store) {
    CAutoLock hold(deviceLock);
    frameBuffer = store;
}

CAudioFrameBuffer* CAudio::AttachedStore() {
    CAutoLock hold(deviceLock);
    return frameBuffer;
}

void CALLBACK CAudio::waveOutProc(HWAVEOUT device, UINT message, DWORD_PTR instance,
                                  DWORD_PTR param1, DWORD_PTR) {
    auto* self = reinterpret_cast<CAudio*>(instance);
    try {
        if (message == WOM_DONE) {
            auto* header = reinterpret_cast<WAVEHDR*>(param1);
            if (self->stats != nullptr) {
                self->stats->Returned(header->dwBufferLength);
            }
            if (self->outState.load() != kOpen) {
                return;
            }
            waveOutPrepareHeader(device, header, sizeof(WAVEHDR));
            self->WaveOutWrite(header);
        } else if (message == WOM_CLOSE) {
            for (auto& header : self->outHeaders) {
                waveOutUnprepareHeader(device, &header, sizeof(WAVEHDR));
            }
            self->outState.store(kClosed);
        }
    } catch (...) {
        WriteExceptionLog("CAudio::waveOutProc Exception");
    }
}

void CAudio::WaveOutWrite(WAVEHDR* header) {
    try {
        CAudioFrameBuffer* store = AttachedStore();
        if (store == nullptr) {
            return;  // the buffer drops out of circulation
        }
        bool fresh = FillFrom(store, header);
        if (paused.load() != 0) {
            std::memset(header->lpData, 0, fillSize);
            fresh = false;
        }
        if (hooks != nullptr) {
            hooks->Process(reinterpret_cast<uint8_t*>(header->lpData), header->dwBufferLength,
                           fresh, fresh && !madeUp ? StoreCurrentPts(store) : 0);
        }
        ShareWithTalk(header);
        QueueOutput(header);
    } catch (...) {
        WriteExceptionLog("CAudio::WaveOutWrite Exception");
    }
}

bool CAudio::FillBuffer(WAVEHDR* header) {
    return FillFrom(AttachedStore(), header);
}

void CAudio::ShareWithTalk(const WAVEHDR* header) {
    CFarEnd& farEnd = CFarEnd::Instance();
    if (!farEnd.Listening()) {
        return;
    }
    // It plays once the sound queued ahead of it in the device has.
    const int64_t queued = stats != nullptr ? stats->QueuedBytes() / 2 : 0;
    const auto* pcm = reinterpret_cast<const int16_t*>(header->lpData);
    const auto count = static_cast<int32_t>(header->dwBufferLength / 2);
    if (outRate == CFarEnd::kRate) {
        farEnd.Played(CFarEnd::Now() + queued, pcm, count);
        return;
    }
    if (!farEndPcm) {
        return;  // nothing to convert with: this handle's echo is not shared
    }
    const int32_t made = farEndResampler.Process(pcm, count, farEndPcm.get(), farEndRoom);
    if (made > 0) {
        // What comes out now went in the converter's delay earlier.
        const int64_t ahead = queued * CFarEnd::kRate / outRate - farEndResampler.DelaySamples();
        farEnd.Played(CFarEnd::Now() + ahead, farEndPcm.get(), made);
    }
}

void CAudio::QueueOutput(WAVEHDR* header) {
    if (stats != nullptr) {
        stats->Queued(header->dwBufferLength);
    }
    waveOutWrite(hWaveOut, header, sizeof(WAVEHDR));
}

bool CAudio::FillFrom(CAudioFrameBuffer* store, WAVEHDR* header) {
    auto* out = reinterpret_cast<uint8_t*>(header->lpData);
    uint32_t length = fillSize;
    madeUp = false;
    if (TakeStoreFrame(store, out, &length) == 0) {
        if (conceal) {
            MakeUp(store, header);
        } else if (emptyRun > 1) {
            // Two misses replay what the buffer holds at its length; after that
            // the gap is silence as long as the stream's last frame, so that a
            // stall adds no delay that outlasts it.
            const uint32_t silence = deliveredLength != 0 ? deliveredLength : fillSize;
            std::memset(out, 0, silence);
            header->dwBufferLength = silence;
        }
        if (emptyRun < INT32_MAX) {
            ++emptyRun;
        }
        missedBuffers.fetch_add(1, std::memory_order_relaxed);
        if (stats != nullptr) {
            stats->Add(CStreamStats::kBuffersSilent);
        }
        return madeUp;
    }
    emptyRun = 0;
    if (length == 0) {
        // A frame whose bytes were withdrawn (the store counted it): a
        // buffer of silence.
        std::memset(out, 0, fillSize);
        header->dwBufferLength = fillSize;
        deliveredLength = fillSize;
        return false;
    }
    // A frame plays at its own length, so nothing stale follows it.
    header->dwBufferLength = std::min(length, fillSize);
    deliveredLength = header->dwBufferLength;
    if (conceal) {
        NoteStorePlayed(store, out, header->dwBufferLength);
    }
    if (stats != nullptr) {
        stats->Add(CStreamStats::kFramesPlayed);
    }
    return true;
}

void CAudio::MakeUp(CAudioFrameBuffer* store, WAVEHDR* header) {
    // As long as the stream's last frame, like the silence it replaces.
    const uint32_t bytes = deliveredLength != 0 ? deliveredLength : fillSize;
    header->dwBufferLength = bytes;
    madeUp = ConcealStoreMiss(store, reinterpret_cast<uint8_t*>(header->lpData), bytes);
    if (madeUp && stats != nullptr && paused.load() == 0) {
        stats->Add(CStreamStats::kConcealedSamples, bytes / sizeof(int16_t));
    }
}

// Input half. ------------------------------------------------------------------

bool CAudio::WaveInOpen(WAVEFORMATEX* format, uint32_t bufferSize) {
    try {
        if (format == nullptr || (inState.load() == kOpen && inBuffers[0] != nullptr)) {
            return false;
        }
        inBufferSize = bufferSize;
        *format = kInputFormat;
        inState.store(kOpen);
        if (waveInOpen(&hWaveIn, WAVE_MAPPER, format,
                       reinterpret_cast<DWORD_PTR>(&CAudio::waveInProc),
                       reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
            return false;
        }
        for (int i = 0; i < kBufferCount; ++i) {
            inBuffers[i].reset(new uint8_t[inBufferSize]);
            SetUpHeader(inHeaders[i], inBuffers[i].get(), inBufferSize);
            waveInPrepareHeader(hWaveIn, &inHeaders[i], sizeof(WAVEHDR));
            waveInAddBuffer(hWaveIn, &inHeaders[i], sizeof(WAVEHDR));
        }
        waveInStart(hWaveIn);
        return true;
    } catch (...) {
        WriteExceptionLog("CAudio::WaveInOpen Exception");
        return false;
    }
}

void CAudio::WaveInClose() {
    try {
        if (inState.load() != kOpen) {
            return;
        }
        inState.store(kClosing);
        waveInStop(hWaveIn);
        Sleep(kInputStopSettle);
        CloseAndAwaitNotice([this] { return waveInReset(hWaveIn); },
                            [this] { return waveInClose(hWaveIn); }, inState);
        FreeInBuffers();
    } catch (...) {
        WriteExceptionLog("CAudio::WaveInClose Exception");
    }
}

void CALLBACK CAudio::waveInProc(HWAVEIN device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                 DWORD_PTR) {
    auto* self = reinterpret_cast<CAudio*>(instance);
    try {
        if (message == WIM_DATA) {
            // The recorded bytes are not looked at: the buffer goes straight back.
            if (self->inState.load() == kOpen) {
                waveInAddBuffer(device, reinterpret_cast<WAVEHDR*>(param1), sizeof(WAVEHDR));
            }
        } else if (message == WIM_CLOSE) {
            for (auto& header : self->inHeaders) {
                waveInUnprepareHeader(device, &header, sizeof(WAVEHDR));
            }
            self->inState.store(kClosed);
        }
    } catch (...) {
        WriteExceptionLog("waveInProc Exception");
    }
}

// Volume. ----------------------------------------------------------------------

uint32_t CAudio::SetVolume(uint32_t value) {
    waveOutSetVolume(hWaveOut, (value & 0xFFFF) * 0x10001);
    return SetMixerVolume(kSpeakersSelector, value);
}

int32_t CAudio::GetVolume() {
    return GetMixerVolume(kSpeakersSelector);
}

int32_t CAudio::GetMixerVolume(uint32_t selector) {
    HMIXER mixer = nullptr;
    if (mixerOpen(&mixer, 0, 0, 0, 0) != MMSYSERR_NOERROR) {
        return 0;
    }
    MIXERCONTROLA control{};
    if (!FindVolumeControl(mixer, ComponentTypeForSelector(selector),
                           MIXERCONTROL_CONTROLTYPE_VOLUME, &control)) {
        mixerClose(mixer);
        return 0;
    }
    const int32_t value = GetControlValue(mixer, control);
    mixerClose(mixer);
    return value;
}

uint32_t CAudio::SetMixerVolume(uint32_t selector, uint32_t value) {
    HMIXER mixer = nullptr;
    if (mixerOpen(&mixer, 0, 0, 0, 0) != MMSYSERR_NOERROR) {
        return 0;
    }
    MIXERCONTROLA control{};
    const uint32_t result = FindVolumeControl(mixer, ComponentTypeForSelector(selector),
                                              MIXERCONTROL_CONTROLTYPE_VOLUME, &control) &&
                                    SetControlValue(mixer, control, value)
                                ? 1
                                : 0;
    mixerClose(mixer);
    return result;
}
