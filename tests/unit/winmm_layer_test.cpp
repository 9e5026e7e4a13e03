// The POSIX WinMM layer's promises, checked through the raw WinMM calls on
// the virtual device.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "virtual_device_fixture.h"

namespace {

namespace va = platform::virtual_audio;

constexpr WAVEFORMATEX kVoice = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};

struct Notice {
    UINT message;
    WAVEHDR* header;
    DWORD flags;  // the header's flags as the notice saw them
    std::thread::id thread;
};

// Records every notice; optionally writes each finished header again from
// inside its own notice.
struct Recorder {
    std::mutex mutex;
    std::vector<Notice> notices;
    std::atomic<bool> rewrite{false};
    HWAVEOUT out = nullptr;

    std::vector<Notice> Take() {
        std::lock_guard<std::mutex> hold(mutex);
        return notices;
    }
    std::vector<UINT> Messages() {
        std::vector<UINT> messages;
        for (const Notice& n : Take()) {
            messages.push_back(n.message);
        }
        return messages;
    }
};

void CALLBACK OutputProc(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                         DWORD_PTR) {
    auto* recorder = reinterpret_cast<Recorder*>(instance);
    auto* header = reinterpret_cast<WAVEHDR*>(param1);
    {
        std::lock_guard<std::mutex> hold(recorder->mutex);
        recorder->notices.push_back(
            {message, header, header != nullptr ? header->dwFlags : 0, std::this_thread::get_id()});
    }
    if (message == WOM_DONE && recorder->rewrite.load()) {
        waveOutUnprepareHeader(device, header, sizeof(WAVEHDR));
        waveOutPrepareHeader(device, header, sizeof(WAVEHDR));
        waveOutWrite(device, header, sizeof(WAVEHDR));
    }
}

void CALLBACK InputProc(HWAVEIN, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    auto* recorder = reinterpret_cast<Recorder*>(instance);
    auto* header = reinterpret_cast<WAVEHDR*>(param1);
    std::lock_guard<std::mutex> hold(recorder->mutex);
    recorder->notices.push_back(
        {message, header, header != nullptr ? header->dwFlags : 0, std::this_thread::get_id()});
}

// Headers over buffers whose bytes tell them apart.
struct Buffers {
    explicit Buffers(int count, DWORD length = 64) : bytes(count, std::vector<char>(length)) {
        headers.resize(count);
        for (int i = 0; i < count; ++i) {
            std::memset(bytes[i].data(), 'a' + i, length);
            headers[i] = WAVEHDR{};
            headers[i].lpData = bytes[i].data();
            headers[i].dwBufferLength = length;
            headers[i].dwUser = 100 + i;
        }
    }
    std::vector<std::vector<char>> bytes;
    std::vector<WAVEHDR> headers;
};

HWAVEOUT OpenOutput(Recorder& recorder) {
    HWAVEOUT out = nullptr;
    EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &kVoice, reinterpret_cast<DWORD_PTR>(&OutputProc),
                          reinterpret_cast<DWORD_PTR>(&recorder), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    recorder.out = out;
    return out;
}

