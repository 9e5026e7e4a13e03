#pragma once

#include <cstdint>
#include <memory>

#include "interface/store_holder.h"

class CAudio;

// The shared capture object behind every capture handle: the microphone's
// wave input keeps recording while it lives, and reads go to its own store.
// Nothing fills that store (the input hands each buffer straight back to
// the device), so reads deliver nothing. g_lock counts its users.
class CAudioCapture : public CStoreHolder {
public:
    static constexpr uint32_t kInputBufferBytes = 320;
    // A read needs at least this many bytes held (ten 13-byte units).
    static constexpr int32_t kMinReadUnits = 10;
    static constexpr int32_t kReadUnitBytes = 13;

    CAudioCapture();
    ~CAudioCapture() override;

    // Creates the device and the store and starts recording; 1 or 0. After
    // a 0 the caller closes the input and deletes the object.
    int Open();
    int CreateStore();
    // Stops recording and destroys the device; 0 when there is none.
    int CloseInput();

    // 1 with a frame in buffer and its byte count in *length (which holds
    // the buffer's size on entry); 0 when nothing was delivered.
    int32_t ReadAudioBuffer(uint8_t* buffer, uint32_t* length);

    CAudio* Device() const { return device.get(); }

private:
    std::unique_ptr<CAudio> device;
};
