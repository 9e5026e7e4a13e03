/*
 * Feeds encoded frames into a store and runs the output device that plays from it. Opening
 * configures the store first and then attaches it to a new device; inputs go to the store, and a
 * live backlog that grows too long empties it and replaces the device. Device, volume and pause
 * calls share outputLock, while stamps, mute and clearing go straight to the store. Settings kept
 * in the object are applied again whenever the device is rebuilt.
 */
#include "interface/audio_dec.h"

#include <new>

#include "base/auto_lock.h"
#include "base/exception_log.h"
#include "base/result_codes.h"
#include "base/trace.h"
#include "device/audio.h"
#include "interface/fault_injection.h"

namespace {

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 5 give 4294967301.
int64_t Join(uint32_t low, uint32_t high) {
    return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

}  // namespace

CAudioDec::CAudioDec() = default;

CAudioDec::~CAudioDec() {
    // The output stops taking frames before the store goes (base destructor).
    CloseOutput();
}

int CAudioDec::Open(int32_t newBufferMode, int32_t newPlayMode) {
    // Stored before CreateStore, which reads both from the members.
    bufferMode = newBufferMode;
    playMode = newPlayMode;
    if (CreateStore() == 0) {
        CAutoLock hold(outputLock);
        device.reset();
        return 0;
    }
    return OpenOutput();
}

int CAudioDec::CreateStore() {
    if (NewStore() == 0) {
        return 0;
    }
    store->SetMode(static_cast<uint32_t>(bufferMode), static_cast<uint32_t>(playMode));
    store->SetStats(&stats);
    store->SetConcealing(conceal);
    // The chain stops at the first setting refused, and the store is then dropped, so inputs never
    // reach one that is only partly configured.
    if (!store->SetPlayRate(sampleRate) || !hooks.SetRate(sampleRate) ||
        !store->SetPlayoutControl(stretching, adaptive, sampleRate)) {
        store.reset();
        return 0;
    }
    return 1;
}

int CAudioDec::OpenOutput() {
    CAutoLock hold(outputLock);
    return OpenOutputLocked();
}

int CAudioDec::OpenOutputLocked() {
    // An open device is left as it is, and the 0 tells the caller that no new one was made.
    if (device) {
        return 0;
    }
    device.reset(new (std::nothrow) CAudio);
    if (!device) {
        return 0;
    }
    // The store, counters and hooks are handed over before the open, because the device may start
    // asking for sound as soon as it is open.
    device->AttachStore(store.get());
    // A negative index selects the system's default output; 0 is already a real device.
    device->outputDevice = outputDevice < 0 ? WAVE_MAPPER : static_cast<UINT>(outputDevice);
    device->stats = &stats;
    device->hooks = &hooks;
    device->conceal = conceal;
    device->stretch = stretching;
    const uint32_t opened = sampleRate == kNarrowbandRate ? device->WaveOutOpen(kOutputFormat)
                                                          : device->WaveOutOpenPcm(sampleRate);
    if (opened == 0) {
        CloseOutputLocked();
        return 0;
    }
    // The kept volume is applied to each new device, so a setting outlasts a re-open.
    device->SetVolume(static_cast<uint32_t>(volume));
    return 1;
}

int CAudioDec::CloseOutput() {
    CAutoLock hold(outputLock);
    return CloseOutputLocked();
}

int CAudioDec::CloseOutputLocked() {
    if (!device) {
        return 0;
    }
    // Once this returns the output callback no longer uses the store.
    device->WaveOutClose();
    device.reset();
    return 1;
}

int32_t CAudioDec::InputAudioBuffer(const uint8_t* data, int32_t length, int32_t codecType,
                                    uint32_t ptsLow, uint32_t ptsHigh) {
    // Refused and unsupported frames both become kResultNotAccepted here; InputFrame keeps them
    // apart.
    const uint32_t result = InputFrame(data, length, codecType, Join(ptsLow, ptsHigh),
                                       CAudioFrameBuffer::CodecSet::kCore);
    return result == kResultDone ? kResultAccepted : kResultNotAccepted;
}

uint32_t CAudioDec::InputFrame(const uint8_t* data, int32_t length, int32_t codecType, int64_t pts,
                               CAudioFrameBuffer::CodecSet set, int32_t givenRate) {
    if (!store) {
        return kResultRefused;
    }
    stats.Add(CStreamStats::kFramesIn);
    uint32_t result = kResultRefused;
    try {
        ThrowIfFaultInjected(codecType);
        result = store->InputFrame(data, length, codecType, pts, set, givenRate);
        // Only frames the store took are noted, against the sound played so far: 3200 played bytes
        // are passed as 1600 samples.
        if ((adaptive || stretching) && result == kResultDone) {
            // Bytes of 16-bit samples.
            store->NoteArrival(pts, stats.PlayedBytes() / 2);
        }
        // Tested after the input, so the new frame counts: 200 held frames go on playing, 201
        // start over. File mode may hold more.
        if (store->GetFrameCount() > kReopenAbove && playMode == 1) {
            // The delay has grown past all pacing: start over with an empty
            // store and a fresh device queue. Other host threads see the old
            // device or the new one, never the moment between.
            CAutoLock hold(outputLock);
            // Emptied before the new device opens, so none of the backlog reaches it. The Locked
            // forms follow because outputLock is already held.
            store->Reset();
            CloseOutputLocked();
            OpenOutputLocked();
            stats.Add(CStreamStats::kReopens);
            Trace("CAudioDec::InputAudioBuffer re-opened the output\n");
        }
    } catch (...) {
        WriteExceptionLog("CAudioDec::InputAudioBuffer");
        result = kResultRefused;
    }
    if (result != kResultDone) {
        stats.Add(CStreamStats::kFramesRefused);
    }
    return result;
}

void CAudioDec::CountRefused() {
    // Both counters move together, so refusals stay a part of the inputs counted.
    stats.Add(CStreamStats::kFramesIn);
    stats.Add(CStreamStats::kFramesRefused);
}

int64_t CAudioDec::HeldBytes() const {
    return store ? store->GetUsedBytes() : 0;
}

int32_t CAudioDec::SetVolume(int32_t value) {
    CAutoLock hold(outputLock);
    // Kept even if the device or mixer then fails to take it, so the next open tries it again.
    volume = value;
    uint32_t raw = static_cast<uint32_t>(value);
    if (device) {
        return static_cast<int32_t>(device->SetVolume(raw));
    }
    // No output to address; the mixer needs none, and the next re-open
    // applies the stored value to the device.
    return static_cast<int32_t>(CAudio::SetMixerVolume(CAudio::kSpeakersSelector, raw));
}

int32_t CAudioDec::GetVolume() {
    CAutoLock hold(outputLock);
    // The value read replaces the kept one, so a change made outside this object also carries over
    // to the next device.
    volume = device ? device->GetVolume() : CAudio::GetMixerVolume(CAudio::kSpeakersSelector);
    return volume;
}

int32_t CAudioDec::GetFrames() const {
    return static_cast<int32_t>(store->GetFrameCount());
}

int32_t CAudioDec::SetMute(int32_t value) {
    if (store) {
        store->SetMute(value);
    }
    return kResultSucceeded;
}

int32_t CAudioDec::StopFileAudio(int32_t value) {
    if (store) {
        store->SetStopFileAudio(value);
    }
    return kResultSucceeded;
}

void CAudioDec::GetPts(int64_t* currentPts, int64_t* nextPts) const {
    // Without a store neither output is written, so the caller's values stay as they were.
    if (store) {
        store->GetPts(currentPts, nextPts);
    }
}

void CAudioDec::SetPts(uint32_t referenceLow, uint32_t referenceHigh, uint32_t secondLow,
                       uint32_t secondHigh) {
    if (store) {
        store->SetPts(Join(referenceLow, referenceHigh), Join(secondLow, secondHigh));
    }
}

uint32_t CAudioDec::ClearAudioFrames(uint32_t mode, uint32_t direction, uint32_t amountLow,
                                     uint32_t amountHigh, int64_t* currentPts, int64_t* nextPts) {
    if (!store) {
        return kResultRefused;
    }
    // The amount is joined unsigned, unlike the stamps, which go through Join and come out signed.
    uint64_t amount = (static_cast<uint64_t>(amountHigh) << 32) | amountLow;
    return store->ClearAudioFrames(mode, direction, amount, currentPts, nextPts);
}

uint32_t CAudioDec::PCSetRate(int32_t flag) {
    return static_cast<uint32_t>(store->SetRate(flag));
}

uint32_t CAudioDec::PCPause(int32_t value) {
    CAutoLock hold(outputLock);
    if (!device) {
        return kResultRefused;
    }
    // Only 1 pauses; any other value is passed on as 0.
    device->Pause(value == 1 ? 1 : 0);
    return kResultDone;
}
