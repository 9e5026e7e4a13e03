/*
 * Runs a wave input next to a frame store and serves reads from that store. Opening creates the
 * device, then the store, and attaches the store before recording starts; closing ends the device
 * alone and leaves the store in place.
 */
#include "interface/audio_capture.h"

#include <new>

#include "device/audio.h"
#include "base/exception_log.h"
#include "base/result_codes.h"
#include "base/trace.h"

CAudioCapture::CAudioCapture() = default;

CAudioCapture::~CAudioCapture() {
    // The device goes first, while the store attached to it still exists in the base part.
    CloseInput();
}

int CAudioCapture::Open() {
    if (device) {
        return 0;
    }
    device.reset(new (std::nothrow) CAudio);
    if (!device) {
        return 0;
    }
    if (CreateStore() == 0) {
        return 0;
    }
    device->AttachStore(store.get());
    WAVEFORMATEX format{};
    if (device->WaveInOpen(&format, kInputBufferBytes)) {
        return 1;
    }
    Trace("CAudioCapture::Open: the wave input did not open\n");
    CloseInput();
    return 0;
}

int CAudioCapture::CreateStore() {
    return NewStore();
}

int CAudioCapture::CloseInput() {
    if (!device) {
        return 0;
    }
    device->WaveInClose();
    device.reset();
    return 1;
}

int32_t CAudioCapture::ReadAudioBuffer(uint8_t* buffer, uint32_t* length) {
    if (!store || buffer == nullptr || length == nullptr || *length == 0) {
        return kResultFailed;
    }
    try {
        int32_t used = store->GetUsedBytes();
        // Whole units count: 129 held bytes make 9 units and fail, 130 make 10 and pass.
        if (used <= 0 || used / kReadUnitBytes < kMinReadUnits) {
            return kResultFailed;
        }
        return store->GetFrame(buffer, length) > 0 ? kResultSucceeded : kResultFailed;
    } catch (...) {
        WriteExceptionLog("CAudioCapture::ReadAudioBuffer");
        return kResultFailed;
    }
}
