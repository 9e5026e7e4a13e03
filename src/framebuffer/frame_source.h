#pragma once

#include <cstdint>

class CAudioFrameBuffer;

// All the device sees of the frame store: the output callback takes the
// next frame, and a resume from pause empties the store. Plain calls, so the
// refill pays one direct call and device/ never needs the store's layout.

// The store's GetFrame: 1 with a frame in out and its byte count in *length
// (at most the size passed in), 0 when nothing playable is delivered.
int32_t TakeStoreFrame(CAudioFrameBuffer* store, uint8_t* out, uint32_t* length);
// The time stamp of the frame GetFrame delivered last.
int64_t StoreCurrentPts(const CAudioFrameBuffer* store);
// The store's Reset: empties it and clears its stamps.
void ResetStore(CAudioFrameBuffer* store);
