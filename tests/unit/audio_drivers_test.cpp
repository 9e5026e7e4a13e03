// The drivers behind the WinMM layer that need no test stepping: null and
// wav run in real time, and so does the virtual device in real-time mode.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/audio.h"
#include "framebuffer/audio_frame_buffer.h"
#include "platform/posix/testing/kernel_test_hooks.h"
#include "platform/posix/winmm/audio_driver.h"
#include "platform/win32.h"
#include "eventually.h"
#include "store_fixture.h"
#include "virtual_device_fixture.h"

namespace {

namespace va = platform::virtual_audio;

// Runs the null, wav and virtual drivers through the waveOut and waveIn calls and checks the
// buffers, files and messages they leave. The drivers finish buffers in their own time, so a test
// queues headers, counts the done notices in an atomic and polls it with Eventually before it
// looks at results. The selected driver is shared by the whole process, and the fixture selects
// the virtual one again around the tests. The wav tests read the file at fixed offsets in its
// 80-byte header and take failure messages from a debug sink.
constexpr WAVEFORMATEX kVoice = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
// In bytes: 10 ms at 8000 samples a second is 80 samples of 2 bytes.
constexpr DWORD kTenMs = 160;

using qvtest::Eventually;
namespace fs = std::filesystem;

// The wav driver's header: RIFF (12), JUNK or ds64 (36), fmt (24), data (8).
constexpr size_t kWavHeader = 80;

// The last read usually comes up short and sets the stream's fail state, so the loop goes by
// gcount and not by the stream itself. With a limit it stops after the chunk that reaches it and
// trims the rest: for 80 it reads one chunk of 4096, which keeps the 4 GiB test from loading its
// whole file.
std::string ReadAll(const fs::path& path, size_t limit = SIZE_MAX) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes;
    char chunk[4096];
    while (bytes.size() < limit && file.read(chunk, sizeof chunk).gcount() > 0) {
        bytes.append(chunk, size_t(file.gcount()));
    }
    return bytes.substr(0, limit);
}

// Reads a little-endian number by starting at its highest byte: 40 1F 00 00 gives 0x1F40, which is
// 8000. at() throws on a file that is too short instead of reading past its end.
uint64_t Le(const std::string& bytes, size_t at, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = value << 8 | uint8_t(bytes.at(at + size_t(i)));
    }
    return value;
}

// Counts done notices; the header flags may be read once the count is in.
void CALLBACK CountDone(HDRVR, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
    // The callback is also told of the open and the close, which must not count as finished
    // buffers.
    if (message == WOM_DONE || message == WIM_DATA) {
        reinterpret_cast<std::atomic<int>*>(instance)->fetch_add(1);
    }
}

// Plays `buffers` through a freshly opened output, waits for all of them and
// closes.
void PlayThrough(std::vector<std::vector<char>>& buffers) {
    // The device keeps pointers to this counter, to the headers and to the caller's buffers, so
    // all of them have to live until the close below.
    std::atomic<int> done{0};
    HWAVEOUT out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &kVoice, reinterpret_cast<DWORD_PTR>(&CountDone),
                          reinterpret_cast<DWORD_PTR>(&done), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    // Sized once before the first write; growing it later would move headers the device already
    // points to.
    std::vector<WAVEHDR> headers(buffers.size());
    for (size_t i = 0; i < buffers.size(); ++i) {
        headers[i] = WAVEHDR{};
        headers[i].lpData = buffers[i].data();
        headers[i].dwBufferLength = static_cast<DWORD>(buffers[i].size());
        waveOutPrepareHeader(out, &headers[i], sizeof(WAVEHDR));
        waveOutWrite(out, &headers[i], sizeof(WAVEHDR));
    }
    EXPECT_TRUE(Eventually([&] { return done.load() == static_cast<int>(buffers.size()); }));
    for (const WAVEHDR& header : headers) {
        // An exact match, so it also proves that WHDR_INQUEUE has been cleared.
        EXPECT_EQ(header.dwFlags, WHDR_PREPARED | WHDR_DONE);
    }
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
}

