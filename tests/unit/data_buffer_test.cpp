// The byte holder owns exactly what it allocated: those bytes go with it,
// once, wherever ownership went; bytes it refers to are never released by
// it. Counted by the replaced heap, so a leak or a second release shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "counting_heap.h"
#include "talk/data_buffer.h"

namespace {

namespace heap = qvtest::heap;

// What a holder shows from outside.
void ExpectHolds(const CDataBuffer& buffer, const uint8_t* data, int32_t size, int32_t owns) {
    EXPECT_EQ(buffer.data, data);
    EXPECT_EQ(buffer.size, size);
    EXPECT_EQ(buffer.owns, owns);
}

TEST(DataBuffer, AllocatedBytesAreOwnedAndGoWithTheHolder) {
    // The baseline taken before any holder exists. The checks below count relative to it, because
    // other code in the process may hold allocations of its own.
    const int64_t live = heap::liveAllocations.load();
    {
        CDataBuffer buffer(640);
        ASSERT_NE(buffer.data, nullptr);
        ExpectHolds(buffer, buffer.data, 640, 1);
        EXPECT_EQ(heap::liveAllocations.load(), live + 1);
    }
    EXPECT_EQ(heap::liveAllocations.load(), live);
}

TEST(DataBuffer, NothingToAllocateGivesAnEmptyHolder) {
    struct Case {
        const char* what;
        int32_t bytes;
        size_t failing;  // a nothrow allocation of this many bytes fails
    };
    const Case cases[] = {
        {"no bytes", 0, 0},
        {"a negative count", -1, 0},
        {"a failed allocation", 640, 640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t live = heap::liveAllocations.load();
        // Armed just before the holder is made, so the failure hits its allocation. Only the third
        // case arms a size, 640, and that is the size it asks for.
        heap::failNothrowArrayOf.store(c.failing);
        {
            CDataBuffer buffer(c.bytes);
            // All three cases end in the same state. Even where 640 bytes were asked for, size is
            // 0, so it never promises bytes that data does not point at.
            ExpectHolds(buffer, nullptr, 0, 0);
        }
        // Disarmed before the next case, or a later allocation of 640 bytes would fail too.
        heap::failNothrowArrayOf.store(0);
        EXPECT_EQ(heap::liveAllocations.load(), live);
    }
}

TEST(DataBuffer, ReferredBytesAreNeverReleasedByIt) {
    const int64_t live = heap::liveAllocations.load();
    uint8_t* outside = new uint8_t[16];
    {
        CDataBuffer referring(outside, 16);
        ExpectHolds(referring, outside, 16, 0);
        // A null pointer with a length of 16 still gives size 0.
        CDataBuffer none(nullptr, 16);
        ExpectHolds(none, nullptr, 0, 0);
    }
    EXPECT_EQ(heap::liveAllocations.load(), live + 1) << "the outside bytes are still there";
    delete[] outside;
    EXPECT_EQ(heap::liveAllocations.load(), live);
}

TEST(DataBuffer, AttachLetsGoOfOwnedBytesFirst) {
    const int64_t live = heap::liveAllocations.load();
    // On the stack, so it is not in the count: the drop checked below can only come from the 640
    // owned bytes.
    uint8_t outside[8] = {};
    {
        CDataBuffer buffer(640);
        buffer.Attach(outside, 8);
        EXPECT_EQ(heap::liveAllocations.load(), live) << "the owned bytes went at once";
        ExpectHolds(buffer, outside, 8, 0);
    }
    EXPECT_EQ(heap::liveAllocations.load(), live);
}

TEST(DataBuffer, OwnershipMovesOnceAndTheSourceHoldsNothing) {
    const int64_t live = heap::liveAllocations.load();
    {
        CDataBuffer first(640);
        // Kept to show that a move hands over this very allocation rather than a copy.
        uint8_t* bytes = first.data;
        CDataBuffer second(std::move(first));
        ExpectHolds(first, nullptr, 0, 0);
        ExpectHolds(second, bytes, 640, 1);

        CDataBuffer third(32);
        third = std::move(second);  // third's own 32 bytes go here
        // Two allocations were live before the assignment, 640 and 32 bytes; one is left.
        EXPECT_EQ(heap::liveAllocations.load(), live + 1);
        ExpectHolds(second, nullptr, 0, 0);
        ExpectHolds(third, bytes, 640, 1);
    }
    EXPECT_EQ(heap::liveAllocations.load(), live);
}

TEST(DataBuffer, ReleaseHandsTheBytesOver) {
    const int64_t live = heap::liveAllocations.load();
    uint8_t* bytes = nullptr;
    {
        CDataBuffer buffer(64);
        uint8_t* held = buffer.data;
        bytes = buffer.Release();
        EXPECT_EQ(bytes, held);
        ExpectHolds(buffer, nullptr, 0, 0);
        CDataBuffer referring(bytes, 64);
        EXPECT_EQ(referring.Release(), nullptr) << "it owned none";
    }
    // The holder is gone but its former bytes are still live, so freeing them is now up to the
    // test.
    EXPECT_EQ(heap::liveAllocations.load(), live + 1);
    delete[] bytes;
    EXPECT_EQ(heap::liveAllocations.load(), live);
}

}  // namespace
