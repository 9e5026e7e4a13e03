// The store's storage operations: puts, drops, the byte ring's wrap, Reset.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "store_fixture.h"

using qvtest::FramePattern;
using qvtest::InvariantFailure;
using qvtest::MakeStore;
using qvtest::PutPattern;

namespace {

// Takes the head frame whole, as a consumer would, and returns its bytes.
std::vector<uint8_t> TakeHead(CAudioFrameBuffer& store) {
    // The caller must know that a frame is held, since nothing here checks for an empty store. The
    // node is picked before the lock is taken, which is enough while one thread alone uses the
    // store.
    FrameNode* frame = store.head.load();
    std::vector<uint8_t> out(static_cast<size_t>(frame->length.load()));
    EnterCriticalSection(&store.lock);
    // The copy comes before the head moves on, while the node still belongs to the frame. This
    // helper updates only the head and the count; moving the read offset is left to ReadBytes, as
    // the offset test further down relies on.
    store.ReadBytes(out.data(), frame->length.load(), static_cast<uint32_t>(out.size()));
    store.head.store(frame->next);
    store.frameCount.fetch_sub(1);
    LeaveCriticalSection(&store.lock);
    return out;
}

TEST(FrameRing, FreshStoreIsEmptyAndConsistent) {
    auto store = MakeStore();
    EXPECT_EQ(store->GetFrameCount(), 0u);
    EXPECT_EQ(store->GetUsedBytes(), 0);
    EXPECT_EQ(store->capacity, 0x100000);
    EXPECT_EQ(store->head.load(), &store->nodes[0]);
    // The 500 descriptors form a closed circle, so the last one links back to the first.
    EXPECT_EQ(store->nodes[499].next, &store->nodes[0]);
    EXPECT_EQ(store->codecType.load(), 3);
    EXPECT_EQ(store->startThreshold.load(), 8u);
    EXPECT_EQ(store->buffering.load(), 1);
    EXPECT_EQ(store->mode.load(), 1);
    EXPECT_EQ(InvariantFailure(*store), "");
}

TEST(FrameRing, PutsComeBackInOrderWithStamps) {
    auto store = MakeStore();
    for (uint32_t i = 0; i < 10; ++i) {
        PutPattern(*store, 320 + static_cast<int32_t>(i), i, 1000 + 40 * i);
    }
    EXPECT_EQ(store->GetFrameCount(), 10u);
    // Lengths run from 320 to 329, so the extra bytes are 0 + 1 + ... + 9 = 45 and the total is
    // 3245. Unequal lengths would expose a reader that assumes one frame size.
    EXPECT_EQ(store->GetUsedBytes(), 10 * 320 + 45);
    for (uint32_t i = 0; i < 10; ++i) {
        // The stamp has to be read first, because TakeHead moves the head to the next frame.
        EXPECT_EQ(store->head.load()->pts.load(), 1000 + 40 * i);
        EXPECT_EQ(TakeHead(*store), FramePattern(320 + static_cast<int32_t>(i), i));
        EXPECT_EQ(InvariantFailure(*store), "");
    }
}

TEST(FrameRing, FullCircleDropsOldestAndKeepsOneDescriptorFree) {
    auto store = MakeStore();
    // 499 frames of 4 bytes fill only 1996 bytes of the 1 MiB ring, so descriptors run out long
    // before bytes do.
    for (uint32_t i = 0; i < 499; ++i) {
        PutPattern(*store, 4, i, i);
    }
    EXPECT_EQ(store->GetFrameCount(), 499u);
    // The 500th frame pushes out the one stamped 0. The count stays at 499 and the head now
    // carries stamp 1.
    PutPattern(*store, 4, 499, 499);
    EXPECT_EQ(store->GetFrameCount(), 499u);
    // Head equal to tail is how an empty circle looks, so a full one must keep them apart; that is
    // what the spare descriptor is for.
    EXPECT_NE(store->head.load(), store->tail.load());
    EXPECT_EQ(store->head.load()->pts.load(), 1);
    EXPECT_EQ(InvariantFailure(*store), "");
}

TEST(FrameRing, FullByteRingDropsAsManyOldFramesAsNeeded) {
    auto store = MakeStore(1000);
    PutPattern(*store, 300, 1, 1);
    PutPattern(*store, 300, 2, 2);
    PutPattern(*store, 300, 3, 3);
    // 900 of 1000 bytes are used. Dropping frame 1 leaves 400 free, still short of 500; dropping
    // frame 2 leaves 700, so frames 3 and 4 remain with 200 bytes free.
    PutPattern(*store, 500, 4, 4);  // needs the room of two old frames
    EXPECT_EQ(store->GetFrameCount(), 2u);
    EXPECT_EQ(store->head.load()->pts.load(), 3);
    EXPECT_EQ(InvariantFailure(*store), "");
    PutPattern(*store, 1000, 5, 5);  // the whole ring: every frame goes
    EXPECT_EQ(store->GetFrameCount(), 1u);
    EXPECT_EQ(store->freeBytes.load(), 0);
    EXPECT_EQ(TakeHead(*store), FramePattern(1000, 5));
    EXPECT_EQ(InvariantFailure(*store), "");
}

TEST(FrameRing, FrameStraddlingTheEndIsReadBackWhole) {
    auto store = MakeStore(1000);
    // Putting and taking 700 bytes leaves the store empty but the write position at 700, so that
    // the next frame has to wrap.
    PutPattern(*store, 700, 1);
    TakeHead(*store);
    PutPattern(*store, 500, 2);  // 300 bytes at the end, 200 at the start
    EXPECT_EQ(store->writeOffset, 200);
    PutPattern(*store, 100, 3);  // continues right behind it
    EXPECT_EQ(store->writeOffset, 300);
    EXPECT_EQ(TakeHead(*store), FramePattern(500, 2));
    EXPECT_EQ(TakeHead(*store), FramePattern(100, 3));
    EXPECT_EQ(InvariantFailure(*store), "");
}

TEST(FrameRing, FrameEndingAtTheEndIsFollowedAtOffsetZero) {
    auto store = MakeStore(1000);
    PutPattern(*store, 400, 1);
    TakeHead(*store);
    PutPattern(*store, 600, 2);
    // A frame that ends exactly at the end leaves the write offset at the capacity, not at 0; the
    // wrap happens with the next put. The valid range of this offset therefore includes 1000.
    EXPECT_EQ(store->writeOffset, 1000);
    PutPattern(*store, 50, 3);
    EXPECT_EQ(store->writeOffset, 50);
    EXPECT_EQ(TakeHead(*store), FramePattern(600, 2));
    // The read offset, unlike the write offset, is already back at 0 once the frame ending at 1000
    // has been consumed.
    EXPECT_EQ(store->readOffset, 0);
    EXPECT_EQ(TakeHead(*store), FramePattern(50, 3));
    EXPECT_EQ(InvariantFailure(*store), "");
}

TEST(FrameRing, DropAndSkipOnNothingChangeNothing) {
    auto store = MakeStore(1000);
    // A drop on an empty store must leave the unsigned count at 0 rather than wrap it below zero.
    store->DropOldestFrame();
    EXPECT_EQ(store->GetFrameCount(), 0u);
    PutPattern(*store, 10, 1);
    uint8_t scratch[16];
    // Zero and negative counts are both no-ops, while a count above what is held stops at the last
    // frame. The skipped frame's bytes end up in the scratch buffer, which the comparison below
    // checks.
    store->SkipFrames(scratch, 0, sizeof scratch);
    store->SkipFrames(scratch, -3, sizeof scratch);
    EXPECT_EQ(store->GetFrameCount(), 1u);
    store->SkipFrames(scratch, 5, sizeof scratch);  // only what is held
    EXPECT_EQ(store->GetFrameCount(), 0u);
    EXPECT_EQ(std::memcmp(scratch, FramePattern(10, 1).data(), 10), 0);
    EXPECT_EQ(InvariantFailure(*store), "");
}

TEST(FrameRing, ResetEmptiesButKeepsTheSettings) {
    auto store = MakeStore(1000);
    // Mode, threshold and buffering get values other than a fresh store's 1, 8 and 1, so a Reset
    // that restored the defaults would be noticed.
    store->mode.store(0);
    store->startThreshold.store(20);
    store->buffering.store(0);
    store->mute.store(1);
    store->stopFile.store(2);
    store->referencePts.store(5000);
    store->currentPts.store(4000);
    store->nextPts.store(4040);
    PutPattern(*store, 300, 1, 77);
    PutPattern(*store, 300, 2, 78);
    store->Reset();
    EXPECT_EQ(store->GetFrameCount(), 0u);
    EXPECT_EQ(store->GetUsedBytes(), 0);
    EXPECT_EQ(store->readOffset, 0);
    EXPECT_EQ(store->writeOffset, 0);
    EXPECT_EQ(store->referencePts.load(), 0);
    EXPECT_EQ(store->currentPts.load(), 0);
    EXPECT_EQ(store->nextPts.load(), 0);
    EXPECT_EQ(store->mode.load(), 0);
    EXPECT_EQ(store->startThreshold.load(), 20u);
    EXPECT_EQ(store->buffering.load(), 0);
    EXPECT_EQ(store->mute.load(), 1);
    EXPECT_EQ(store->stopFile.load(), 2);
    // The stamp of the last put survives, although the three play-out stamps above go back to 0.
    EXPECT_EQ(store->inputPts.load(), 78);
    EXPECT_EQ(InvariantFailure(*store), "");
}

TEST(FrameRing, RateFlagMakesPutsStoreNothing) {
    auto store = MakeStore(1000);
    PutPattern(*store, 10, 1);
    store->rateFlag.store(1);
    std::vector<uint8_t> bytes = FramePattern(10, 2);
    // PutFrame returns 0 here and also for the stored frame below, so only the frame count tells a
    // refusal from a success.
    EXPECT_EQ(store->PutFrame(bytes.data(), 10), 0);
    EXPECT_EQ(store->GetFrameCount(), 1u);
    store->rateFlag.store(0);
    EXPECT_EQ(store->PutFrame(bytes.data(), 10), 0);
    EXPECT_EQ(store->GetFrameCount(), 2u);
}

TEST(FrameRing, FrameLongerThanTheRingIsRefusedWithoutDropping) {
    auto store = MakeStore(1000);
    PutPattern(*store, 10, 1);
    std::vector<uint8_t> big = FramePattern(1001, 2);
    // No number of drops could make room for 1001 bytes in a ring of 1000. The length must be
    // judged before anything is dropped, or the 10-byte frame would be lost for nothing.
    EXPECT_EQ(store->PutFrame(big.data(), 1001), 0);
    EXPECT_EQ(store->GetFrameCount(), 1u);
    EXPECT_EQ(TakeHead(*store), FramePattern(10, 1));
    EXPECT_EQ(InvariantFailure(*store), "");
}

TEST(FrameRing, StoreWithoutRingRefusesPuts) {
    for (int32_t size : {0, -1}) {
        CAudioFrameBuffer store;
        EXPECT_EQ(store.AlloceBufer(size), 0) << size;
        std::vector<uint8_t> bytes = FramePattern(10, 1);
        EXPECT_EQ(store.PutFrame(bytes.data(), 10), 0);
        EXPECT_EQ(store.GetFrameCount(), 0u);
        EXPECT_EQ(store.GetUsedBytes(), 0);
        // Reset has to cope with a store that has no ring and still leave it consistent.
        store.Reset();
        EXPECT_EQ(InvariantFailure(store), "");
    }
    CAudioFrameBuffer never;  // not even allocated
    std::vector<uint8_t> bytes = FramePattern(10, 1);
    EXPECT_EQ(never.PutFrame(bytes.data(), 10), 0);
    EXPECT_EQ(never.GetFrameCount(), 0u);
}

TEST(FrameRing, SecondAllocationEmptiesTheStore) {
    auto store = MakeStore(1000);
    PutPattern(*store, 300, 1);
    PutPattern(*store, 300, 2);
    // The free byte count has to follow the new capacity: 600 bytes were in use, and afterwards
    // all 2000 are free.
    EXPECT_EQ(store->AlloceBufer(2000), 1);
    EXPECT_EQ(store->GetFrameCount(), 0u);
    EXPECT_EQ(store->capacity, 2000);
    EXPECT_EQ(store->GetUsedBytes(), 0);
    EXPECT_EQ(InvariantFailure(*store), "");
}

TEST(FrameRing, InvariantCheckCatchesABrokenStore) {
    auto store = MakeStore(1000);
    PutPattern(*store, 10, 1);
    // With 10 of 1000 bytes held, 990 should be free, so 5 contradicts the frames.
    store->freeBytes.store(5);
    EXPECT_NE(InvariantFailure(*store), "");
    store->Reset();
    EXPECT_EQ(InvariantFailure(*store), "");
    store->frameCount.store(3);  // head == tail with a count: the inconsistent circle
    EXPECT_NE(InvariantFailure(*store), "");
}

// Resident pages of the store's ring, as the system counts them.
size_t ResidentRingBytes(CAudioFrameBuffer& store) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // mincore wants a page-aligned start, so the address is rounded down; the mask works because
    // page sizes are powers of two. With 4096-byte pages, a 1 MiB ring at offset 16 within its
    // page spans 257 pages, hence the rounding up of the vector's size.
    const auto begin = reinterpret_cast<uintptr_t>(store.ringData.get()) & ~(page - 1);
    const auto end = reinterpret_cast<uintptr_t>(store.ringData.get()) + store.capacity;
    std::vector<unsigned char> pages((end - begin + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(begin), end - begin, pages.data()) != 0) {
        // The largest value makes the caller's upper bound fail, so a failed query cannot pass as
        // a small footprint.
        return SIZE_MAX;
    }
    size_t resident = 0;
    for (unsigned char p : pages) {
        // Only the lowest bit of each entry tells residency; the other bits carry no defined
        // meaning.
        resident += (p & 1) != 0 ? page : 0;
    }
    return resident;
}

