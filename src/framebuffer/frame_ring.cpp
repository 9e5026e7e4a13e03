#include "framebuffer/frame_ring.h"

#include <algorithm>
#include <cstring>

#include "base/auto_lock.h"

CFrameRing::CFrameRing() = default;

CFrameRing::~CFrameRing() {
    ringData.reset();
}

bool CFrameRing::Allocate(int32_t size) {
    CAutoLock hold(lock);
    ringData.reset();
    capacity = 0;
    Empty();
    if (size <= 0) {
        return false;
    }
    ringData.reset(static_cast<uint8_t*>(::operator new[](
        static_cast<size_t>(size), std::align_val_t(kRingAlignment), std::nothrow)));
    if (!ringData) {
        return false;
    }
    capacity = size;
    for (int i = 0; i < kNodeCount; ++i) {
        nodes[i].next = &nodes[(i + 1) % kNodeCount];
    }
    Empty();
    return true;
}

bool CFrameRing::Put(const uint8_t* data, int32_t length, int64_t pts) {
    CAutoLock hold(lock);
    // A frame that can never fit is refused rather than waited for; so is
    // any put into a ring that could not be allocated.
    if (!ringData || length < 0 || length > capacity) {
        Count(CStreamStats::kFramesDropped);
        return false;
    }
    // The drops and the copy of WriteBytes, under this one hold of the lock.
    if (frameCount.load(std::memory_order_relaxed) >= kMaxFrames) {
        DropHead();
    }
    MakeRoom(length);
    FrameNode* slot = tail.load(std::memory_order_relaxed);
    slot->pts.store(pts, std::memory_order_relaxed);
    CopyIn(data, length);
    slot->length.store(length, std::memory_order_relaxed);
    // The descriptor is complete before the taker can see it counted.
    tail.store(slot->next, std::memory_order_release);
    frameCount.store(frameCount.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    return true;
}

FrameNode* CFrameRing::ReadHead(uint8_t* out, uint32_t outSize) {
    FrameNode* frame = head.load();
    ReadBytes(out, frame->length.load(), outSize);
    FrameNode* following = frame->next;
    head.store(following);
    return following;
}

void CFrameRing::Empty() {
    const int32_t heldFrom = readOffset;
    const int32_t held = capacity - freeBytes.load();
    Count(CStreamStats::kFramesDropped, frameCount.load());
    head.store(&nodes[0]);
    tail.store(&nodes[0]);
    readOffset = 0;
    writeOffset = 0;
    freeBytes.store(capacity);
    frameCount.store(0);
    ReleaseFreeBlocks(heldFrom, held);
}

void CFrameRing::ReleaseFreeBlocks(int32_t from, int32_t count) {
    if (!ringData || count <= 0) {
        return;
    }
    const int64_t end = static_cast<int64_t>(from) + count;
    if (end <= capacity) {
        ReleaseFreeBlocksIn(from, static_cast<int32_t>(end));
    } else {
        ReleaseFreeBlocksIn(from, capacity);
        ReleaseFreeBlocksIn(0, static_cast<int32_t>(end - capacity));
    }
}

void CFrameRing::ReleaseFreeBlocksIn(int32_t begin, int32_t end) {
    const auto base = reinterpret_cast<uintptr_t>(ringData.get());
    const auto block = static_cast<uintptr_t>(kReleaseBlock);
    // Blocks are aligned in memory, so the ring's edges keep part-blocks.
    const auto lead = static_cast<int32_t>(((base + block - 1) & ~(block - 1)) - base);
    const int32_t blocks = capacity > lead ? (capacity - lead) / kReleaseBlock : 0;
    int32_t first = begin <= lead ? 0 : (begin - lead) / kReleaseBlock;
    int32_t last = end <= lead ? -1 : (end - 1 - lead) / kReleaseBlock;
    last = std::min(last, blocks - 1);
    const int32_t free = freeBytes.load();
    // Neighbouring blocks go back in one call: an emptied ring is one run,
    // not one call per block while the taker waits for the lock.
    int32_t runStart = -1;
    int32_t runEnd = -1;
    for (int32_t k = first; k <= last; ++k) {
        const int32_t start = lead + k * kReleaseBlock;
        const bool writerHere = writeOffset >= start && writeOffset < start + kReleaseBlock;
        const int32_t fromWriter = (start - writeOffset + capacity) % capacity;
        // Kept: the block the next put writes into, and any that still holds bytes.
        if (writerHere || fromWriter + kReleaseBlock > free) {
            ReleaseRun(runStart, runEnd);
            runStart = -1;
            continue;
        }
        if (runStart < 0) {
            runStart = start;
        }
        runEnd = start + kReleaseBlock;
    }
    ReleaseRun(runStart, runEnd);
}

void CFrameRing::ReleaseRun(int32_t begin, int32_t end) {
    if (begin < 0) {
        return;
    }
    uint8_t* at = ringData.get() + begin;
    const auto size = static_cast<SIZE_T>(end - begin);
    VirtualAlloc(at, size, MEM_RESET, PAGE_READWRITE);
    // Out of the working set at once, not only when the system is short.
    VirtualUnlock(at, size);
}

void CFrameRing::WriteBytes(const uint8_t* data, int32_t length) {
    CAutoLock hold(lock);
    MakeRoom(length);
    CopyIn(data, length);
}

void CFrameRing::MakeRoom(int32_t length) {
    while (length > freeBytes.load(std::memory_order_relaxed) &&
           frameCount.load(std::memory_order_relaxed) > 0) {
        DropHead();
    }
}

void CFrameRing::CopyIn(const uint8_t* data, int32_t length) {
    freeBytes.store(freeBytes.load(std::memory_order_relaxed) - length, std::memory_order_relaxed);
    if (length == 0) {
        return;  // an empty frame may come without bytes
    }
    uint8_t* ring = ringData.get();
    if (length <= capacity - writeOffset) {
        std::memcpy(ring + writeOffset, data, static_cast<size_t>(length));
        writeOffset += length;
    } else {
        int32_t first = capacity - writeOffset;
        std::memcpy(ring + writeOffset, data, static_cast<size_t>(first));
        std::memcpy(ring, data + first, static_cast<size_t>(length - first));
        writeOffset = length - first;
    }
    // The ring is larger than the caches, so the next put would write into
    // lines that must first be fetched from memory; ask for them now, while
    // the next frame is being decoded.
    const int32_t ahead = std::min({length, kPrefetchBytes, capacity - writeOffset});
    for (int32_t at = 0; at < ahead; at += kCacheLine) {
        __builtin_prefetch(ring + writeOffset + at, 1);
    }
}

int32_t CFrameRing::OffsetAfter(int32_t offset, int32_t length) const {
    // A frame is never longer than the ring, so one wrap is the rule (and a
    // division on every put and take would cost more than the rest of it).
    int64_t at = static_cast<int64_t>(offset) + length;
    if (at >= capacity) {
        at -= capacity;
        if (at >= capacity) {
            at %= capacity;
        }
    }
    return static_cast<int32_t>(at);
}

void CFrameRing::DropOldest() {
    CAutoLock hold(lock);
    DropHead();
}

void CFrameRing::DropHead() {
    if (frameCount.load(std::memory_order_relaxed) == 0) {
        return;
    }
    FrameNode* oldest = head.load(std::memory_order_relaxed);
    int32_t length = oldest->length.load(std::memory_order_relaxed);
    readOffset = OffsetAfter(readOffset, length);
    freeBytes.store(freeBytes.load(std::memory_order_relaxed) + length, std::memory_order_relaxed);
    head.store(oldest->next, std::memory_order_release);
    frameCount.store(frameCount.load(std::memory_order_relaxed) - 1, std::memory_order_release);
    Count(CStreamStats::kFramesDropped);
}

void CFrameRing::ReadBytes(uint8_t* out, int32_t length, uint32_t outSize) {
    freeBytes.store(freeBytes.load(std::memory_order_relaxed) + length, std::memory_order_relaxed);
    size_t wanted = std::min<size_t>(static_cast<size_t>(length), outSize);
    size_t first = std::min<size_t>(wanted, static_cast<size_t>(capacity - readOffset));
    std::memcpy(out, ringData.get() + readOffset, first);
    std::memcpy(out + first, ringData.get(), wanted - first);
    const int32_t from = readOffset;
    readOffset = OffsetAfter(readOffset, length);
    // A block goes back only once the taker has passed its end (the bytes
    // after readOffset are held, or the writer's block when none is), so a
    // take that ends inside the block it started in has none to hand back.
    const auto start = reinterpret_cast<uintptr_t>(ringData.get()) + static_cast<uintptr_t>(from);
    const auto block = static_cast<uintptr_t>(kReleaseBlock);
    if (static_cast<int64_t>(from) + length <= capacity &&
        start / block == (start + static_cast<uintptr_t>(length)) / block) {
        return;
    }
    ReleaseFreeBlocks(from, length);
}

void CFrameRing::Skip(uint8_t* scratch, int32_t n, uint32_t scratchSize) {
    CAutoLock hold(lock);
    SkipLocked(scratch, n, scratchSize);
}

void CFrameRing::SkipLocked(uint8_t* scratch, int32_t n, uint32_t scratchSize) {
    for (int32_t i = 0; i < n && frameCount.load() > 0; ++i) {
        FrameNode* frame = head.load();
        ReadBytes(scratch, frame->length.load(), scratchSize);
        head.store(frame->next);
        frameCount.store(frameCount.load(std::memory_order_relaxed) - 1, std::memory_order_release);
        Count(CStreamStats::kFramesSkipped);
    }
}

bool CFrameRing::CheckInvariants(std::string* why) {
    auto fail = [why](const char* text) {
        if (why != nullptr) {
            *why = text;
        }
        return false;
    };
    CAutoLock hold(lock);
    if (!ringData) {
        return frameCount.load() == 0 ? true : fail("frames held without a ring");
    }
    uint32_t count = frameCount.load();
    if (count > kMaxFrames) {
        return fail("more than 499 frames held");
    }
    FrameNode* node = head.load();
    int64_t bytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (node == tail.load()) {
            return fail("frameCount exceeds the descriptors from head to tail");
        }
        int32_t length = node->length.load();
        if (length < 0 || length > capacity) {
            return fail("a frame length outside the ring");
        }
        bytes += length;
        node = node->next;
    }
    if (node != tail.load()) {
        return fail("frameCount is short of the descriptors from head to tail");
    }
    if (freeBytes.load() + bytes != capacity) {
        return fail("freeBytes plus the frames' bytes differs from capacity");
    }
    if ((readOffset + bytes) % capacity != writeOffset % capacity) {
        return fail("the frames do not lie back to back from readOffset to writeOffset");
    }
    return true;
}
