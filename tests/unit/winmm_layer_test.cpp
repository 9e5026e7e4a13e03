// The POSIX WinMM layer's promises, checked through the raw WinMM calls on
// the virtual device, stepped and in real time, and on the null and wav
// drivers, whose devices share the layer's few threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/winmm/audio_driver.h"
#include "platform/posix/winmm/device_pool.h"
#include "platform/win32.h"
#include "eventually.h"
#include "virtual_device_fixture.h"

namespace {

namespace va = platform::virtual_audio;
using qvtest::Eventually;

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

// The same promises on every kind of device: the stepped virtual device
// (a thread of its own) and the paced ones, which share the layer's few
// threads. Stepped rows finish buffers by stepping, paced rows in real time
// (4 ms buffers).
struct DeviceKind {
    const char* name;
    const char* driver;  // setting, "" for the virtual device
    bool realTime;       // the virtual device in real-time mode
    bool paced;
};

void PrintTo(const DeviceKind& kind, std::ostream* out) {
    *out << kind.name;
}

const DeviceKind kDeviceKinds[] = {
    {"SteppedVirtual", "", false, false},
    {"RealTimeVirtual", "", true, true},
    {"Null", "null", false, true},
    {"Wav", "wav", false, true},
};

// Counts what one device's notices saw: their order, whether two ever ran at
// once, and on which threads they ran.
struct DeviceLog {
    std::mutex mutex;
    std::vector<UINT> messages;
    std::vector<WAVEHDR*> headers;  // of the done notices, in order
    std::vector<std::thread::id> threads;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> done{0};
    std::atomic<bool> closed{false};
    std::atomic<bool> rewrite{false};
    // Called inside the done notice that makes `done` reach this count.
    int actAt = 0;
    void (*act)(HWAVEOUT, DeviceLog&) = nullptr;
    HWAVEOUT other = nullptr;    // a second device the action may use
    WAVEHDR* current = nullptr;  // the header of the notice that acts
    std::atomic<bool> acting{false};
    std::atomic<bool> resetting{false};
};

void CALLBACK LoggedOutputProc(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                               DWORD_PTR) {
    auto& log = *reinterpret_cast<DeviceLog*>(instance);
    if (log.running.fetch_add(1) != 0) {
        log.overlapped = true;
    }
    auto* header = reinterpret_cast<WAVEHDR*>(param1);
    {
        std::lock_guard<std::mutex> hold(log.mutex);
        log.messages.push_back(message);
        log.threads.push_back(std::this_thread::get_id());
        if (message == WOM_DONE) {
            log.headers.push_back(header);
        }
    }
    if (message == WOM_DONE) {
        EXPECT_TRUE(header->dwFlags & WHDR_DONE);
        EXPECT_FALSE(header->dwFlags & WHDR_INQUEUE);
        // Counted once the notice has done its work, so that a test seeing
        // the count sees the work.
        const int done = log.done.load() + 1;
        if (log.act != nullptr && done == log.actAt) {
            log.current = header;
            log.act(device, log);
        }
        if (log.rewrite.load()) {
            waveOutPrepareHeader(device, header, sizeof(WAVEHDR));
            waveOutWrite(device, header, sizeof(WAVEHDR));
        }
        log.done.store(done);
    }
    log.running.fetch_sub(1);
    if (message == WOM_CLOSE) {
        log.closed = true;
    }
}

class PooledLayerTest : public ::testing::TestWithParam<DeviceKind> {
protected:
    void SetUp() override {
        platform::UseVirtualAudio();
        const DeviceKind& kind = GetParam();
        if (kind.realTime) {
            va::SetRealTime(true);
        }
        if (std::string(kind.driver) == "wav") {
            const std::string path = std::string(QV_BINARY_DIR) + "/winmm_layer_test.wav";
            ASSERT_TRUE(platform::SelectAudioDriver(("wav:" + path).c_str()));
        } else if (*kind.driver != '\0') {
            ASSERT_TRUE(platform::SelectAudioDriver(kind.driver));
        }
    }
    void TearDown() override { platform::UseVirtualAudio(); }

    bool Paced() const { return GetParam().paced; }

