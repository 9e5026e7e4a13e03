// The capture family: one shared object under an open count, reads that
// find nothing recorded, and the clear that serves both handle kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include "handle_cast.h"
#include "interface/audio_capture.h"
#include "interface/audio_dec.h"
#include "interface/module.h"
#include "platform/posix/testing/kernel_test_hooks.h"
#include "platform/posix/testing/virtual_audio.h"
#include "qvaudio.h"
#include "store_fixture.h"

namespace va = platform::virtual_audio;

namespace {

// The handle has to be open still: the last close destroys the object behind it, so tests take the
// pointer only between their own open and close.
CAudioCapture* Cap(QVHANDLE handle) {
    return qvtest::CaptureOf(handle);
}

// The capture object and its open count live in g_lock, which outlasts a single test. Nothing here
// resets g_lock, so every successful open needs its own close, or the next test starts with a
// count above 0 and shares an old object.
class CaptureHandle : public ::testing::Test {
protected:
    void SetUp() override {
        // The input's close pauses 200 ms on every destroy; the virtual
        // device needs none of it.
        platform::SetSleepHook([](DWORD) {});
        platform::UseVirtualAudio();
    }
    void TearDown() override {
        // Both checks come before the reset, so they see the state the test left behind.
        EXPECT_EQ(g_lock.count, 0) << "each test closes what it opened";
        EXPECT_EQ(va::OpenInputs(), 0u);
        va::Reset();
        // Takes the no-op hook out again, so that tests of other fixtures in the same process do
        // not run with it.
        platform::SetSleepHook(nullptr);
    }
};

TEST_F(CaptureHandle, OpensShareOneObjectAndTheLastCloseDestroysIt) {
    QVHANDLE first = QV_OpenAudioCapture();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(va::OpenInputs(), 1u);
    EXPECT_EQ(va::QueuedInput(), 10u);
    QVHANDLE second = QV_OpenAudioCapture();
    EXPECT_EQ(second, first);
    EXPECT_EQ(g_lock.count, 2);
    EXPECT_EQ(va::OpenInputs(), 1u) << "the second open only counts";

    // A close returns 1 both when it only counts down and when it destroys the object, so g_lock
    // and the open inputs have to tell the two apart.
    EXPECT_EQ(QV_CloseAudioCapture(second), 1);
    EXPECT_EQ(g_lock.count, 1);
    EXPECT_EQ(g_lock.instance, Cap(first));
    EXPECT_EQ(va::OpenInputs(), 1u);
    EXPECT_EQ(QV_CloseAudioCapture(first), 1);
    EXPECT_EQ(g_lock.count, 0);
    EXPECT_EQ(g_lock.instance, nullptr);
    EXPECT_EQ(va::OpenInputs(), 0u);

    // The new handle is not compared with the old one, since the allocator may hand out the same
    // address again.
    QVHANDLE third = QV_OpenAudioCapture();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(g_lock.count, 1);
    EXPECT_EQ(va::OpenInputs(), 1u) << "a new object records again";
    EXPECT_EQ(QV_CloseAudioCapture(third), 1);
}

TEST_F(CaptureHandle, AFailedOpenReturnsNullAndChangesNothing) {
    va::Script script;
    script.inputOpen = MMSYSERR_NODRIVER;
    va::SetScript(script);
    EXPECT_EQ(QV_OpenAudioCapture(), nullptr);
    EXPECT_EQ(g_lock.count, 0);
    EXPECT_EQ(g_lock.instance, nullptr);
    EXPECT_EQ(va::OpenInputs(), 0u);

    va::SetScript(va::Script{});
    QVHANDLE handle = QV_OpenAudioCapture();
    ASSERT_NE(handle, nullptr) << "the next open tries again";
    EXPECT_EQ(g_lock.count, 1);
    EXPECT_EQ(QV_CloseAudioCapture(handle), 1);
}

TEST_F(CaptureHandle, ReadsDeliverNothingOfWhatIsRecorded) {
    QVHANDLE handle = QV_OpenAudioCapture();
    ASSERT_NE(handle, nullptr);
    std::vector<uint8_t> tone(640 * 20, 0x41);
    va::FeedInput(tone.data(), tone.size());
    // Only ten buffers are queued at a time, so twenty can finish only if finished ones are queued
    // again on the way.
    ASSERT_EQ(va::FinishInput(20), 20u);
    EXPECT_EQ(va::QueuedInput(), 10u) << "every buffer goes straight back to the device";
    EXPECT_EQ(Cap(handle)->Store()->GetUsedBytes(), 0);

    uint8_t buffer[640];
    // The fill value differs from the 0x41 being recorded and from 0, so both leaked input and a
    // zeroing read would show.
    std::fill(std::begin(buffer), std::end(buffer), 0x77);
    for (uint32_t size : {0u, 640u}) {
        SCOPED_TRACE(size);
        uint32_t length = size;
        EXPECT_EQ(QV_ReadAudioBuffer(handle, buffer, &length, 0), 0);
        EXPECT_EQ(length, size);
        EXPECT_TRUE(
            std::all_of(std::begin(buffer), std::end(buffer), [](uint8_t b) { return b == 0x77; }));
    }
    uint32_t length = sizeof buffer;
    // Null arguments are tried with nothing held, where a read gives up before it asks the store.
    // This does not cover null once frames are held.
    EXPECT_EQ(QV_ReadAudioBuffer(handle, nullptr, &length, 0), 0);
    EXPECT_EQ(QV_ReadAudioBuffer(handle, buffer, nullptr, 0), 0);
    EXPECT_EQ(QV_CloseAudioCapture(handle), 1);
}

TEST_F(CaptureHandle, ReadsTakeFramesHeldWhateverTheFourthArgument) {
    // Nothing fills the capture store in service; frames put straight in
    // show what a read does with them.
    QVHANDLE handle = QV_OpenAudioCapture();
    ASSERT_NE(handle, nullptr);
    CAudioFrameBuffer* store = Cap(handle)->Store();
    // Twenty frames are well past the start reserve, and the six reads below leave 14 of them, or
    // 4480 bytes, so no read can come back empty for lack of data.
    const int32_t kFrames = 20;
    for (int32_t i = 0; i < kFrames; ++i) {
        qvtest::PutPattern(*store, 320, static_cast<uint32_t>(i));
    }
    uint32_t i = 0;
    for (int32_t fourth : {0, 1, -1, INT32_MIN, INT32_MAX, 0x1234}) {
        SCOPED_TRACE(fourth);
        uint8_t buffer[640] = {};
        uint32_t length = sizeof buffer;
        ASSERT_EQ(QV_ReadAudioBuffer(handle, buffer, &length, fourth), 1);
        ASSERT_EQ(length, 320u);
        // The seed counts up with each read, so a match proves oldest first with no frame skipped:
        // the first read gives pattern 0, the sixth pattern 5.
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + length), qvtest::FramePattern(320, i++));
    }
    EXPECT_EQ(QV_CloseAudioCapture(handle), 1);
}

