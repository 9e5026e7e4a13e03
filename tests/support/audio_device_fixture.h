#pragma once

#include <memory>

#include "device/audio.h"
#include "framebuffer/audio_frame_buffer.h"
#include "store_fixture.h"
#include "virtual_device_fixture.h"

namespace qvtest {

// A device object over a fresh store on the virtual device; both directions
// are closed before the device is reset.
class AudioDeviceTest : public VirtualDeviceTest {
protected:
    void SetUp() override {
        VirtualDeviceTest::SetUp();
        store = MakeStore();
        audio.frameBuffer = store.get();
    }
    void TearDown() override {
        audio.WaveOutClose();
        audio.WaveInClose();
        VirtualDeviceTest::TearDown();
    }

    std::unique_ptr<CAudioFrameBuffer> store;
    CAudio audio;
};

// Whether every buffer of a set (outBuffers, inBuffers) is held, or none.
template <class Buffers>
bool AllHeld(const Buffers& buffers) {
    for (const auto& buffer : buffers) {
        if (buffer == nullptr) {
            return false;
        }
    }
    return true;
}

template <class Buffers>
bool NoneHeld(const Buffers& buffers) {
    for (const auto& buffer : buffers) {
        if (buffer != nullptr) {
            return false;
        }
    }
    return true;
}

}  // namespace qvtest
