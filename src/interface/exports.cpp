// The 21 exported functions: each tests its handle, returns the fixed
// result for null, and otherwise forwards to one method of the handle's
// object. A decoder or capture handle is the address of its CStoreHolder
// part, so the two clears can share one body.
#include <new>

#include "interface/audio_capture.h"
#include "interface/audio_dec.h"
#include "base/auto_lock.h"
#include "base/result_codes.h"
#include "interface/module.h"
#include "qvaudio.h"
#include "device/mixer_volume.h"
#include "talk/talk_encoder.h"

namespace {

// Both values go to SetAllMixersVolume when a talk channel is opened.
constexpr int kMicrophone = 3;
constexpr uint32_t kMicrophoneVolume = 65535;

// The caller's pointer is converted to its CStoreHolder base before it becomes an untyped handle.
// Holder() must undo exactly this step, so handles have to be made here and not from the derived
// pointer directly.
QVHANDLE ToHandle(CStoreHolder* holder) {
    return holder;
}

CStoreHolder* Holder(QVHANDLE handle) {
    return static_cast<CStoreHolder*>(handle);
}

// The cast goes through CStoreHolder first, because the handle holds that part's address; the
// second cast then applies whatever offset the full object needs. Nothing is checked at run time,
// so a capture handle must not be passed here.
CAudioDec* Decoder(QVHANDLE handle) {
    return static_cast<CAudioDec*>(Holder(handle));
}

CAudioCapture* Capture(QVHANDLE handle) {
    return static_cast<CAudioCapture*>(Holder(handle));
}

// A talk handle is the CTalkEncoder's own address, with no CStoreHolder step, so it must not be
// given to Holder() or Clear().
CTalkEncoder* Talk(QVHANDLE handle) {
    return static_cast<CTalkEncoder*>(handle);
}

// Serves both the decoder and the capture export, since it needs only the CStoreHolder part.
int32_t Clear(QVHANDLE handle) {
    return handle == nullptr ? kResultFailed : Holder(handle)->Clear();
}

}  // namespace