// Selecting the virtual driver on both sides keeps a test's choice, such as a wav path, from
// reaching the next test.
class AudioDriversTest : public ::testing::Test {
protected:
    void SetUp() override { platform::UseVirtualAudio(); }
    void TearDown() override { platform::UseVirtualAudio(); }
};

TEST_F(AudioDriversTest, SettingsNameDrivers) {
    EXPECT_TRUE(platform::SelectAudioDriver("null"));
    EXPECT_STREQ(platform::CurrentAudioDriver().name, "null");
    EXPECT_TRUE(platform::SelectAudioDriver("virtual"));
    EXPECT_STREQ(platform::CurrentAudioDriver().name, "virtual");
    EXPECT_FALSE(platform::SelectAudioDriver("wav"));  // needs a path
    EXPECT_FALSE(platform::SelectAudioDriver("wav:"));
    EXPECT_FALSE(platform::SelectAudioDriver("speakers"));
    EXPECT_FALSE(platform::SelectAudioDriver(nullptr));
    EXPECT_STREQ(platform::CurrentAudioDriver().name, "virtual");  // unchanged by refusals
}

// A program's own driver can be named; one that takes a built-in's name
// does not replace it.
TEST_F(AudioDriversTest, AddedDriversAreNamedAfterTheBuiltInOnes) {
    // Static because the selected driver is later compared by address with kOwn: the layer refers
    // to these very objects, so they must outlive the test body.
    static const platform::AudioDriver kImpostor = [] {
        platform::AudioDriver driver = platform::kNullDriver;
        driver.name = "wav";  // selecting it would need no path
        return driver;
    }();
    static const platform::AudioDriver kOwn = [] {
        platform::AudioDriver driver = platform::kNullDriver;
        driver.name = "own";
        return driver;
    }();
    // Shows that the name is unknown until the driver is added.
    EXPECT_FALSE(platform::SelectAudioDriver("own"));
    platform::AddAudioDriver(kImpostor);
    platform::AddAudioDriver(kOwn);
    EXPECT_FALSE(platform::SelectAudioDriver("wav")) << "the built-in wav, which needs a path";
    ASSERT_TRUE(platform::SelectAudioDriver("own"));
    EXPECT_EQ(&platform::CurrentAudioDriver(), &kOwn);
    ASSERT_TRUE(platform::SelectAudioDriver("virtual"));
    EXPECT_EQ(&platform::CurrentAudioDriver(), &platform::kVirtualDriver);
}