// Frames stream through the 1 MiB ring three times over, each taken or reset
// away while only a few are held: every frame comes back intact, and
// the ring keeps resident little more than what it holds (two part-blocks at
// its edges, the blocks of the reader and the writer).
TEST(FrameRing, BytesNoLongerHeldGoBackToTheSystem) {
    enum class Away { kTaken, kReset };
    struct Row {
        const char* name;
        int32_t length;
        uint32_t held;
        Away away;
    };
    const Row rows[] = {
        {"AMR frames taken", 320, 17, Away::kTaken},
        {"voice frames taken", 640, 9, Away::kTaken},
        {"frames taken from a full circle", 640, 498, Away::kTaken},
        {"frames emptied by resets", 320, 40, Away::kReset},
    };
    const size_t slack = 4 * CAudioFrameBuffer::kReleaseBlock;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto store = MakeStore();
        const uint32_t total = 3 * static_cast<uint32_t>(store->capacity / row.length);
        uint32_t next = 0;  // the oldest frame still held
        size_t worst = 0;
        for (uint32_t i = 0; i < total; ++i) {
            PutPattern(*store, row.length, i);
            // With 498 held, the count reaches 499, the most the circle takes, and falls back
            // before the next put. The store therefore never drops a frame by itself, and the
            // expected sequence has no gaps.
            if (store->GetFrameCount() > row.held) {
                if (row.away == Away::kTaken) {
                    ASSERT_EQ(TakeHead(*store), FramePattern(row.length, next));
                } else if (row.away == Away::kReset) {
                    store->Reset();
                    // Everything up to frame i is gone, so the oldest frame held will be the next
                    // one put. The continue skips the increment meant for a single taken frame.
                    next = i + 1;
                    continue;
                }
                ++next;
            }
            // Sampling every 97th frame gives 102 measurements for the 9828 frames of 320 bytes,
            // spread over different ring positions.
            if (i % 97 == 0) {
                worst = std::max(worst, ResidentRingBytes(*store));
            }
        }
        EXPECT_LE(worst, static_cast<size_t>(row.held) * row.length + slack);
        if (row.away != Away::kReset) {
            while (store->GetFrameCount() > 0) {
                ASSERT_EQ(TakeHead(*store), FramePattern(row.length, next++));
            }
        }
        EXPECT_EQ(InvariantFailure(*store), "");
    }
}

}  // namespace
