#pragma once

#include <cstdint>
#include <memory>

#include "base/critical_section.h"
#include "base/stream_stats.h"
#include "base/thread_annotations.h"
#include "device/playout_hooks.h"
#include "interface/store_holder.h"

class CAudio;

// A decoder handle: one frame store and the output device that plays from
// it. The device is replaced, used and released under outputLock, so a
// host thread may pause or set and read the volume while another one's
// input re-opens the output. Two inputs at once, and any call racing the
// close of the object, remain the host's error. The device's callback
// thread takes frames from the store under the store's lock and never
// enters outputLock, so a close that waits for it under outputLock cannot
// deadlock. outputLock comes first: under it the device's lock or the
// store's may be taken, never both at once. It is taken once per call:
// what runs under it calls the ...Locked forms.
class CAudioDec : public CStoreHolder {
public:
    static constexpr int kOutputFormat = 3;
    // Frames held after an input beyond which live mode starts over.
    static constexpr uint32_t kReopenAbove = 200;

    CAudioDec();
    ~CAudioDec() override;
    CAudioDec(const CAudioDec&) = delete;
    CAudioDec& operator=(const CAudioDec&) = delete;

    // Builds the store in the given setting and opens the output. 1 or 0.
    int Open(int32_t bufferMode, int32_t playMode);
    int CreateStore();
    // Opens a new output device on the store; 0 when one is open or the
    // open fails (then no device is left).
    int OpenOutput() QV_EXCLUDES(outputLock);
    // Closes and destroys the output device; 0 when there is none.
    int CloseOutput() QV_EXCLUDES(outputLock);

    // 1 when the frame was accepted, -1 when not. In live mode an input
    // that leaves more than 200 frames empties the store and re-opens the
    // output.
    int32_t InputAudioBuffer(const uint8_t* data, int32_t length, int32_t codecType,
                             uint32_t ptsLow, uint32_t ptsHigh) QV_EXCLUDES(outputLock);
    // The same for both inputs, in the given codec set: the store's result
    // (kResultDone when taken, kResultRefused or kResultUnsupported), and
    // each input counted. `givenRate` is the frame's rate as the host gave
    // it (0: none).
    uint32_t InputFrame(const uint8_t* data, int32_t length, int32_t codecType, int64_t pts,
                        CAudioFrameBuffer::CodecSet set, int32_t givenRate = 0)
        QV_EXCLUDES(outputLock);
    // An input refused before it reached the store, counted as one.
    void CountRefused();

    // The handle's counters, gain, level and PCM tap; any thread.
    const CStreamStats& Stats() const { return stats; }
    CPlayoutHooks& Hooks() { return hooks; }
    // Sound held in the store and queued in the device, in bytes.
    int64_t HeldBytes() const;
    int64_t QueuedBytes() const { return stats.QueuedBytes(); }
    // The output device to open: -1 the default, or an index. Set before Open.
    void SetOutputDevice(int32_t index) { outputDevice = index; }
    int32_t OutputDevice() const { return outputDevice; }
    // Whether buffers without a frame play concealment. Set before Open.
    void SetConcealment(bool on) { conceal = on; }
    // The rate the handle plays at, 8000 (the default) or 16000. Set before Open.
    void SetSampleRate(int32_t rate) { sampleRate = rate; }
    int32_t SampleRate() const { return sampleRate; }
    // Bytes of the handle's sound a millisecond.
    int64_t BytesPerMs() const { return sampleRate / kMsPerSecond * kBytesPerSample; }

    // Stores the volume and sets it: on the output device and the speakers
    // mixer, or on the mixer alone while no device is open. 1 when the
    // mixer took it.
    int32_t SetVolume(int32_t value) QV_EXCLUDES(outputLock);
    // Reads the speakers mixer (with or without a device) and keeps the
    // value for later re-opens.
    int32_t GetVolume() QV_EXCLUDES(outputLock);
    int32_t GetFrames() const;
    int32_t SetMute(int32_t value);
    int32_t StopFileAudio(int32_t value);
    void GetPts(int64_t* currentPts, int64_t* nextPts) const;
    void SetPts(uint32_t referenceLow, uint32_t referenceHigh, uint32_t secondLow,
                uint32_t secondHigh);
    uint32_t ClearAudioFrames(uint32_t mode, uint32_t direction, uint32_t amountLow,
                              uint32_t amountHigh, int64_t* currentPts, int64_t* nextPts);
    uint32_t PCSetRate(int32_t flag);
    uint32_t PCPause(int32_t value) QV_EXCLUDES(outputLock);

    // For tests on one thread: not guarded.
    CAudio* Device() const QV_NO_THREAD_SAFETY_ANALYSIS { return device.get(); }
    int32_t Volume() const QV_NO_THREAD_SAFETY_ANALYSIS { return volume; }
    int32_t PlayMode() const { return playMode; }

private:
    int OpenOutputLocked() QV_REQUIRES(outputLock);
    int CloseOutputLocked() QV_REQUIRES(outputLock);

    std::unique_ptr<CAudio> device QV_GUARDED_BY(outputLock);
    CCriticalSection outputLock;
    int32_t bufferMode = 0;
    int32_t playMode = 0;
    int32_t volume QV_GUARDED_BY(outputLock) = -1;
    int32_t outputDevice = -1;
    bool conceal = false;
    static constexpr int32_t kNarrowbandRate = 8000;
    static constexpr int32_t kMsPerSecond = 1000;
    static constexpr int32_t kBytesPerSample = 2;
    int32_t sampleRate = kNarrowbandRate;
    // The destructor closes the device before these go; the store (the
    // base part) outlives them, but nothing counts once the handle closes.
    CStreamStats stats;
    CPlayoutHooks hooks;
};
