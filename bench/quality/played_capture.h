// A decoder handle's played sound, copied from its PCM tap with the time
// each buffer was handed to the device.
#pragma once

#include <chrono>
#include <mutex>

#include "qvaudio_ext.h"
#include "sound_measures.h"

namespace qvquality {

class CPlayedCapture {
public:
    explicit CPlayedCapture(std::chrono::steady_clock::time_point epoch) : epoch_(epoch) {}
    CPlayedCapture(const CPlayedCapture&) = delete;
    CPlayedCapture& operator=(const CPlayedCapture&) = delete;

    // Taps the handle; false (with the last error) when the tap is refused.
    bool Tap(QVHANDLE handle);
    // What was played so far, times in seconds after the epoch.
    Played Take();

private:
    static void QVAPI OnBuffer(QVUSER user, const uint8_t* pcm, int32_t length, int64_t pts);

    const std::chrono::steady_clock::time_point epoch_;
    std::mutex lock_;
    Played played_;
};

}  // namespace qvquality