extern "C" {

// Decoder family. ------------------------------------------------------------

QVAUDIO_EXPORT QVHANDLE QVAPI QV_OpenAudioDecoder(int32_t bufferMode, int32_t playMode) {
    // The nothrow form turns a failed allocation into a null handle, keeping bad_alloc from
    // crossing the C interface.
    auto* decoder = new (std::nothrow) CAudioDec;
    if (decoder == nullptr) {
        return nullptr;
    }
    // Only a result of exactly 1 counts as opened; any other value takes the cleanup path below.
    if (decoder->Open(bufferMode, playMode) == 1) {
        return ToHandle(decoder);
    }
    // A failed open is taken down in the same order as a normal close: output first, then the
    // object.
    decoder->CloseOutput();
    delete decoder;
    return nullptr;
}

// Ends the handle's life: the object is deleted here, so no other call may be using the handle or
// use it afterwards.
QVAUDIO_EXPORT int32_t QVAPI QV_CloseAudioDecoder(QVHANDLE handle) {
    if (handle == nullptr) {
        return kResultFailed;
    }
    CAudioDec* decoder = Decoder(handle);
    decoder->CloseOutput();
    delete decoder;
    return kResultSucceeded;
}

// A null handle gives kResultNotAccepted here, not the kResultFailed most of the decoder calls
// use.
QVAUDIO_EXPORT int32_t QVAPI QV_InputAudioBuffer(QVHANDLE handle, const uint8_t* frame,
                                                 int32_t length, int32_t codecType, uint32_t ptsLow,
                                                 uint32_t ptsHigh) {
    if (handle == nullptr) {
        return kResultNotAccepted;
    }
    return Decoder(handle)->InputAudioBuffer(frame, length, codecType, ptsLow, ptsHigh);
}

QVAUDIO_EXPORT int32_t QVAPI QV_AudioDecGetFrames(QVHANDLE handle) {
    return handle == nullptr ? kResultNoFrameCount : Decoder(handle)->GetFrames();
}

QVAUDIO_EXPORT int32_t QVAPI QV_AudioDecClear(QVHANDLE handle) {
    return Clear(handle);
}

QVAUDIO_EXPORT int32_t QVAPI QV_AudioDecSetVolume(QVHANDLE handle, int32_t volume) {
    return handle == nullptr ? kResultFailed : Decoder(handle)->SetVolume(volume);
}

QVAUDIO_EXPORT int32_t QVAPI QV_AudioDecGetVolume(QVHANDLE handle) {
    return handle == nullptr ? kResultFailed : Decoder(handle)->GetVolume();
}

QVAUDIO_EXPORT int32_t QVAPI QV_SetMuteAudio(QVHANDLE handle, int32_t mute) {
    return handle == nullptr ? kResultFailed : Decoder(handle)->SetMute(mute);
}

QVAUDIO_EXPORT int32_t QVAPI QV_StopFileAudio(QVHANDLE handle, int32_t stop) {
    return handle == nullptr ? kResultFailed : Decoder(handle)->StopFileAudio(stop);
}

// The amount travels as two 32-bit halves and is passed on unjoined.
QVAUDIO_EXPORT uint32_t QVAPI QVAD_ClearAudioFrames(QVHANDLE handle, uint32_t mode,
                                                    uint32_t direction, uint32_t amountLow,
                                                    uint32_t amountHigh, int64_t* currentPts,
                                                    int64_t* nextPts) {
    if (handle == nullptr) {
        return kResultNullHandleClear;
    }
    return Decoder(handle)->ClearAudioFrames(mode, direction, amountLow, amountHigh, currentPts,
                                             nextPts);
}

// With a null handle neither output is written, so the caller's variables keep what they held.
QVAUDIO_EXPORT void QVAPI QVAD_GetPts(QVHANDLE handle, int64_t* currentPts, int64_t* nextPts) {
    if (handle != nullptr) {
        Decoder(handle)->GetPts(currentPts, nextPts);
    }
}

QVAUDIO_EXPORT void QVAPI QVAD_SetPts(QVHANDLE handle, uint32_t referenceLow,
                                      uint32_t referenceHigh, uint32_t secondLow,
                                      uint32_t secondHigh) {
    if (handle != nullptr) {
        Decoder(handle)->SetPts(referenceLow, referenceHigh, secondLow, secondHigh);
    }
}

QVAUDIO_EXPORT uint32_t QVAPI QVAD_PCPause(QVHANDLE handle, int32_t pause) {
    return handle == nullptr ? kResultNullHandle : Decoder(handle)->PCPause(pause);
}

QVAUDIO_EXPORT uint32_t QVAPI QVAD_PCSetRate(QVHANDLE handle, int32_t rate) {
    return handle == nullptr ? kResultNullHandle : Decoder(handle)->PCSetRate(rate);
}

// Takes no handle: the value belongs to the whole module, and the caller gets its own argument
// back.
QVAUDIO_EXPORT int32_t QVAPI QVAD_SetNetProtocolVersion(int32_t version) {
    g_lock.netProtocolVersion.store(version);
    return version;
}

// Capture family. ------------------------------------------------------------

QVAUDIO_EXPORT QVHANDLE QVAPI QV_OpenAudioCapture(void) {
    // Held across the whole open, so two threads opening at once cannot both find count at 0 and
    // create two objects.
    CAutoLock hold(g_lock.cs);
    // Later opens share the first object: a second open raises count from 1 to 2 and returns the
    // same handle.
    if (g_lock.count != 0) {
        ++g_lock.count;
        return ToHandle(g_lock.instance);
    }
    auto* capture = new (std::nothrow) CAudioCapture;
    if (capture == nullptr) {
        return nullptr;
    }
    if (capture->Open() == 0) {
        capture->CloseInput();
        delete capture;
        return nullptr;
    }
    // The object is published only after Open succeeded, so a failed attempt leaves count at 0 and
    // the next call tries afresh.
    g_lock.instance = capture;
    ++g_lock.count;
    return ToHandle(capture);
}

// Each successful open needs one close. After two opens the first close takes count from 2 to 1
// and leaves the object running; the second reaches 0 and deletes it.
QVAUDIO_EXPORT int32_t QVAPI QV_CloseAudioCapture(QVHANDLE handle) {
    CAutoLock hold(g_lock.cs);
    // Only the live shared object can be closed: a close too many, or a
    // pointer that never was the handle, finds nothing to count down.
    if (handle == nullptr || g_lock.count <= 0 || handle != ToHandle(g_lock.instance)) {
        return kResultFailed;
    }
    if (--g_lock.count > 0) {
        return kResultSucceeded;
    }
    // Still under the lock, so a new open waits until the old object has closed its input and is
    // gone.
    CAudioCapture* capture = Capture(handle);
    capture->CloseInput();
    delete capture;
    g_lock.instance = nullptr;
    return kResultSucceeded;
}

// The last parameter is unnamed and ignored.
QVAUDIO_EXPORT int32_t QVAPI QV_ReadAudioBuffer(QVHANDLE handle, uint8_t* buffer, uint32_t* length,
                                                int32_t) {
    return handle == nullptr ? kResultFailed : Capture(handle)->ReadAudioBuffer(buffer, length);
}

QVAUDIO_EXPORT int32_t QVAPI QV_AudioCapClear(QVHANDLE handle) {
    return Clear(handle);
}

// Talk family. ---------------------------------------------------------------

QVAUDIO_EXPORT QVHANDLE QVAPI QV_OpenTalkEncode(const TalkEncodeConfig* config,
                                                TalkPacketCallback callback, QVUSER user) {
    auto* talk = new (std::nothrow) CTalkEncoder;
    if (talk == nullptr) {
        return nullptr;
    }
    // The format is set before Init starts the channel. Init's result is not looked at, so the
    // caller gets a handle even when the channel did not start, and must still close it.
    talk->SetFormat(config);
    talk->Init(callback, user);
    // The microphone goes up whether or not the channel started.
    SetAllMixersVolume(kMicrophone, kMicrophoneVolume);
    return talk;
}

// Returns kResultDone for a null handle as well, so the result does not tell the two cases apart.
QVAUDIO_EXPORT int32_t QVAPI QV_CloseTalkEncode(QVHANDLE handle) {
    if (handle == nullptr) {
        return kResultDone;
    }
    CTalkEncoder* talk = Talk(handle);
    talk->Close();
    delete talk;
    return kResultDone;
}

}  // extern "C"