TEST_F(AudioDriversTest, NullDriverFinishesOutputAndRecordsSilence) {
    ASSERT_TRUE(platform::SelectAudioDriver("null"));
    std::vector<std::vector<char>> buffers(3, std::vector<char>(kTenMs, 'x'));
    PlayThrough(buffers);

    std::atomic<int> done{0};
    HWAVEIN in = nullptr;
    ASSERT_EQ(waveInOpen(&in, WAVE_MAPPER, &kVoice, reinterpret_cast<DWORD_PTR>(&CountDone),
                         reinterpret_cast<DWORD_PTR>(&done), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    // Filled with 'x', so the zeros expected below can only have been written by the driver.
    std::vector<char> bytes(kTenMs, 'x');
    WAVEHDR header{};
    header.lpData = bytes.data();
    header.dwBufferLength = kTenMs;
    waveInPrepareHeader(in, &header, sizeof(WAVEHDR));
    waveInAddBuffer(in, &header, sizeof(WAVEHDR));
    waveInStart(in);
    EXPECT_TRUE(Eventually([&] { return done.load() == 1; }));
    EXPECT_EQ(header.dwBytesRecorded, kTenMs);
    EXPECT_EQ(bytes, std::vector<char>(kTenMs, 0));
    waveInReset(in);
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(mixerGetNumDevs(), 0u);
}

TEST_F(AudioDriversTest, WavDriverWritesWhatWasPlayed) {
    const std::string path = std::string(QV_BINARY_DIR) + "/wav_driver_test.wav";
    // A file left by an earlier run must not be taken for this one's.
    std::remove(path.c_str());
    ASSERT_TRUE(platform::SelectAudioDriver(("wav:" + path).c_str()));
    std::vector<std::vector<char>> buffers;
    std::string expected;
    for (int i = 0; i < 3; ++i) {
        // One letter per buffer, so buffers written in the wrong order or twice show up in the
        // data.
        buffers.emplace_back(kTenMs, static_cast<char>('a' + i));
        expected.append(buffers.back().begin(), buffers.back().end());
    }
    PlayThrough(buffers);
    // A second output of another format is refused; the file keeps its own.
    HWAVEOUT out = nullptr;
    WAVEFORMATEX stereo = {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &stereo, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);

    // RIFF, a JUNK chunk that holds the room for RF64's sizes, fmt, data.
    const std::string wav = ReadAll(path);
    // 80 bytes of header and three buffers of 160 make 560.
    ASSERT_EQ(wav.size(), kWavHeader + expected.size());
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // A RIFF size leaves out its own tag and size field, the first 8 bytes: 552 here.
    EXPECT_EQ(Le(wav, 4, 4), wav.size() - 8);
    EXPECT_EQ(wav.substr(8, 8), "WAVEJUNK");
    // The chunk's 8-byte head and 28 bytes of content fill 12 to 48, which is where fmt has to
    // begin.
    EXPECT_EQ(Le(wav, 16, 4), 28u);
    EXPECT_EQ(wav.substr(20, 28), std::string(28, '\0'));
    EXPECT_EQ(wav.substr(48, 4), "fmt ");
    EXPECT_EQ(Le(wav, 52, 4), 16u);
    EXPECT_EQ(Le(wav, 56, 2), 1u);      // PCM
    EXPECT_EQ(Le(wav, 58, 2), 1u);      // mono
    EXPECT_EQ(Le(wav, 60, 4), 8000u);   // sample rate
    EXPECT_EQ(Le(wav, 64, 4), 16000u);  // byte rate
    EXPECT_EQ(Le(wav, 68, 2), 2u);      // block
    EXPECT_EQ(Le(wav, 70, 2), 16u);     // bits
    EXPECT_EQ(wav.substr(72, 4), "data");
    EXPECT_EQ(Le(wav, 76, 4), expected.size());
    EXPECT_EQ(wav.substr(kWavHeader), expected);
}

// Debug output of the layer, kept for a test to read.
std::mutex g_debugLock;
// Guarded by g_debugLock, so the sink may append from another thread while a test reads.
std::string g_debug;
void KeepDebug(const char* text) {
    std::lock_guard<std::mutex> hold(g_debugLock);
    g_debug += text;
}
// Returns a copy, so the caller can search it without holding the lock.
std::string Debug() {
    std::lock_guard<std::mutex> hold(g_debugLock);
    return g_debug;
}

class WavDriverTest : public AudioDriversTest {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> hold(g_debugLock);
            g_debug.clear();
        }
        platform::SetDebugOutputSink(KeepDebug);
        fs::create_directories(folder);
    }
    // The base class goes first, so the layer is off the wav driver before its folder is removed.
    // The error_code form keeps a failed removal from throwing.
    void TearDown() override {
        AudioDriversTest::TearDown();
        platform::SetDebugOutputSink(nullptr);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Named after the running test, so the tests of this fixture do not meet each other's files.
    fs::path folder =
        fs::path(QV_BINARY_DIR) /
        ("wav-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
};

TEST_F(WavDriverTest, AFailedWriteIsReportedAndLaterOutputsDoNotOpen) {
    // A device that takes nothing: its header cannot be written, the open fails.
    ASSERT_TRUE(platform::SelectAudioDriver("wav:/dev/full"));
    HWAVEOUT out = nullptr;
    EXPECT_NE(waveOutOpen(&out, WAVE_MAPPER, &kVoice, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_NE(Debug().find("device failed: wav: cannot write '/dev/full': " +
                           std::string(std::strerror(ENOSPC))),
              std::string::npos)
        << Debug();
}

TEST_F(WavDriverTest, AWriteThatFailsMidStreamIsReportedAndTheSoundSoFarStaysWhole) {
    // The file may grow by one buffer beyond its header, as a disk that fills.
    const fs::path path = folder / "full.wav";
    ASSERT_TRUE(platform::SelectAudioDriver(("wav:" + path.string()).c_str()));
    struct sigaction ignore {};
    struct sigaction before {};
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with
    // EFBIG, the error the message below has to name.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &before), 0);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // 80 + 160 is 240 bytes, so the first buffer fits and the second does not. Only the soft limit
    // is lowered; the hard one stays, which lets the saved value be put back.
    small.rlim_cur = kWavHeader + kTenMs;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<std::vector<char>> buffers(3, std::vector<char>(kTenMs, 'y'));
    PlayThrough(buffers);  // the stream keeps its pace: the host is not held up
    HWAVEOUT out = nullptr;
    // Tried while the limit still holds, after the failure of the first output.
    const MMRESULT later = waveOutOpen(&out, WAVE_MAPPER, &kVoice, 0, 0, CALLBACK_NULL);
    // Both settings go back before the checks, so that nothing they write is cut off by the limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &before, nullptr);

    EXPECT_NE(later, MMSYSERR_NOERROR);
    EXPECT_NE(Debug().find("device failed: wav: cannot write '" + path.string() +
                           "': " + std::strerror(EFBIG)),
              std::string::npos)
        << Debug();
    const std::string wav = ReadAll(path);
    ASSERT_EQ(wav.size(), kWavHeader + kTenMs);
    // The sizes must describe the 240 bytes that reached the file (232 and 160), not the three
    // buffers that were played.
    EXPECT_EQ(Le(wav, 4, 4), wav.size() - 8);
    EXPECT_EQ(Le(wav, 76, 4), kTenMs);
}

TEST_F(WavDriverTest, ASymlinkInPlaceOfTheFileIsNotFollowed) {
    // The link's target keeps its bytes whether it exists or not.
    for (bool targetExists : {true, false}) {
        SCOPED_TRACE(targetExists ? "to a file" : "to nothing");
        const fs::path target = folder / (targetExists ? "precious" : "nothing");
        const fs::path link = folder / (targetExists ? "out.wav" : "dangling.wav");
        if (targetExists) {
            std::ofstream(target) << "keep me";
        }
        // The target of the dangling link does not exist, so an open that followed the link would
        // create it; the check on "nothing" below catches that.
        fs::create_symlink(target, link);
        ASSERT_TRUE(platform::SelectAudioDriver(("wav:" + link.string()).c_str()));
        HWAVEOUT out = nullptr;
        EXPECT_NE(waveOutOpen(&out, WAVE_MAPPER, &kVoice, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        EXPECT_TRUE(fs::is_symlink(link));
        if (targetExists) {
            EXPECT_EQ(ReadAll(target), "keep me");
        } else {
            EXPECT_FALSE(fs::exists(target));
        }
        // The log is not cleared between the two rounds; the link's own path in the message tells
        // them apart.
        EXPECT_NE(Debug().find("cannot open '" + link.string()), std::string::npos) << Debug();
    }
}

// A file that outgrows the 32-bit sizes of RIFF becomes RF64 and keeps all
// its sound. The file is made sparse up to just below the boundary, so the
// test writes a few buffers, not 4 GiB: the sizes follow the file's end.
TEST_F(WavDriverTest, PastFourGibibytesTheFileBecomesRf64) {
    const fs::path path = folder / "long.wav";
    ASSERT_TRUE(platform::SelectAudioDriver(("wav:" + path.string()).c_str()));
    std::atomic<int> done{0};
    HWAVEOUT out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &kVoice, reinterpret_cast<DWORD_PTR>(&CountDone),
                          reinterpret_cast<DWORD_PTR>(&done), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    // After the first buffer the RIFF size is exactly the largest there is.
    const uint64_t kLimit = 0xFFFFFFFFull;
    // The RIFF size is the file's length less 8. Starting at 4294967143, a buffer of 160 brings
    // the length to 4294967303 and the size to exactly 0xFFFFFFFF.
    const uint64_t sparseEnd = kLimit + 8 - kTenMs;
    // Done after the open, which has already written the header; stretching the file moves its end
    // without storing the bytes between.
    ASSERT_EQ(truncate(path.c_str(), off_t(sparseEnd)), 0);
    std::vector<char> first(kTenMs, 'a');
    std::vector<char> second(kTenMs, 'b');
    WAVEHDR headers[2] = {};
    headers[0].lpData = first.data();
    headers[1].lpData = second.data();
    for (WAVEHDR& header : headers) {
        header.dwBufferLength = kTenMs;
        waveOutPrepareHeader(out, &header, sizeof(WAVEHDR));
    }

    waveOutWrite(out, &headers[0], sizeof(WAVEHDR));
    // The header is read as soon as the notice arrives, so the driver has to bring the sizes up to
    // date before it reports a buffer done.
    ASSERT_TRUE(Eventually([&] { return done.load() == 1; }));
    std::string head = ReadAll(path, kWavHeader);
    EXPECT_EQ(head.substr(0, 4), "RIFF");
    EXPECT_EQ(Le(head, 4, 4), kLimit);
    EXPECT_EQ(head.substr(12, 4), "JUNK");
    EXPECT_EQ(Le(head, 76, 4), sparseEnd + kTenMs - kWavHeader);

    // These 160 bytes push the RIFF size past 32 bits, and the header has to change its form in
    // place.
    waveOutWrite(out, &headers[1], sizeof(WAVEHDR));
    ASSERT_TRUE(Eventually([&] { return done.load() == 2; }));
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    const uint64_t fileBytes = sparseEnd + 2 * kTenMs;
    EXPECT_EQ(fs::file_size(path), fileBytes);
    head = ReadAll(path, kWavHeader);
    EXPECT_EQ(head.substr(0, 4), "RF64");
    // In RF64 the old 32-bit size fields are all ones, which sends a reader to the 64-bit sizes in
    // ds64.
    EXPECT_EQ(Le(head, 4, 4), kLimit);
    // ds64 takes the place of JUNK at the same 28 bytes, so fmt, data and the sound stay where
    // they were.
    EXPECT_EQ(head.substr(8, 8), "WAVEds64");
    EXPECT_EQ(Le(head, 16, 4), 28u);
    EXPECT_EQ(Le(head, 20, 8), fileBytes - 8);                 // RIFF size
    EXPECT_EQ(Le(head, 28, 8), fileBytes - kWavHeader);        // data size
    EXPECT_EQ(Le(head, 36, 8), (fileBytes - kWavHeader) / 2);  // samples
    EXPECT_EQ(Le(head, 44, 4), 0u);                            // no table
    EXPECT_EQ(head.substr(48, 4), "fmt ");
    EXPECT_EQ(Le(head, 60, 4), 8000u);
    EXPECT_EQ(head.substr(72, 4), "data");
    EXPECT_EQ(Le(head, 76, 4), kLimit);
    std::ifstream file(path, std::ios::binary);
    // Skips the sparse part, so only the two buffers are read back.
    file.seekg(std::streamoff(sparseEnd));
    std::string tail(2 * kTenMs, '\0');
    file.read(&tail[0], std::streamsize(tail.size()));
    EXPECT_EQ(tail, std::string(kTenMs, 'a') + std::string(kTenMs, 'b'));
}

TEST_F(AudioDriversTest, VirtualDeviceInRealTimePlaysTheStoreByItself) {
    platform::UseVirtualAudio();
    // The device now moves on by itself, so the test only waits and never steps it.
    va::SetRealTime(true);
    auto store = qvtest::MakeStore();
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t i = 0; i < 8; ++i) {
        frames.push_back(qvtest::FramePattern(320, i + 1));
        qvtest::PutPattern(*store, 320, i + 1);
    }
    CAudio audio;
    // A plain pointer: the store still belongs to this test and has to outlive the playback.
    audio.frameBuffer = store.get();
    ASSERT_EQ(audio.WaveOutOpen(3), 1u);
    // The store's 8 frames are expected from the eleventh played buffer on, so 10 + 8 have to be
    // out before the comparison.
    EXPECT_TRUE(Eventually([] { return va::Played().size() >= 18; }));
    audio.WaveOutClose();
    // Taken after the close, so the list is compared as it stood once playback had ended.
    const auto played = va::Played();
    ASSERT_GE(played.size(), 18u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(played[10 + i], frames[i]);
    }
}

}  // namespace
