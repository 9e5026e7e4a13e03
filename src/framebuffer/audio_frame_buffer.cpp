#include "framebuffer/audio_frame_buffer.h"

#include "base/auto_lock.h"
#include "base/trace.h"

CAudioFrameBuffer::CAudioFrameBuffer() = default;

CAudioFrameBuffer::CAudioFrameBuffer(const CodecEntry* const* table, size_t count)
    : decoders(table, count) {}

// The ring, then the decoders; the lock goes last, with the ring.
CAudioFrameBuffer::~CAudioFrameBuffer() {
    ring.Free();
    decoders.Release();
}

int CAudioFrameBuffer::AlloceBufer(int32_t size) {
    Trace("CAudioFrameBuffer::AlloceBufer(%d)\n", size);
    return ring.Allocate(size) ? 1 : 0;
}

int CAudioFrameBuffer::IgnoreFrame() {
    CAutoLock hold(ring.lock);
    Count(CStreamStats::kFramesDropped);
    return 0;
}

void CAudioFrameBuffer::WriteBytes(const uint8_t* data, int32_t length) {
    ring.WriteBytes(data, length);
}

void CAudioFrameBuffer::DropOldestFrame() {
    ring.DropOldest();
}

void CAudioFrameBuffer::ReadBytes(uint8_t* out, int32_t length, uint32_t outSize) {
    ring.ReadBytes(out, length, outSize);
}

void CAudioFrameBuffer::SkipFrames(uint8_t* scratch, int32_t n, uint32_t scratchSize) {
    ring.Skip(scratch, n, scratchSize);
}

void CAudioFrameBuffer::Reset() {
    CAutoLock hold(ring.lock);
    ring.Empty();
    referencePts.store(0);
    currentPts.store(0);
    nextPts.store(0);
}