TEST_F(CaptureHandle, AReadNeedsAtLeast130BytesHeld) {
    // Ten frames, past the live start reserve of 8, holding 129, 130 or
    // 131 bytes: below 130 a read gives up before asking the store (the
    // length stays as given); from 130 on it takes the first frame.
    QVHANDLE handle = QV_OpenAudioCapture();
    ASSERT_NE(handle, nullptr);
    CAudioFrameBuffer* store = Cap(handle)->Store();
    // Nine frames of 13 bytes make 117, so a last frame of 12, 13 or 14 bytes brings the total to
    // 129, 130 or 131. The frame count stays at ten, which leaves the byte total as the only
    // difference between the cases.
    struct Case {
        int32_t lastFrame;  // after nine of 13 bytes
        int32_t result;
    };
    for (Case c : {Case{12, 0}, Case{13, 1}, Case{14, 1}}) {
        SCOPED_TRACE(117 + c.lastFrame);
        // Each case leaves nine or ten frames behind. Without the clear their bytes would add to
        // the next case and lift it far over the limit.
        EXPECT_EQ(QV_AudioCapClear(handle), 1);
        for (uint32_t i = 0; i < 9; ++i) {
            qvtest::PutPattern(*store, 13, i);
        }
        qvtest::PutPattern(*store, c.lastFrame, 9);
        ASSERT_EQ(store->GetUsedBytes(), 117 + c.lastFrame);
        uint8_t buffer[640] = {};
        uint32_t length = sizeof buffer;
        EXPECT_EQ(QV_ReadAudioBuffer(handle, buffer, &length, 0), c.result);
        // A successful read takes exactly one frame, however small: 13 bytes leave the store, not
        // the 640 the buffer has room for.
        EXPECT_EQ(store->GetFrameCount(), c.result == 1 ? 9u : 10u);
        if (c.result == 1) {
            EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + length), qvtest::FramePattern(13, 0));
        } else {
            EXPECT_EQ(length, sizeof buffer);
        }
    }
    EXPECT_EQ(QV_CloseAudioCapture(handle), 1);
}

