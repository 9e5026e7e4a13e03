#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "base/critical_section.h"
#include "base/stream_stats.h"
#include "base/thread_annotations.h"
#include "platform/win32.h"

// One frame's descriptor in the circle. Written by the put on the tail
// descriptor and read by the taker's lock-free decisions on the head, so
// both values are atomic.
struct FrameNode {
    std::atomic<int32_t> length{0};
    std::atomic<int64_t> pts{0};
    FrameNode* next = nullptr;
};

// The store's rings: a circle of kNodeCount descriptors and a byte ring
// that hold the frames oldest first, with the lock that guards both. A put
// never waits for room: when either ring is full the oldest frames go. It
// knows nothing of pacing, time stamps beyond each frame's own, or codecs.
class CFrameRing {
public:
    static constexpr int kNodeCount = 500;
    static constexpr uint32_t kMaxFrames = kNodeCount - 1;
    // The ring goes back to the system in aligned blocks of this many bytes
    // (a multiple of the page on every platform), each once its bytes have
    // been taken or emptied. Bytes dropped by a put stay: the put's thread
    // would pay for the pages it then walks into again. Each hand-back
    // costs a system call and, with the process's threads on other cores, a
    // flush of their address translations: a live 8 kHz stream of 16-bit
    // samples makes one a second at this size, which keeps a live stream's
    // ring at one or two blocks resident (32 KiB blocks cost 16 KiB more a
    // stream for no CPU that a run of 1,024 streams could tell apart).
    static constexpr int32_t kReleaseBlock = 16384;
    // The ring starts on a cache line, so a frame of whole lines is
    // written in whole lines (the allocator's own alignment splits each).
    static constexpr size_t kRingAlignment = 64;

    CFrameRing();
    ~CFrameRing();
    CFrameRing(const CFrameRing&) = delete;
    CFrameRing& operator=(const CFrameRing&) = delete;

    // A byte ring of `size` bytes, both rings empty. False leaves no ring:
    // puts are refused and nothing is held.
    bool Allocate(int32_t size) QV_EXCLUDES(lock);
    // Frees the byte ring.
    void Free() { ringData.reset(); }
    // Stores one frame stamped `pts` under one hold of the lock, dropping
    // the oldest frames for room. A frame that can never fit, or any frame
    // without a ring, is refused: false.
    bool Put(const uint8_t* data, int32_t length, int64_t pts) QV_EXCLUDES(lock);
    // Drops the oldest frame, if any, taking the lock.
    void DropOldest() QV_EXCLUDES(lock);
    // Makes room for and copies `length` bytes at writeOffset, taking the
    // lock; no descriptor changes.
    void WriteBytes(const uint8_t* data, int32_t length) QV_EXCLUDES(lock);
    // Takes `length` bytes from readOffset; copies at most `outSize` of
    // them. The caller holds lock and moves head.
    void ReadBytes(uint8_t* out, int32_t length, uint32_t outSize) QV_REQUIRES(lock);
    // Skips n frames from the head, taking the lock; scratch receives what
    // fits of each, one over the other.
    void Skip(uint8_t* scratch, int32_t n, uint32_t scratchSize) QV_EXCLUDES(lock);
    // The same under the caller's hold of the lock.
    void SkipLocked(uint8_t* scratch, int32_t n, uint32_t scratchSize) QV_REQUIRES(lock);
    // The take's two halves, under the caller's hold of the lock: the head
    // frame's bytes into out (what fits of them) and head moved on, which
    // returns the new head; then the frame counted out.
    FrameNode* ReadHead(uint8_t* out, uint32_t outSize) QV_REQUIRES(lock);
    void CountTaken() QV_REQUIRES(lock) {
        frameCount.store(frameCount.load(std::memory_order_relaxed) - 1, std::memory_order_release);
    }
    // Both rings empty, under the caller's hold of the lock.
    void Empty() QV_REQUIRES(lock);
    uint32_t Count() const { return frameCount.load(); }
    int32_t UsedBytes() const { return capacity - freeBytes.load(); }

    // Checks the four invariants of the rings under the lock; on failure
    // says which one broke in *why (when given).
    bool CheckInvariants(std::string* why = nullptr) QV_EXCLUDES(lock);

    // Only holders of lock change the counters, so they are loaded and
    // stored, never read-modify-written: a locked instruction after the
    // copy would wait for the copy's stores.
    struct RingDelete {
        void operator()(uint8_t* ring) const {
            ::operator delete[](ring, std::align_val_t(kRingAlignment));
        }
    };
    std::unique_ptr<uint8_t[], RingDelete> ringData;
    FrameNode nodes[kNodeCount];
    std::atomic<FrameNode*> head{nullptr};
    std::atomic<FrameNode*> tail{nullptr};
    // Set by Allocate, on the owner's thread before any take; read freely.
    int32_t capacity = 0;
    int32_t readOffset QV_GUARDED_BY(lock) = 0;
    int32_t writeOffset QV_GUARDED_BY(lock) = 0;
    std::atomic<int32_t> freeBytes{0};
    CCriticalSection lock;
    std::atomic<uint32_t> frameCount{0};

    // The oldest frame's drop, under the caller's hold of the lock.
    void DropHead() QV_REQUIRES(lock);
    // The owning handle's counters of drops and skips, bumped under the
    // lock; null for a ring on its own.
    CStreamStats* stats = nullptr;

private:
    static constexpr int32_t kCacheLine = 64;
    static constexpr int32_t kPrefetchBytes = 2048;

    void Count(CStreamStats::Counter counter, uint64_t amount = 1) QV_REQUIRES(lock) {
        if (stats != nullptr && amount != 0) {
            stats->Add(counter, amount);
        }
    }

    void MakeRoom(int32_t length) QV_REQUIRES(lock);
    void CopyIn(const uint8_t* data, int32_t length) QV_REQUIRES(lock);
    // The ring offset `length` bytes after `offset`.
    int32_t OffsetAfter(int32_t offset, int32_t length) const;
    // Hands back the blocks that the `count` bytes from ring offset `from`
    // touch and that now lie wholly in the free part, except the one the
    // next put writes into. Under lock.
    void ReleaseFreeBlocks(int32_t from, int32_t count) QV_REQUIRES(lock);
    void ReleaseFreeBlocksIn(int32_t begin, int32_t end) QV_REQUIRES(lock);
    // Hands back ring bytes [begin, end), whole blocks; nothing for begin < 0.
    void ReleaseRun(int32_t begin, int32_t end) QV_REQUIRES(lock);
};
