// A handle whose store cannot get its 1 MiB ring is not opened: the open
// returns null and leaves nothing behind. The ring allocation is made to
// fail by this program's own array allocator.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "framebuffer/audio_frame_buffer.h"
#include "interface/module.h"
#include "interface/store_holder.h"
#include "platform/posix/kernel_test_hooks.h"
#include "platform/posix/virtual_audio.h"
#include "qvaudio.h"

namespace {

std::atomic<bool> failRings{false};

void* Allocate(std::size_t size) {
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// Every array form is replaced, so that each allocation and its release
// meet in malloc and free.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (failRings.load() && size == static_cast<std::size_t>(CStoreHolder::kRingBytes)) {
        return nullptr;
    }
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    void* p = Allocate(size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace va = platform::virtual_audio;

namespace {

TEST(RingFailure, DecoderAndCaptureOpensFailAndLeaveNothing) {
    platform::SetSleepHook([](DWORD) {});
    platform::UseVirtualAudio();
    failRings = true;
    EXPECT_EQ(QV_OpenAudioDecoder(0, 1), nullptr);
    EXPECT_EQ(va::OpenOutputs(), 0u);
    EXPECT_EQ(QV_OpenAudioCapture(), nullptr);
    EXPECT_EQ(va::OpenInputs(), 0u);
    EXPECT_EQ(g_lock.count, 0);
    EXPECT_EQ(g_lock.instance, nullptr);

    failRings = false;
    QVHANDLE decoder = QV_OpenAudioDecoder(0, 1);
    QVHANDLE capture = QV_OpenAudioCapture();
    EXPECT_NE(decoder, nullptr);
    EXPECT_NE(capture, nullptr);
    EXPECT_EQ(QV_CloseAudioDecoder(decoder), 1);
    EXPECT_EQ(QV_CloseAudioCapture(capture), 1);
    va::Reset();
    platform::SetSleepHook(nullptr);
}

}  // namespace
