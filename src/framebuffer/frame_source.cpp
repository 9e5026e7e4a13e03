/*
 * Forwards the device's calls to the store and keeps no state of its own; where the store counts
 * 16-bit samples, the device's byte counts are converted on the way.
 */
#include "framebuffer/frame_source.h"

#include "framebuffer/audio_frame_buffer.h"

int32_t TakeStoreFrame(CAudioFrameBuffer* store, uint8_t* out, uint32_t* length) {
    return store->GetFrame(out, length);
}

int64_t StoreCurrentPts(const CAudioFrameBuffer* store) {
    // Relaxed: the stamp is read on its own and orders no other memory between threads.
    return store->currentPts.load(std::memory_order_relaxed);
}

void ResetStore(CAudioFrameBuffer* store) {
    store->Reset();
}

// The device's buffers come from new[], so they are aligned for samples.
bool ConcealStoreMiss(CAudioFrameBuffer* store, uint8_t* out, uint32_t bytes) {
    return store->ConcealMiss(reinterpret_cast<int16_t*>(out),
                              static_cast<int32_t>(bytes / sizeof(int16_t)));
}

uint32_t StretchStorePlayed(CAudioFrameBuffer* store, uint8_t* pcm, uint32_t bytes,
                            uint32_t capacity, DeviceQueue ahead) {
    // Bytes and played are halved into samples, while buffers is already a plain count: 320 bytes
    // in room for 400 go in as 160 samples with room for 200.
    const int32_t count = store->StretchPlayed(
        reinterpret_cast<int16_t*>(pcm), static_cast<int32_t>(bytes / 2),
        static_cast<int32_t>(capacity / 2), {ahead.bytes / 2, ahead.buffers, ahead.played / 2});
    // Outside live mode, or without stretching, the count comes back unchanged, so 320 bytes
    // return as 320.
    return static_cast<uint32_t>(count) * 2;
}

void NoteStorePlayed(CAudioFrameBuffer* store, uint8_t* pcm, uint32_t bytes) {
    store->NotePlayed(reinterpret_cast<int16_t*>(pcm),
                      static_cast<int32_t>(bytes / sizeof(int16_t)));
}
