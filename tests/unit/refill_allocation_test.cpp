// The output refill path allocates nothing: this program counts every
// operator new on every thread while buffers circulate.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "device/audio.h"
#include "framebuffer/audio_frame_buffer.h"
#include "store_fixture.h"
#include "virtual_device_fixture.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void* Allocate(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

namespace va = platform::virtual_audio;

// Counts what the enclosed stepping allocates.
long AllocationsDuring(size_t buffers) {
    g_allocations = 0;
    g_counting = true;
    const size_t finished = va::FinishOutput(buffers);
    g_counting = false;
    EXPECT_EQ(finished, buffers);
    return g_allocations.load();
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

// The counter itself works, so a zero above means something.
TEST_F(RefillAllocationTest, TheCounterSeesAnAllocation) {
    g_allocations = 0;
    g_counting = true;
    int* volatile allocated = new int(5);
    delete allocated;
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 1);
}

}  // namespace
