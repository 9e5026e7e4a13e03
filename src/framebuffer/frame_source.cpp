#include "framebuffer/frame_source.h"

#include "framebuffer/audio_frame_buffer.h"

int32_t TakeStoreFrame(CAudioFrameBuffer* store, uint8_t* out, uint32_t* length) {
    return store->GetFrame(out, length);
}

int64_t StoreCurrentPts(const CAudioFrameBuffer* store) {
    return store->currentPts.load(std::memory_order_relaxed);
}

void ResetStore(CAudioFrameBuffer* store) {
    store->Reset();
}