TEST_F(CaptureHandle, AClosePastTheLastOrOfAStrangerChangesNothing) {
    QVHANDLE handle = QV_OpenAudioCapture();
    ASSERT_NE(handle, nullptr);
    // Not the shared object: neither a made-up pointer nor another handle
    // kind counts down.
    int stranger = 0;
    // A live decoder is a valid handle of the wrong kind, while the int is no object at all, so a
    // close that looked inside the handle before comparing it would read past the int.
    QVHANDLE decoder = QV_OpenAudioDecoder(0, 1);
    ASSERT_NE(decoder, nullptr);
    for (QVHANDLE other : {static_cast<QVHANDLE>(&stranger), decoder}) {
        EXPECT_EQ(QV_CloseAudioCapture(other), 0);
        EXPECT_EQ(g_lock.count, 1);
        EXPECT_EQ(g_lock.instance, Cap(handle));
        EXPECT_EQ(va::OpenInputs(), 1u);
    }
    EXPECT_EQ(QV_CloseAudioDecoder(decoder), 1);
    EXPECT_EQ(QV_CloseAudioCapture(handle), 1);
    // The object is gone: one close too many, with the old handle, is
    // refused and leaves the count at 0, so the next open starts afresh.
    EXPECT_EQ(QV_CloseAudioCapture(handle), 0);
    EXPECT_EQ(g_lock.count, 0);
    EXPECT_EQ(g_lock.instance, nullptr);
    QVHANDLE again = QV_OpenAudioCapture();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(g_lock.count, 1);
    EXPECT_EQ(QV_CloseAudioCapture(again), 1);
    EXPECT_EQ(g_lock.count, 0);
}

TEST_F(CaptureHandle, BothClearsEmptyTheStoreOfEitherKind) {
    QVHANDLE capture = QV_OpenAudioCapture();
    QVHANDLE decoder = QV_OpenAudioDecoder(0, 1);
    ASSERT_NE(capture, nullptr);
    ASSERT_NE(decoder, nullptr);
    using ClearFn = int32_t (*)(QVHANDLE);
    for (ClearFn clear : {&QV_AudioCapClear, &QV_AudioDecClear}) {
        for (QVHANDLE handle : {capture, decoder}) {
            CAudioFrameBuffer* store = qvtest::HolderOf(handle)->Store();
            qvtest::PutPattern(*store, 320, 1);
            qvtest::PutPattern(*store, 320, 2);
            EXPECT_EQ(clear(handle), 1);
            EXPECT_EQ(store->GetFrameCount(), 0u);
            // The count alone could read 0 while the rest of the store's bookkeeping still
            // described the old frames.
            EXPECT_EQ(qvtest::InvariantFailure(*store), "");
        }
    }
    EXPECT_EQ(QV_CloseAudioDecoder(decoder), 1);
    EXPECT_EQ(QV_CloseAudioCapture(capture), 1);
}

// Each thread holds its first open while it makes the second, so the object cannot go away in
// between and both handles must match. Between rounds the count may drop to 0, so creation and
// destruction race across threads as well.
TEST_F(CaptureHandle, ConcurrentOpensAndClosesKeepTheCount) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 150;
    std::atomic<int> nulls{0};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                QVHANDLE a = QV_OpenAudioCapture();
                QVHANDLE b = QV_OpenAudioCapture();
                if (a == nullptr || b == nullptr) {
                    ++nulls;
                    // If only one of the two opens failed, the other stays unclosed here, so the
                    // final count is off as well.
                    continue;
                }
                if (a != b) {
                    ++mismatches;  // both opens overlap in one object's life
                }
                QV_CloseAudioCapture(b);
                QV_CloseAudioCapture(a);
            }
        });
    }
    // g_lock is read directly below, which is sound only once no thread can still be changing it.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(nulls.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(g_lock.count, 0);
    EXPECT_EQ(g_lock.instance, nullptr);
    EXPECT_EQ(va::OpenInputs(), 0u);
}

}  // namespace
