// A handle whose store cannot get its 1 MiB ring is not opened: the open
// returns null and leaves nothing behind. The ring allocation is made to
// fail by the counting heap.
#include <gtest/gtest.h>

#include "counting_heap.h"
#include "framebuffer/audio_frame_buffer.h"
#include "interface/module.h"
#include "interface/store_holder.h"
#include "platform/posix/testing/kernel_test_hooks.h"
#include "platform/posix/testing/virtual_audio.h"
#include "qvaudio.h"

namespace va = platform::virtual_audio;

namespace {

TEST(RingFailure, DecoderAndCaptureOpensFailAndLeaveNothing) {
    platform::SetSleepHook([](DWORD) {});
    platform::UseVirtualAudio();
    qvtest::heap::failNothrowArrayOf = static_cast<std::size_t>(CStoreHolder::kRingBytes);
    EXPECT_EQ(QV_OpenAudioDecoder(0, 1), nullptr);
    EXPECT_EQ(va::OpenOutputs(), 0u);
    EXPECT_EQ(QV_OpenAudioCapture(), nullptr);
    EXPECT_EQ(va::OpenInputs(), 0u);
    EXPECT_EQ(g_lock.count, 0);
    EXPECT_EQ(g_lock.instance, nullptr);

    qvtest::heap::failNothrowArrayOf = 0;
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
