// The output refill path allocates nothing: this program counts every
// operator new on every thread while buffers circulate.
#include <gtest/gtest.h>

#include "base/stream_stats.h"
#include "counting_heap.h"
#include "device/audio.h"
#include "framebuffer/audio_frame_buffer.h"
#include "store_fixture.h"
#include "virtual_device_fixture.h"

namespace {

namespace va = platform::virtual_audio;

// Counts what the enclosed stepping allocates.
int64_t AllocationsDuring(size_t buffers) {
    const int64_t before = qvtest::heap::allocations.load();
    const size_t finished = va::FinishOutput(buffers);
    const int64_t during = qvtest::heap::allocations.load() - before;
    EXPECT_EQ(finished, buffers);
    return during;
}

using RefillAllocationTest = qvtest::VirtualDeviceTest;

TEST_F(RefillAllocationTest, CirculatingBuffersAllocateNothing) {
    auto store = qvtest::MakeStore();
    for (uint32_t i = 0; i < 400; ++i) {
        qvtest::PutPattern(*store, i % 2 == 0 ? 640 : 320, i + 1);
    }
    CAudio audio;
    audio.frameBuffer = store.get();
    va::ReservePlayed(2000 * 640, 2000);
    ASSERT_EQ(audio.WaveOutOpen(3), 1u);

    EXPECT_EQ(AllocationsDuring(400), 0) << "delivering frames";
    EXPECT_EQ(AllocationsDuring(100), 0) << "missing frames";
    audio.Pause(1);
    for (uint32_t i = 0; i < 100; ++i) {
        qvtest::PutPattern(*store, 320, i + 1);
    }
    EXPECT_EQ(AllocationsDuring(100), 0) << "paused";
    audio.WaveOutClose();
    EXPECT_EQ(va::Played().size(), 600u);
}

// Concealment on the refill path: repetition, its fade and the cross-fade
// back use the store's own arrays.
TEST_F(RefillAllocationTest, ConcealingMissesAllocateNothing) {
    auto store = qvtest::MakeStore();
    store->SetConcealing(true);
    CStreamStats stats;
    CAudio audio;
    audio.frameBuffer = store.get();
    audio.conceal = true;
    audio.stats = &stats;
    va::ReservePlayed(2000 * 640, 2000);
    ASSERT_EQ(audio.WaveOutOpen(3), 1u);
    for (int round = 0; round < 4; ++round) {
        for (uint32_t i = 0; i < 40; ++i) {
            qvtest::PutPattern(*store, 320, i + 1);
        }
        EXPECT_EQ(AllocationsDuring(40), 0) << "delivering frames, round " << round;
        EXPECT_EQ(AllocationsDuring(5), 0) << "concealing, round " << round;
    }
    audio.WaveOutClose();
    EXPECT_EQ(va::Played().size(), 4 * 45u);
    EXPECT_GT(stats.Read(CStreamStats::kConcealedSamples), 0u) << "the misses were concealed";
}

// Stretching on the refill path: shortening a surplus away and lengthening
// toward a target both work in the frame's own buffer and on the stack.
TEST_F(RefillAllocationTest, StretchingAllocatesNothing) {
    auto store = qvtest::MakeStore();
    ASSERT_TRUE(store->SetPlayoutControl(true, true, 8000));
    CStreamStats stats;
    store->SetStats(&stats);
    CAudio audio;
    audio.frameBuffer = store.get();
    audio.stretch = true;
    audio.stats = &stats;
    va::ReservePlayed(2000 * 640, 2000);
    ASSERT_EQ(audio.WaveOutOpen(3), 1u);
    for (uint32_t i = 0; i < 120; ++i) {
        qvtest::PutPattern(*store, 320, i + 1);
    }
    EXPECT_EQ(AllocationsDuring(100), 0) << "shedding a surplus";
    for (uint32_t i = 0; i < 40; ++i) {
        qvtest::PutPattern(*store, 320, i + 1);
    }
    ASSERT_EQ(va::FinishOutput(2), 2u);
    // A frame 1.5 s late raises the target above what is held.
    const int64_t clock = stats.PlayedBytes() / 2;
    store->NoteArrival(1000, clock - 12000);
    store->NoteArrival(1020, clock);
    EXPECT_EQ(AllocationsDuring(10), 0) << "adding toward a risen target";
    audio.WaveOutClose();
    EXPECT_GT(stats.Read(CStreamStats::kShedSamples), 0u) << "the surplus was shed";
    EXPECT_GT(stats.Read(CStreamStats::kAddedSamples), 0u) << "sound was added";
}

// The counter itself works, so a zero above means something.
TEST_F(RefillAllocationTest, TheCounterSeesAnAllocation) {
    const int64_t before = qvtest::heap::allocations.load();
    int* volatile allocated = new int(5);
    delete allocated;
    EXPECT_EQ(qvtest::heap::allocations.load() - before, 1);
}

}  // namespace
