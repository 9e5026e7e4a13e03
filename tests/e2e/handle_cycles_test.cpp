// Many open/close cycles of each family: nothing may pile up. Leaks show
// under LeakSanitizer at the program's end; threads are counted here.
#include <gtest/gtest.h>

#include <dirent.h>

#include "hi_voice.h"
#include "interface/module.h"
#include "platform/posix/testing/kernel_test_hooks.h"
#include "platform/posix/testing/virtual_audio.h"
#include "qvaudio.h"
#include "voice_frames.h"

namespace va = platform::virtual_audio;

namespace {

constexpr int kCycles = 10000;

size_t ThreadCount() {
    size_t count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return 0;
    }
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(tasks);
    return count;
}

int32_t QVAPI Discard(QVUSER, const uint8_t*, int32_t, uint32_t, uint32_t) {
    return 0;
}

class HandleCycles : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetSleepHook([](DWORD) {});
        platform::UseVirtualAudio();
        va::SetMixers({va::StandardMixer(0, 0)});
    }
    void TearDown() override {
        EXPECT_EQ(va::OpenOutputs(), 0u);
        EXPECT_EQ(va::OpenInputs(), 0u);
        EXPECT_EQ(va::OpenMixers(), 0);
        va::Reset();
        platform::SetSleepHook(nullptr);
    }
    // One cycle first: a sanitizer's runtime may start a helper thread of
    // its own on the first thread the device creates.
    template <typename Cycle>
    void Run(Cycle cycle) {
        cycle(0);
        size_t before = ThreadCount();
        ASSERT_GT(before, 0u);
        for (int i = 1; i <= kCycles && !HasFatalFailure(); ++i) {
            cycle(i);
        }
        EXPECT_EQ(ThreadCount(), before) << "no thread is left behind";
    }
};

TEST_F(HandleCycles, Decoder) {
    qvtest::Frames frames =
        qvtest::EncodeVoice(qvtest::Tone(640, 440, 5000), HI_VOICE_CODEC_G726_16, 320);
    Run([&](int i) {
        QVHANDLE handle = QV_OpenAudioDecoder(i % 2, 1);
        ASSERT_NE(handle, nullptr) << "cycle " << i;
        // Each cycle decodes and plays a little, so the decoders and the
        // decode buffer come and go too.
        ASSERT_EQ(QV_InputAudioBuffer(handle, frames[0].data(),
                                      static_cast<int32_t>(frames[0].size()), 2, 0, 0),
                  1);
        if (i % 100 == 0) {
            va::FinishOutput(12);
        }
        ASSERT_EQ(QV_CloseAudioDecoder(handle), 1);
    });
}

TEST_F(HandleCycles, Capture) {
    Run([](int i) {
        QVHANDLE handle = QV_OpenAudioCapture();
        ASSERT_NE(handle, nullptr) << "cycle " << i;
        if (i % 100 == 0) {
            va::FinishInput(12);
        }
        ASSERT_EQ(QV_CloseAudioCapture(handle), 1);
    });
    EXPECT_EQ(g_lock.count, 0);
}

TEST_F(HandleCycles, Talk) {
    int user = 0;
    Run([&](int i) {
        QVHANDLE handle = QV_OpenTalkEncode(nullptr, &Discard, reinterpret_cast<QVUSER>(&user));
        ASSERT_NE(handle, nullptr) << "cycle " << i;
        if (i % 100 == 0) {
            va::FinishInput(12);
        }
        ASSERT_EQ(QV_CloseTalkEncode(handle), 0);
    });
}

}  // namespace
