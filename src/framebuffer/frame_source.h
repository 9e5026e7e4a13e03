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
// On a handle that conceals: fills `bytes` at out for a buffer that found no
// frame, true when they hold sound (false: silence).
bool ConcealStoreMiss(CAudioFrameBuffer* store, uint8_t* out, uint32_t bytes);
// On a handle that conceals: a frame taken, about to play.
void NoteStorePlayed(CAudioFrameBuffer* store, uint8_t* pcm, uint32_t bytes);
// What the device holds queued ahead of the buffer it refills: bytes, and
// the buffers they are in; and all it has played, in bytes.
struct DeviceQueue {
    int64_t bytes;
    int32_t buffers;
    int64_t played;
};
// On a handle that stretches: the frame taken, `bytes` in room for
// `capacity`, stretched toward the target; its new length in bytes.
uint32_t StretchStorePlayed(CAudioFrameBuffer* store, uint8_t* pcm, uint32_t bytes,
                            uint32_t capacity, DeviceQueue ahead);
// The store's Reset: empties it and clears its stamps.
void ResetStore(CAudioFrameBuffer* store);