    HWAVEOUT Open(DeviceLog& log) {
        HWAVEOUT out = nullptr;
        EXPECT_EQ(
            waveOutOpen(&out, WAVE_MAPPER, &kVoice, reinterpret_cast<DWORD_PTR>(&LoggedOutputProc),
                        reinterpret_cast<DWORD_PTR>(&log), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
        return out;
    }

    // Lets `count` more buffers of the latest output finish (stepped), or
    // waits until that many have (paced). False when they did not.
    bool Run(DeviceLog& log, int count) {
        const int target = log.done.load() + count;
        if (!Paced()) {
            va::FinishOutput(static_cast<size_t>(count));
        }
        return Eventually([&] { return log.done.load() >= target; });
    }
};

// Notices came in order, one at a time and never on this thread: OPEN, then
// done notices for the `count` headers at `first`, round and round, then
// CLOSE.
void ExpectInOrder(DeviceLog& log, const WAVEHDR* first, size_t count, const std::string& what) {
    std::lock_guard<std::mutex> hold(log.mutex);
    EXPECT_FALSE(log.overlapped.load()) << what;
    ASSERT_GE(log.messages.size(), 2u) << what;
    EXPECT_EQ(log.messages.front(), WOM_OPEN) << what;
    EXPECT_EQ(log.messages.back(), WOM_CLOSE) << what;
    for (size_t i = 1; i + 1 < log.messages.size(); ++i) {
        EXPECT_EQ(log.messages[i], WOM_DONE) << what << ", notice " << i;
    }
    for (size_t i = 0; i < log.headers.size(); ++i) {
        EXPECT_EQ(log.headers[i], first + i % count) << what << ", done " << i;
    }
    for (const std::thread::id& thread : log.threads) {
        EXPECT_NE(thread, std::this_thread::get_id()) << what;
    }
}

std::vector<WAVEHDR> Headers(std::vector<std::vector<char>>& buffers) {
    std::vector<WAVEHDR> headers(buffers.size());
    for (size_t i = 0; i < buffers.size(); ++i) {
        headers[i] = WAVEHDR{};
        headers[i].lpData = buffers[i].data();
        headers[i].dwBufferLength = static_cast<DWORD>(buffers[i].size());
    }
    return headers;
}

// Queues the `count` headers at `first` while the output is paused, so that
// none finishes (and goes round again) before all are queued.
void Write(HWAVEOUT out, WAVEHDR* first, size_t count) {
    ASSERT_EQ(waveOutPause(out), MMSYSERR_NOERROR);
    for (WAVEHDR* header = first; header != first + count; ++header) {
        ASSERT_EQ(waveOutPrepareHeader(out, header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(out, header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveOutRestart(out), MMSYSERR_NOERROR);
}

TEST_P(PooledLayerTest, HeadersGoRoundFromInsideTheirNoticesUntilAResetReturnsThem) {
    DeviceLog log;
    log.rewrite = true;
    HWAVEOUT out = Open(log);
    std::vector<std::vector<char>> buffers(3, std::vector<char>(64, 'x'));
    std::vector<WAVEHDR> headers = Headers(buffers);
    Write(out, headers.data(), headers.size());
    ASSERT_TRUE(Run(log, 12));
    log.rewrite = false;
    // From this thread: every header is back, its notice returned, before
    // the reset returns.
    ASSERT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
    const int returned = log.done.load();
    for (const WAVEHDR& header : headers) {
        EXPECT_EQ(header.dwFlags, WHDR_PREPARED | WHDR_DONE);
    }
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    EXPECT_TRUE(log.closed.load());  // the close notice returned before the close
    EXPECT_EQ(log.done.load(), returned);
    ExpectInOrder(log, headers.data(), headers.size(), GetParam().name);
    EXPECT_EQ(waveOutWrite(out, &headers[0], sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
}

TEST_P(PooledLayerTest, ResetAndCloseFromInsideANotice) {
    DeviceLog log;
    log.actAt = 2;
    log.act = [](HWAVEOUT device, DeviceLog&) {
        // Only marks the queued headers; their notices follow this one.
        EXPECT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutClose(device), MMSYSERR_INVALHANDLE);  // already closing
    };
    HWAVEOUT out = Open(log);
    std::vector<std::vector<char>> buffers(8, std::vector<char>(64, 'x'));
    std::vector<WAVEHDR> headers = Headers(buffers);
    Write(out, headers.data(), headers.size());
    ASSERT_TRUE(Run(log, 2));
    ASSERT_TRUE(Eventually([&] { return log.closed.load(); }));
    EXPECT_EQ(log.done.load(), 8);
    for (const WAVEHDR& header : headers) {
        EXPECT_EQ(header.dwFlags, WHDR_PREPARED | WHDR_DONE);
    }
    ExpectInOrder(log, headers.data(), headers.size(), GetParam().name);
    EXPECT_TRUE(Eventually([&] { return waveOutClose(out) == MMSYSERR_INVALHANDLE; }));
}

TEST_P(PooledLayerTest, AHeaderWrittenDuringAResetComesBackUnplayed) {
    DeviceLog log;
    log.actAt = 1;
    log.act = [](HWAVEOUT device, DeviceLog& self) {
        // A notice that writes its header again just after a reset from
        // another thread has begun (and, most likely, returned the queue).
        self.acting = true;
        EXPECT_TRUE(Eventually([&] { return self.resetting.load(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(waveOutWrite(device, self.current, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    };
    HWAVEOUT out = Open(log);
    std::vector<std::vector<char>> buffers(3, std::vector<char>(64, 'x'));
    std::vector<WAVEHDR> headers = Headers(buffers);
    Write(out, headers.data(), headers.size());
    std::thread resetter([&] {
        ASSERT_TRUE(Eventually([&] { return log.acting.load(); }));
        log.resetting = true;
        EXPECT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
    });
    EXPECT_TRUE(Run(log, 1));
    resetter.join();
    // Nothing stayed queued: the close goes through, and every header is
    // back, the one written during the reset last.
    for (const WAVEHDR& header : headers) {
        EXPECT_EQ(header.dwFlags, WHDR_PREPARED | WHDR_DONE);
    }
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    EXPECT_EQ(log.done.load(), 4);
    ExpectInOrder(log, headers.data(), headers.size(), GetParam().name);
}

TEST_P(PooledLayerTest, ANoticeMayResetAndCloseAnotherDevice) {
    // On paced devices every pair does it at once, so the shared threads
    // may all wait for devices that only they could serve.
    const int pairs = Paced() ? 12 : 1;
    std::vector<DeviceLog> victims(pairs);
    std::vector<DeviceLog> actors(pairs);
    std::vector<std::vector<char>> buffers(2 * pairs, std::vector<char>(64, 'x'));
    std::vector<WAVEHDR> headers = Headers(buffers);
    std::vector<HWAVEOUT> victimHandles;
    for (int i = 0; i < pairs; ++i) {
        victimHandles.push_back(Open(victims[i]));
        WAVEHDR& queued = headers[2 * i];
        waveOutPrepareHeader(victimHandles.back(), &queued, sizeof(WAVEHDR));
        if (Paced()) {
            waveOutPause(victimHandles.back());  // keeps its header queued
        }
        waveOutWrite(victimHandles.back(), &queued, sizeof(WAVEHDR));
    }
    std::vector<HWAVEOUT> actorHandles;
    for (int i = 0; i < pairs; ++i) {
        actors[i].actAt = 1;
        actors[i].other = victimHandles[i];
        actors[i].act = [](HWAVEOUT, DeviceLog& self) {
            EXPECT_EQ(waveOutReset(self.other), MMSYSERR_NOERROR);
            EXPECT_EQ(waveOutClose(self.other), MMSYSERR_NOERROR);
        };
        actorHandles.push_back(Open(actors[i]));
        WAVEHDR& played = headers[2 * i + 1];
        waveOutPrepareHeader(actorHandles.back(), &played, sizeof(WAVEHDR));
        waveOutWrite(actorHandles.back(), &played, sizeof(WAVEHDR));
    }
    ASSERT_TRUE(Run(actors.back(), 1));
    for (int i = 0; i < pairs; ++i) {
        ASSERT_TRUE(Eventually([&] { return actors[i].done.load() == 1; })) << i;
        // The victim's notices all returned inside the actor's notice.
        EXPECT_TRUE(victims[i].closed.load()) << i;
        EXPECT_EQ(victims[i].done.load(), 1) << i;
        EXPECT_EQ(waveOutClose(actorHandles[i]), MMSYSERR_NOERROR) << i;
        ExpectInOrder(victims[i], &headers[2 * i], 1, "victim " + std::to_string(i));
        ExpectInOrder(actors[i], &headers[2 * i + 1], 1, "actor " + std::to_string(i));
    }
}

TEST_P(PooledLayerTest, InputStopsKeepsItsQueueAndResetReturnsIt) {
    Recorder recorder;
    HWAVEIN in = nullptr;
    ASSERT_EQ(waveInOpen(&in, WAVE_MAPPER, &kVoice, reinterpret_cast<DWORD_PTR>(&InputProc),
                         reinterpret_cast<DWORD_PTR>(&recorder), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    Buffers buffers(6, 640);  // 40 ms each
    for (WAVEHDR& header : buffers.headers) {
        waveInPrepareHeader(in, &header, sizeof(WAVEHDR));
        waveInAddBuffer(in, &header, sizeof(WAVEHDR));
    }
    auto count = [&] {
        const std::vector<UINT> messages = recorder.Messages();
        return std::count(messages.begin(), messages.end(), WIM_DATA);
    };
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
    if (!Paced()) {
        va::FinishInput(1);
    }
    ASSERT_TRUE(Eventually([&] { return count() >= 1; }));
    ASSERT_EQ(waveInStop(in), MMSYSERR_NOERROR);
    // The stop returned the buffer being recorded (its notice may follow);
    // the rest stay queued, though each would take only 40 ms.
    const auto returned = std::count_if(buffers.headers.begin(), buffers.headers.end(),
                                        [](const WAVEHDR& h) { return h.dwFlags & WHDR_DONE; });
    EXPECT_LT(returned, 6);
    ASSERT_TRUE(Eventually([&] { return count() == returned; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(count(), returned);
    ASSERT_EQ(waveInReset(in), MMSYSERR_NOERROR);
    EXPECT_EQ(count(), 6);
    for (const WAVEHDR& header : buffers.headers) {
        EXPECT_EQ(header.dwFlags, WHDR_PREPARED | WHDR_DONE);
    }
    EXPECT_EQ(buffers.headers[0].dwBytesRecorded, 640u);
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(recorder.Messages().back(), WIM_CLOSE);
    for (const Notice& notice : recorder.Take()) {
        EXPECT_NE(notice.thread, std::this_thread::get_id());
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, PooledLayerTest, ::testing::ValuesIn(kDeviceKinds),
                         [](const ::testing::TestParamInfo<DeviceKind>& kind) {
                             return std::string(kind.param.name);
                         });

// Many null outputs at once, each with `perDevice` buffers going round from
// inside its own notices, all played `rounds` times at least.
struct ManyDevices {
    ManyDevices(int devices, int buffersPerDevice, int rounds)
        : perDevice(buffersPerDevice),
          logs(devices),
          buffers(devices * perDevice, std::vector<char>(64, 'x')),  // 4 ms
          headers(Headers(buffers)) {
        EXPECT_TRUE(platform::SelectAudioDriver("null"));
        for (int i = 0; i < devices; ++i) {
            logs[i].rewrite = true;
            HWAVEOUT out = nullptr;
            EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &kVoice,
                                  reinterpret_cast<DWORD_PTR>(&LoggedOutputProc),
                                  reinterpret_cast<DWORD_PTR>(&logs[i]), CALLBACK_FUNCTION),
                      MMSYSERR_NOERROR);
            outs.push_back(out);
            Write(out, First(i), perDevice);
        }
        for (DeviceLog& log : logs) {
            EXPECT_TRUE(Eventually([&] { return log.done.load() >= rounds * perDevice; }));
        }
    }
    ~ManyDevices() { platform::UseVirtualAudio(); }
    WAVEHDR* First(int device) { return &headers[device * perDevice]; }

    const int perDevice;
    std::vector<DeviceLog> logs;
    std::vector<std::vector<char>> buffers;
    std::vector<WAVEHDR> headers;
    std::vector<HWAVEOUT> outs;
};

// Many paced devices at once, each headers going round from inside its own
// notices: each keeps its order, and all of them share the layer's few
// threads.
TEST(PooledDevices, ManyDevicesShareAFewThreadsAndKeepTheirOwnOrder) {
    constexpr int kDevices = 200;
    ManyDevices many(kDevices, 3, 3);
    std::vector<DeviceLog>& logs = many.logs;
    std::vector<HWAVEOUT>& outs = many.outs;
    // Half are reset while the others still play.
    for (int i = 0; i < kDevices; ++i) {
        logs[i].rewrite = false;
        if (i % 2 == 0) {
            ASSERT_EQ(waveOutReset(outs[i]), MMSYSERR_NOERROR);
        }
    }
    std::set<std::thread::id> threads;
    for (int i = 0; i < kDevices; ++i) {
        if (i % 2 != 0) {
            ASSERT_EQ(waveOutReset(outs[i]), MMSYSERR_NOERROR);
        }
        ASSERT_EQ(waveOutClose(outs[i]), MMSYSERR_NOERROR);
        ExpectInOrder(logs[i], many.First(i), 3, "device " + std::to_string(i));
        std::lock_guard<std::mutex> hold(logs[i].mutex);
        threads.insert(logs[i].threads.begin(), logs[i].threads.end());
    }
    EXPECT_FALSE(threads.count(std::this_thread::get_id()));
    EXPECT_LE(threads.size(), platform::DevicePool::DefaultThreads());
}

// A test's fresh start closes playing paced devices at once: no notice runs
// after it, and their handles are gone.
TEST(PooledDevices, CloseAllEndsPlayingDevicesWithoutNotices) {
    constexpr int kDevices = 50;
    ManyDevices many(kDevices, 2, 3);
    std::vector<DeviceLog>& logs = many.logs;
    platform::CloseAllWaveDevices();
    std::vector<size_t> seen;
    for (DeviceLog& log : logs) {
        std::lock_guard<std::mutex> hold(log.mutex);
        seen.push_back(log.messages.size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // five buffers' time
    for (int i = 0; i < kDevices; ++i) {
        std::lock_guard<std::mutex> hold(logs[i].mutex);
        EXPECT_EQ(logs[i].messages.size(), seen[i]) << i;
        EXPECT_NE(logs[i].messages.back(), UINT(WOM_CLOSE)) << i;
        EXPECT_EQ(waveOutWrite(many.outs[i], many.First(i), sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    }
}

}  // namespace
