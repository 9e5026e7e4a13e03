// The talk channel's callback path allocates nothing: every buffer it needs
// exists before recording starts. This program counts every allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "counting_heap.h"
#include "platform/posix/testing/kernel_test_hooks.h"
#include "platform/posix/testing/virtual_audio.h"
#include "qvaudio.h"
#include "voice_frames.h"

namespace va = platform::virtual_audio;

namespace {

std::atomic<int> delivered{0};

int32_t QVAPI Count(QVUSER, const uint8_t*, int32_t, uint32_t, uint32_t) {
    delivered.fetch_add(1);
    return 0;
}

TEST(TalkAllocation, TheCallbackPathAllocatesNothing) {
    platform::SetSleepHook([](DWORD) {});
    platform::UseVirtualAudio();
    const size_t kBuffers = 40;
    std::vector<uint8_t> tone = qvtest::PcmBytes(qvtest::Tone(320 * kBuffers, 1000, 8000));
    QVHANDLE handle = QV_OpenTalkEncode(nullptr, &Count, 1);
    ASSERT_NE(handle, nullptr);
    va::FeedInput(tone.data(), tone.size());
    ASSERT_EQ(va::FinishInput(2), 2u);  // the device's own first-use costs

    const int64_t before = qvtest::heap::allocations.load();
    ASSERT_EQ(va::FinishInput(kBuffers - 2), kBuffers - 2);
    EXPECT_EQ(qvtest::heap::allocations.load() - before, 0);
    EXPECT_EQ(delivered.load(), static_cast<int>(kBuffers));

    EXPECT_EQ(QV_CloseTalkEncode(handle), 0);
    va::Reset();
    platform::SetSleepHook(nullptr);
}

}  // namespace
