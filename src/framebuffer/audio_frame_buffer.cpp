#include "framebuffer/audio_frame_buffer.h"

#include <cstring>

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
    // What played before must not be repeated into what follows.
    forgetHeard.store(true, std::memory_order_relaxed);
    forgetInput.store(true, std::memory_order_relaxed);
    forgetResampled.store(true, std::memory_order_relaxed);
    referencePts.store(0);
    currentPts.store(0);
    nextPts.store(0);
}

void CAudioFrameBuffer::ForgetIfAsked() {
    if (forgetHeard.load(std::memory_order_relaxed)) {
        forgetHeard.store(false, std::memory_order_relaxed);
        concealer.Forget();
    }
}

bool CAudioFrameBuffer::SetPlayRate(int32_t rate) {
    if (!concealer.SetRate(rate) || !inputConcealer.SetRate(rate)) {
        return false;
    }
    decoders.SetPlayRate(rate);
    samplesPerMs = static_cast<uint64_t>(rate / 1000);
    return true;
}

CodecEntry::Conceal CAudioFrameBuffer::ConcealerOf(int32_t place) const {
    const CodecEntry& entry = decoders.Entry(place);
    if (entry.conceal == nullptr || entry.sampleRate == decoders.PlayRate()) {
        return entry.conceal;
    }
    return CConcealer::ByRepetition;
}

bool CAudioFrameBuffer::ConcealMiss(int16_t* out, int32_t count) {
    ForgetIfAsked();
    const int32_t place =
        decoders.Find(codecType.load(std::memory_order_relaxed), CodecSet::kExtended);
    const CodecEntry::Conceal conceal = place >= 0 ? ConcealerOf(place) : nullptr;
    if (conceal == nullptr || mute.load() == 1) {
        std::memset(out, 0, static_cast<size_t>(count) * sizeof(int16_t));
        concealer.Heard(out, count);
        return false;
    }
    // A codec's own concealment continues its decoder's state, which is
    // that of the last frame played only while no decoded frame waits (the
    // store collecting, or a file-mode head not yet due): otherwise the
    // repetition of what played stands in.
    if (ring.frameCount.load() != 0) {
        return concealer.Conceal(out, count);
    }
    return conceal(decoders, concealer, out, count);
}

void CAudioFrameBuffer::NotePlayed(int16_t* pcm, int32_t count) {
    ForgetIfAsked();
    concealer.Played(pcm, count);
}
