#include "framebuffer/frame_source.h"

#include "framebuffer/audio_frame_buffer.h"

int32_t TakeStoreFrame(CAudioFrameBuffer* store, uint8_t* out, uint32_t* length) {
    return store->GetFrame(out, length);
}

void ResetStore(CAudioFrameBuffer* store) {
    store->Reset();
}