void Queue(HWAVEOUT out, Buffers& buffers) {
    for (WAVEHDR& header : buffers.headers) {
        ASSERT_EQ(waveOutPrepareHeader(out, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(out, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
}

using WinmmLayerTest = qvtest::VirtualDeviceTest;

TEST_F(WinmmLayerTest, NoticesComeInOrderOnTheDevicesOwnThread) {
    Recorder recorder;
    HWAVEOUT out = OpenOutput(recorder);
    Buffers buffers(3);
    Queue(out, buffers);
    EXPECT_EQ(va::FinishOutput(5), 3u);  // only three were queued
    ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);

    const std::vector<Notice> notices = recorder.Take();
    ASSERT_EQ(notices.size(), 5u);
    EXPECT_EQ(notices.front().message, WOM_OPEN);
    EXPECT_EQ(notices.back().message, WOM_CLOSE);  // delivered before close returned
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(notices[1 + i].message, WOM_DONE);
        EXPECT_EQ(notices[1 + i].header, &buffers.headers[i]);
        EXPECT_TRUE(notices[1 + i].flags & WHDR_DONE);
        EXPECT_FALSE(notices[1 + i].flags & WHDR_INQUEUE);
        EXPECT_EQ(buffers.headers[i].dwUser, DWORD_PTR(100 + i));
    }
    for (const Notice& n : notices) {
        EXPECT_NE(n.thread, std::this_thread::get_id());
        EXPECT_EQ(n.thread, notices.front().thread);
    }
    // Played in queue order, each at its length.
    const auto played = va::Played();
    ASSERT_EQ(played.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(played[i], std::vector<uint8_t>(64, uint8_t('a' + i)));
    }
    // The handle is gone.
    EXPECT_EQ(waveOutWrite(out, &buffers.headers[0], sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_INVALHANDLE);
}

TEST_F(WinmmLayerTest, EachDeviceHasAThreadOfItsOwn) {
    Recorder first;
    Recorder second;
    HWAVEOUT a = OpenOutput(first);
    HWAVEOUT b = OpenOutput(second);
    waveOutClose(a);
    waveOutClose(b);
    ASSERT_FALSE(first.Take().empty());
    ASSERT_FALSE(second.Take().empty());
    EXPECT_NE(first.Take().front().thread, second.Take().front().thread);
}

TEST_F(WinmmLayerTest, HeaderBookkeeping) {
    Recorder recorder;
    HWAVEOUT out = OpenOutput(recorder);
    Buffers buffers(1);
    WAVEHDR& header = buffers.headers[0];
    EXPECT_EQ(waveOutWrite(out, &header, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    EXPECT_EQ(waveOutPrepareHeader(out, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutPrepareHeader(out, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(header.dwFlags, WHDR_PREPARED);
    EXPECT_EQ(waveOutPrepareHeader(out, &header, 8), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutWrite(out, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutWrite(out, &header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(out, &header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(out), WAVERR_STILLPLAYING);
    EXPECT_EQ(va::FinishOutput(1), 1u);
    EXPECT_EQ(header.dwFlags, WHDR_PREPARED | WHDR_DONE);
    EXPECT_EQ(waveOutUnprepareHeader(out, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(header.dwFlags, WHDR_DONE);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(WinmmLayerTest, AHeaderGoesRoundAgainFromInsideItsNotice) {
    Recorder recorder;
    recorder.rewrite = true;
    HWAVEOUT out = OpenOutput(recorder);
    Buffers buffers(3);
    Queue(out, buffers);
    EXPECT_EQ(va::FinishOutput(20), 20u);
    EXPECT_EQ(va::QueuedOutput(), 3u);
    const auto played = va::Played();
    ASSERT_EQ(played.size(), 20u);
    for (size_t i = 0; i < played.size(); ++i) {
        EXPECT_EQ(played[i][0], 'a' + i % 3) << "buffer " << i;
    }
    recorder.rewrite = false;
    EXPECT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(WinmmLayerTest, ResetReturnsEveryQueuedBufferBeforeItReturns) {
    Recorder recorder;
    HWAVEOUT out = OpenOutput(recorder);
    Buffers buffers(10);
    Queue(out, buffers);
    EXPECT_EQ(va::FinishOutput(2), 2u);
    // One buffer is with the driver, waiting for a step, when the reset comes.
    ASSERT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
    std::vector<UINT> messages = recorder.Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), WOM_DONE), 10);
    for (const WAVEHDR& header : buffers.headers) {
        EXPECT_EQ(header.dwFlags, WHDR_PREPARED | WHDR_DONE);
    }
    EXPECT_EQ(va::Played().size(), 2u);  // the returned ones were not played
    EXPECT_EQ(va::QueuedOutput(), 0u);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    EXPECT_EQ(recorder.Messages().back(), WOM_CLOSE);
}

TEST_F(WinmmLayerTest, FormatQueryNeedsNoHandle) {
    EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, &kVoice, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    WAVEFORMATEX odd = kVoice;
    odd.nBlockAlign = 3;
    EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, &odd, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
    EXPECT_EQ(va::OpenInputs(), 0u);
    va::Script script;
    script.inputQuery = MMSYSERR_NODRIVER;
    va::SetScript(script);
    EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, &kVoice, 0, 0, WAVE_FORMAT_QUERY),
              MMSYSERR_NODRIVER);
}

TEST_F(WinmmLayerTest, InputRecordsOnlyWhileStartedAndHandsBackWhatWasFed) {
    Recorder recorder;
    HWAVEIN in = nullptr;
    ASSERT_EQ(waveInOpen(&in, WAVE_MAPPER, &kVoice, reinterpret_cast<DWORD_PTR>(&InputProc),
                         reinterpret_cast<DWORD_PTR>(&recorder), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    Buffers buffers(3, 4);
    for (WAVEHDR& header : buffers.headers) {
        waveInPrepareHeader(in, &header, sizeof(WAVEHDR));
        waveInAddBuffer(in, &header, sizeof(WAVEHDR));
    }
    const char fed[] = "0123456";  // seven bytes: one buffer and three quarters
    va::FeedInput(fed, 7);
    EXPECT_EQ(va::FinishInput(1), 0u);  // not started
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
    EXPECT_EQ(va::FinishInput(2), 2u);
    EXPECT_EQ(std::string(buffers.headers[0].lpData, 4), "0123");
    EXPECT_EQ(std::string(buffers.headers[1].lpData, 4), std::string("456\0", 4));
    EXPECT_EQ(buffers.headers[1].dwBytesRecorded, 4u);
    EXPECT_EQ(waveInReset(in), MMSYSERR_NOERROR);  // the third comes back empty
    EXPECT_EQ(buffers.headers[2].dwBytesRecorded, 0u);
    EXPECT_TRUE(buffers.headers[2].dwFlags & WHDR_DONE);
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    const std::vector<UINT> messages = recorder.Messages();
    const std::vector<UINT> expected = {WIM_OPEN, WIM_DATA, WIM_DATA, WIM_DATA, WIM_CLOSE};
    EXPECT_EQ(messages, expected);
}

// A row per scripted fault: the call it hits and the result it must give.
TEST_F(WinmmLayerTest, ScriptedFaults) {
    struct Row {
        const char* name;
        va::Script script;
    };
    va::Script openFails;
    openFails.outputOpen = MMSYSERR_ALLOCATED;
    va::Script inOpenFails;
    inOpenFails.inputOpen = MMSYSERR_BADDEVICEID;
    va::Script prepareTwice;
    prepareTwice.outputPrepareFailures = 2;
    va::Script startFails;
    startFails.inputStart = MMSYSERR_ERROR;
    va::Script resetFails;
    resetFails.inputReset = MMSYSERR_NOTSUPPORTED;
    va::Script noNotice;
    noNotice.closeNotice = false;

    {
        va::SetScript(openFails);
        Recorder recorder;
        HWAVEOUT out = reinterpret_cast<HWAVEOUT>(1);
        EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &kVoice, reinterpret_cast<DWORD_PTR>(&OutputProc),
                              reinterpret_cast<DWORD_PTR>(&recorder), CALLBACK_FUNCTION),
                  MMSYSERR_ALLOCATED);
        EXPECT_EQ(out, nullptr);
        EXPECT_TRUE(recorder.Take().empty());
    }
    {
        va::SetScript(inOpenFails);
        HWAVEIN in = nullptr;
        EXPECT_EQ(waveInOpen(&in, WAVE_MAPPER, &kVoice, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
        // Calls on what a failed open left behind fail without harm.
        EXPECT_EQ(waveInStop(in), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveInReset(in), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveInClose(in), MMSYSERR_INVALHANDLE);
    }
    {
        va::SetScript(prepareTwice);
        Recorder recorder;
        HWAVEOUT out = OpenOutput(recorder);
        Buffers buffers(1);
        EXPECT_EQ(waveOutPrepareHeader(out, &buffers.headers[0], sizeof(WAVEHDR)),
                  MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveOutPrepareHeader(out, &buffers.headers[0], sizeof(WAVEHDR)),
                  MMSYSERR_INVALHANDLE);
        EXPECT_EQ(buffers.headers[0].dwFlags, 0u);
        EXPECT_EQ(waveOutPrepareHeader(out, &buffers.headers[0], sizeof(WAVEHDR)),
                  MMSYSERR_NOERROR);
        waveOutClose(out);
    }
    {
        va::SetScript(startFails);
        HWAVEIN in = nullptr;
        ASSERT_EQ(waveInOpen(&in, WAVE_MAPPER, &kVoice, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        EXPECT_EQ(waveInStart(in), MMSYSERR_ERROR);
        EXPECT_EQ(va::FinishInput(1), 0u);
        EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    }
    {
        va::SetScript(resetFails);
        HWAVEIN in = nullptr;
        ASSERT_EQ(waveInOpen(&in, WAVE_MAPPER, &kVoice, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        Buffers buffers(1);
        waveInPrepareHeader(in, &buffers.headers[0], sizeof(WAVEHDR));
        waveInAddBuffer(in, &buffers.headers[0], sizeof(WAVEHDR));
        EXPECT_EQ(waveInReset(in), MMSYSERR_NOTSUPPORTED);
        EXPECT_EQ(waveInClose(in), WAVERR_STILLPLAYING);  // the buffer is still queued
        va::Reset();                                      // before the buffer goes out of scope
    }
    {
        va::SetScript(noNotice);
        Recorder recorder;
        HWAVEOUT out = OpenOutput(recorder);
        EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
        const std::vector<UINT> expected = {WOM_OPEN};
        EXPECT_EQ(recorder.Messages(), expected);
        EXPECT_EQ(va::OpenOutputs(), 0u);
    }
}

TEST_F(WinmmLayerTest, OutputVolumeIsKeptPerDevice) {
    Recorder recorder;
    HWAVEOUT out = OpenOutput(recorder);
    DWORD volume = 0;
    EXPECT_EQ(waveOutSetVolume(out, 0x12345678), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutGetVolume(out, &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, 0x12345678u);
    EXPECT_EQ(va::LastOutputVolume(), 0x12345678u);
    waveOutClose(out);
    EXPECT_EQ(waveOutSetVolume(out, 1), MMSYSERR_INVALHANDLE);
}

}  // namespace
