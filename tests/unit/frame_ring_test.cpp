// The store's storage operations: puts, drops, the byte ring's wrap, Reset.
#include <gtest/gtest.h>

#include <cstring>

#include "store_fixture.h"

using qvtest::FramePattern;
using qvtest::InvariantFailure;
using qvtest::MakeStore;
using qvtest::PutPattern;

namespace {

// Takes the head frame whole, as a consumer would, and returns its bytes.
std::vector<uint8_t> TakeHead(CAudioFrameBuffer& store) {
    FrameNode* frame = store.head.load();
    std::vector<uint8_t> out(static_cast<size_t>(frame->length.load()));
    EnterCriticalSection(&store.lock);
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
    EXPECT_EQ(store->GetUsedBytes(), 10 * 320 + 45);
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(store->head.load()->pts.load(), 1000 + 40 * i);
        EXPECT_EQ(TakeHead(*store), FramePattern(320 + static_cast<int32_t>(i), i));
        EXPECT_EQ(InvariantFailure(*store), "");
    }
}

TEST(FrameRing, FullCircleDropsOldestAndKeepsOneDescriptorFree) {
    auto store = MakeStore();
    for (uint32_t i = 0; i < 499; ++i) {
        PutPattern(*store, 4, i, i);
    }
    EXPECT_EQ(store->GetFrameCount(), 499u);
    PutPattern(*store, 4, 499, 499);
    EXPECT_EQ(store->GetFrameCount(), 499u);
    EXPECT_NE(store->head.load(), store->tail.load());
    EXPECT_EQ(store->head.load()->pts.load(), 1);
    EXPECT_EQ(InvariantFailure(*store), "");
}

TEST(FrameRing, FullByteRingDropsAsManyOldFramesAsNeeded) {
    auto store = MakeStore(1000);
    PutPattern(*store, 300, 1, 1);
    PutPattern(*store, 300, 2, 2);
    PutPattern(*store, 300, 3, 3);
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
    EXPECT_EQ(store->writeOffset, 1000);
    PutPattern(*store, 50, 3);
    EXPECT_EQ(store->writeOffset, 50);
    EXPECT_EQ(TakeHead(*store), FramePattern(600, 2));
    EXPECT_EQ(store->readOffset, 0);
    EXPECT_EQ(TakeHead(*store), FramePattern(50, 3));
    EXPECT_EQ(InvariantFailure(*store), "");
}

TEST(FrameRing, DropAndSkipOnNothingChangeNothing) {
    auto store = MakeStore(1000);
    store->DropOldestFrame();
    EXPECT_EQ(store->GetFrameCount(), 0u);
    PutPattern(*store, 10, 1);
    uint8_t scratch[16];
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
    EXPECT_EQ(store->inputPts.load(), 78);
    EXPECT_EQ(InvariantFailure(*store), "");
}

TEST(FrameRing, RateFlagMakesPutsStoreNothing) {
    auto store = MakeStore(1000);
    PutPattern(*store, 10, 1);
    store->rateFlag.store(1);
    std::vector<uint8_t> bytes = FramePattern(10, 2);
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
    EXPECT_EQ(store->AlloceBufer(2000), 1);
    EXPECT_EQ(store->GetFrameCount(), 0u);
    EXPECT_EQ(store->capacity, 2000);
    EXPECT_EQ(store->GetUsedBytes(), 0);
    EXPECT_EQ(InvariantFailure(*store), "");
}

TEST(FrameRing, InvariantCheckCatchesABrokenStore) {
    auto store = MakeStore(1000);
    PutPattern(*store, 10, 1);
    store->freeBytes.store(5);
    EXPECT_NE(InvariantFailure(*store), "");
    store->Reset();
    EXPECT_EQ(InvariantFailure(*store), "");
    store->frameCount.store(3);  // head == tail with a count: the inconsistent circle
    EXPECT_NE(InvariantFailure(*store), "");
}

}  // namespace
