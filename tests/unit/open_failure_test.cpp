// An open in which one allocation fails releases everything it took: the
// device, the driver's stream, the pool's slot and every buffer. Each open
// is run with its first, second, ... allocation failing, until one runs
// with none failed; after each, no wave device is open and nothing of the
// handle is left. Under the address sanitizer the leak check at exit looks
// again.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "counting_heap.h"
#include "interface/module.h"
#include "platform/posix/winmm/audio_driver.h"
#include "platform/posix/testing/kernel_test_hooks.h"
#include "platform/posix/testing/virtual_audio.h"
#include "qvaudio.h"
#include "qvaudio_ext.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace va = platform::virtual_audio;

namespace {

int32_t QVAPI IgnorePacket(QVUSER, const uint8_t*, int32_t, uint32_t, uint32_t) {
    return 0;
}

// A 16 kHz handle allocates its concealment's and its meter's room for
// that rate as it opens.
QVHANDLE OpenWideband() {
    QVX_DecoderConfig config{};
    config.size = sizeof(config);
    config.playMode = 1;
    config.sampleRate = 16000;
    config.outputDevice = -1;
    config.flags = QVX_CONCEAL;
    return QVX_OpenAudioDecoder(&config);
}

struct OpenCase {
    const char* name;
    QVHANDLE (*open)();
    int32_t (*close)(QVHANDLE);
    int32_t closed;  // what the close returns
};

const OpenCase kOpens[] = {
    {"live decoder", [] { return QV_OpenAudioDecoder(0, 1); }, QV_CloseAudioDecoder, 1},
    {"file-mode decoder", [] { return QV_OpenAudioDecoder(1, 0); }, QV_CloseAudioDecoder, 1},
    {"16 kHz decoder", OpenWideband, QV_CloseAudioDecoder, 1},
    {"capture", [] { return QV_OpenAudioCapture(); }, QV_CloseAudioCapture, 1},
    {"talk", [] { return QV_OpenTalkEncode(nullptr, &IgnorePacket, 1); }, QV_CloseTalkEncode, 0},
};

// Under the address sanitizer: true when memory nothing points to any more
// is found (and reported). After the first such find it stops looking, so
// that one leak is named once, at the open that made it; the check at exit
// still sees every other. Elsewhere: false.
bool LeakedSinceLastLook() {
#if defined(__SANITIZE_ADDRESS__)
    static bool foundBefore = false;
    if (foundBefore) {
        return false;
    }
    foundBefore = __lsan_do_recoverable_leak_check() != 0;
    return foundBefore;
#else
    return false;
#endif
}

struct Outcome {
    bool failed;  // the allocation failed (false: the open ran out of allocations first)
    bool opened;
    int32_t closed;
    int64_t leftAllocations;
};

// One open with its at-th allocation failing, closed again if it opened.
Outcome OpenFailing(const OpenCase& open, int64_t at) {
    const int64_t liveBefore = qvtest::heap::liveAllocations.load();
    qvtest::heap::failedAllocation = false;
    qvtest::heap::failAllocationIn = at;
    QVHANDLE handle = open.open();
    qvtest::heap::failAllocationIn = 0;
    Outcome outcome{qvtest::heap::failedAllocation, handle != nullptr, open.closed, 0};
    if (handle != nullptr) {
        outcome.closed = open.close(handle);
    }
    outcome.leftAllocations = qvtest::heap::liveAllocations.load() - liveBefore;
    return outcome;
}

// Fails each allocation of every open in turn; `countAllocations` also
// wants the heap back where it was (only where no thread of the layer
// allocates meanwhile).
void FailEachAllocation(const char* driver, bool countAllocations) {
    for (const OpenCase& open : kOpens) {
        SCOPED_TRACE(std::string(driver) + ", " + open.name);
        int failed = 0;
        for (int64_t at = 1;; ++at) {
            SCOPED_TRACE("allocation " + std::to_string(at) + " fails");
            const Outcome outcome = OpenFailing(open, at);
            EXPECT_EQ(outcome.closed, open.closed);
            EXPECT_EQ(platform::OpenWaveDevices(), 0u);
            EXPECT_FALSE(LeakedSinceLastLook());
            EXPECT_EQ(g_lock.count, 0);
            EXPECT_EQ(g_lock.instance, nullptr);
            if (countAllocations) {
                EXPECT_EQ(outcome.leftAllocations, 0);
            }
            if (!outcome.failed) {
                // Every allocation of the open has failed once.
                EXPECT_TRUE(outcome.opened);
                break;
            }
            ++failed;
            ASSERT_LT(at, 1000) << "the open never ran out of allocations";
        }
        std::printf("%s, %s: %d allocations failed in turn\n", driver, open.name, failed);
        EXPECT_GT(failed, 0);
    }
}

// The null driver first, in a process that has opened nothing yet: the
// first open also builds the device pool and its queues, and those
// allocations fail too. The pool's threads allocate as they please, so the
// heap is not counted.
TEST(OpenFailure, EveryFailedAllocationOfAnOpenOnThePooledDriverLeavesNoDevice) {
    platform::SetSleepHook([](DWORD) {});
    ASSERT_TRUE(platform::SelectAudioDriver("null"));
    FailEachAllocation("null", false);
    platform::SetSleepHook(nullptr);
}

// The virtual device runs each device on its own thread, which allocates
// nothing here: the heap must be back where it was after each open. First
// use builds what lives for the process; each open runs once before.
TEST(OpenFailure, EveryFailedAllocationOfAnOpenLeavesNothingBehind) {
    platform::SetSleepHook([](DWORD) {});
    platform::UseVirtualAudio();
    for (const OpenCase& open : kOpens) {
        QVHANDLE warm = open.open();
        ASSERT_NE(warm, nullptr) << open.name;
        ASSERT_EQ(open.close(warm), open.closed) << open.name;
    }
    FailEachAllocation("virtual", true);
    EXPECT_EQ(va::OpenOutputs(), 0u);
    EXPECT_EQ(va::OpenInputs(), 0u);
    va::Reset();
    platform::SetSleepHook(nullptr);
}

}  // namespace
