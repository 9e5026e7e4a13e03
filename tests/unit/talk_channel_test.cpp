// The talk channel on the virtual microphone: packets, time stamps, the
// refusals, faults of the encoder and of the host, and the stop handshake.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "hi_voice.h"
#include "platform/posix/testing/kernel_test_hooks.h"
#include "platform/posix/testing/virtual_audio.h"
#include "qvaudio.h"
#include "talk/talk_encoder.h"
#include "talk/talk_packet.h"
#include "voice_frames.h"

namespace va = platform::virtual_audio;

namespace {

// One recorded buffer is 320 samples of 16-bit mono, 320 * 2 = 640 bytes; the tests slice the tone
// in steps of 320 samples to match.
constexpr size_t kBufferBytes = 640;
constexpr DWORD kMicStart = 1000;

struct Packet {
    std::vector<uint8_t> bytes;
    uint64_t timestamp;
};

// What the host's callback saw. Written on the device's thread, read by the
// test after the stepping call that delivered it has returned.
struct Host {
    // Guards packets and lastUser. throwing is read outside the lock, so a test sets it before the
    // channel opens.
    std::mutex mutex;
    std::vector<Packet> packets;
    QVUSER lastUser = 0;
    bool throwing = false;

    static int32_t QVAPI Receive(QVUSER user, const uint8_t* packet, int32_t length, uint32_t low,
                                 uint32_t high) {
        // The user value is the Host's own address, so it must be nonzero and the Host must
        // outlive the channel.
        Host* host = reinterpret_cast<Host*>(user);
        {
            std::lock_guard<std::mutex> hold(host->mutex);
            // The bytes are copied because the pointer is only borrowed for the call. high is
            // widened before the shift, since shifting a 32-bit value by 32 is undefined; high 1
            // and low 20 give 4294967316.
            host->packets.push_back({std::vector<uint8_t>(packet, packet + length),
                                     (static_cast<uint64_t>(high) << 32) | low});
            host->lastUser = user;
        }
        // The packet is already recorded when this throws, so a failing callback still shows up in
        // Packets().
        if (host->throwing) {
            throw std::runtime_error("the host's callback fails");
        }
        return 0;
    }
    std::vector<Packet> Packets() {
        std::lock_guard<std::mutex> hold(mutex);
        return packets;
    }
};

std::vector<uint64_t> Stamps(const std::vector<Packet>& packets) {
    std::vector<uint64_t> stamps;
    for (const Packet& p : packets) {
        stamps.push_back(p.timestamp);
    }
    return stamps;
}

// Takes the first control of the first microphone line found under any destination. The 0 returned
// when there is none differs from both kMicStart and the raised 65535, so a missing line cannot
// pass for either; at() throws when the mixer index is out of range.
DWORD MicrophoneVolume(size_t mixer = 0) {
    std::vector<platform::MixerModel> mixers = va::Mixers();
    for (const platform::MixerDestinationModel& d : mixers.at(mixer).destinations) {
        for (const platform::MixerLineModel& source : d.sources) {
            if (source.componentType == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) {
                return source.controls.at(0).value;
            }
        }
    }
    return 0;
}

// Reaches the object behind the handle, for state the C interface does not show. Use it only
// before QV_CloseTalkEncode.
CTalkEncoder* Talk(QVHANDLE handle) {
    return static_cast<CTalkEncoder*>(handle);
}

// Each test starts with sleeps that return at once, the virtual device and two mixers whose
// microphones stand at kMicStart. The host and the tone are members, so they outlive every channel
// a test opens.
class TalkChannel : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetSleepHook([](DWORD) {});
        platform::UseVirtualAudio();
        va::SetMixers({va::StandardMixer(0, kMicStart), va::StandardMixer(0, kMicStart)});
    }
    void TearDown() override {
        // Checked before the reset, which drops open inputs and would hide one that a test left
        // behind.
        EXPECT_EQ(va::OpenInputs(), 0u);
        va::Reset();
        platform::SetSleepHook(nullptr);
    }

    QVHANDLE Open(const TalkEncodeConfig* config) {
        return QV_OpenTalkEncode(config, &Host::Receive, reinterpret_cast<QVUSER>(&host));
    }
    QVHANDLE Open() { return Open(&config_); }

    // Feeds `buffers` recorded buffers of a 1 kHz tone and lets the device
    // return them.
    void Record(size_t buffers) {
        // fed carries over between calls, so successive recordings continue the tone without a
        // jump and buffer i of a test starts at sample 320 * i. The tone holds 400 buffers, the
        // most one test may record in total.
        std::vector<uint8_t> bytes = qvtest::PcmBytes(
            std::vector<int16_t>(tone.begin() + static_cast<long>(fed),
                                 tone.begin() + static_cast<long>(fed + buffers * 320)));
        fed += buffers * 320;
        va::FeedInput(bytes.data(), bytes.size());
        // A failed assertion here leaves only this helper; the calling test goes on.
        ASSERT_EQ(va::FinishInput(buffers), buffers);
    }

    Host host;
    TalkEncodeConfig config_{{0, 0, 0, 0}, 1};
    std::vector<int16_t> tone = qvtest::Tone(320 * 400, 1000, 8000);
    size_t fed = 0;
};

TEST_F(TalkChannel, PacketsCarryTheToneInOrder) {
    QVHANDLE handle = Open();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(va::OpenInputs(), 1u);
    EXPECT_EQ(va::QueuedInput(), 10u);
    const size_t kBuffers = 25;
    // 25 buffers pass through a queue of 10, so each one has to be queued again for the recording
    // to get this far.
    Record(kBuffers);
    std::vector<Packet> packets = host.Packets();
    ASSERT_EQ(packets.size(), kBuffers);
    EXPECT_EQ(host.lastUser, reinterpret_cast<QVUSER>(&host));

    // The same buffers through a fresh encoder give the same packets.
    CVoiceEncoder reference;
    // One reference encoder serves the whole loop, because the codec adapts from frame to frame:
    // packet i matches only if the same i buffers were encoded before it.
    ASSERT_EQ(reference.ResetEncoder(), 0);
    std::vector<uint8_t> expected(kTalkPacketBufferSize);
    uint8_t header[kTalkHeaderSize];
    InitTalkHeader(header);
    qvtest::Frames frames;
    for (size_t i = 0; i < kBuffers; ++i) {
        SCOPED_TRACE(i);
        const Packet& p = packets[i];
        EXPECT_EQ(p.timestamp, 20 * i);
        // Makes sure the header bytes read below exist before they are indexed.
        ASSERT_GE(p.bytes.size(), 12u);
        EXPECT_EQ(std::memcmp(p.bytes.data(), "03wb", 4), 0);
        EXPECT_EQ(p.bytes.size() % 8, 0u);
        int32_t length = BuildTalkPacket(reference, tone.data() + 320 * i, kBufferBytes, header,
                                         expected.data());
        EXPECT_EQ(p.bytes, std::vector<uint8_t>(expected.begin(), expected.begin() + length));
        // The frame length is stored low byte first, so bytes 84 and 0 mean 84. It is needed
        // because the packet is a multiple of 8 long: 8 header bytes and an 84-byte frame make 92,
        // which is not, so the packet's size alone cannot tell where the frame ends.
        size_t frameLength = p.bytes[4] | (p.bytes[5] << 8);
        frames.emplace_back(p.bytes.begin() + 8,
                            p.bytes.begin() + 8 + static_cast<long>(frameLength));
    }
    std::vector<int16_t> decoded;
    for (const std::vector<uint8_t>& pcm : qvtest::DecodeVoice(frames, HI_VOICE_CODEC_G726_16)) {
        std::vector<int16_t> samples = qvtest::PcmSamples(pcm);
        decoded.insert(decoded.end(), samples.begin(), samples.end());
    }
    ASSERT_EQ(decoded.size(), kBuffers * 320);
    // The codec settles within the first frames; from then on the tone.
    std::vector<int16_t> settled(decoded.begin() + 1600, decoded.end());
    // The first 1600 samples, five buffers, are left out. The low share at 1500 Hz shows that the
    // measure tells tones apart and does not score high for any sound.
    EXPECT_GT(qvtest::ToneShare(settled, 1000), 0.9);
    EXPECT_LT(qvtest::ToneShare(settled, 1500), 0.05);

    EXPECT_EQ(QV_CloseTalkEncode(handle), 0);
    EXPECT_EQ(va::OpenInputs(), 0u);
}

TEST_F(TalkChannel, EveryConfigurationRecordsSixteenBitMono) {
    // The selector has no effect on the recorded format, not even with values far out of range or
    // nonzero leading bytes. The rates agree with each other: 8000 samples * 2 bytes = 16000 bytes
    // a second.
    for (uint32_t selector : {0u, 1u, 2u, 7u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(selector);
        TalkEncodeConfig config{{9, 9, 9, 9}, selector};
        CTalkEncoder talk;
        EXPECT_EQ(talk.SetFormat(&config), 0);
        const WAVEFORMATEX& f = talk.Format();
        EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(f.nChannels, 1);
        EXPECT_EQ(f.nSamplesPerSec, 8000u);
        EXPECT_EQ(f.nAvgBytesPerSec, 16000u);
        EXPECT_EQ(f.nBlockAlign, 2);
        EXPECT_EQ(f.wBitsPerSample, 16);
        EXPECT_EQ(f.cbSize, 0);
    }
    QVHANDLE handle = Open(nullptr);
    ASSERT_NE(handle, nullptr);
    Record(3);
    EXPECT_EQ(Stamps(host.Packets()), (std::vector<uint64_t>{0, 20, 40}));
    EXPECT_EQ(QV_CloseTalkEncode(handle), 0);
}

TEST_F(TalkChannel, WithoutACallbackNothingOpensButTheMicrophoneGoesUp) {
    QVHANDLE handle = QV_OpenTalkEncode(&config_, nullptr, reinterpret_cast<QVUSER>(&host));
    // A handle comes back even though no device was opened, and it still has to be closed.
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(va::OpenInputs(), 0u);
    EXPECT_FALSE(Talk(handle)->IsRunning());
    EXPECT_EQ(MicrophoneVolume(0), 65535u);
    EXPECT_EQ(MicrophoneVolume(1), 65535u);
    EXPECT_EQ(QV_CloseTalkEncode(handle), 0);
    EXPECT_TRUE(host.Packets().empty());
}

TEST_F(TalkChannel, UserValueZeroRecordsButDeliversNothing) {
    QVHANDLE handle = QV_OpenTalkEncode(&config_, &Host::Receive, 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(va::OpenInputs(), 1u);
    EXPECT_EQ(MicrophoneVolume(0), 65535u);
    // 15 is more than the 10 queued buffers, so the recording would run dry if undelivered buffers
    // were not queued again.
    Record(15);
    EXPECT_EQ(va::QueuedInput(), 10u) << "the buffers keep cycling";
    EXPECT_EQ(Talk(handle)->NextTimestamp(), 0u) << "no packet took a time stamp";
    EXPECT_EQ(QV_CloseTalkEncode(handle), 0);
    EXPECT_TRUE(host.Packets().empty());
}

TEST_F(TalkChannel, AnEncoderFailureCostsAPacketButNoTimeStamp) {
    QVHANDLE handle = Open();
    ASSERT_NE(handle, nullptr);
    Record(2);
    CVoiceEncoder& encoder = Talk(handle)->Encoder();
    void* state = encoder.state;
    // Swapped only between stepping calls, while no buffer is being encoded. The saved pointer
    // goes back before the next recording, which needs it.
    encoder.state = nullptr;  // Encode refuses without a state
    Record(2);
    encoder.state = state;
    Record(2);
    // Six buffers give four packets. The two that failed took no stamp, so the third packet
    // carries 40 and not 80.
    EXPECT_EQ(Stamps(host.Packets()), (std::vector<uint64_t>{0, 20, 40, 60}));
    EXPECT_EQ(va::QueuedInput(), 10u) << "failed buffers are queued again";
    EXPECT_EQ(QV_CloseTalkEncode(handle), 0);
}

TEST_F(TalkChannel, ACallbackThatAlwaysThrowsStillGetsEveryBuffer) {
    host.throwing = true;
    QVHANDLE handle = Open();
    ASSERT_NE(handle, nullptr);
    Record(12);
    std::vector<uint64_t> expected;
    for (uint64_t i = 0; i < 12; ++i) {
        expected.push_back(20 * i);
    }
    // Unlike an encoder failure, a throwing callback uses up its stamp: twelve buffers run from 0
    // to 220 without a repeat.
    EXPECT_EQ(Stamps(host.Packets()), expected);
    EXPECT_EQ(va::QueuedInput(), 10u);
    EXPECT_EQ(QV_CloseTalkEncode(handle), 0);
}

struct DeviceFault {
    const char* name;
    va::Script script;
};

TEST_F(TalkChannel, ADeviceThatFailsLeavesASilentChannelAndNothingOpen) {
    // Each script fails one device call and leaves the others working, so the four rounds stop the
    // start-up at different points.
    va::Script query, open, start, reset;
    query.inputQuery = WAVERR_BADFORMAT;
    open.inputOpen = MMSYSERR_ALLOCATED;
    start.inputStart = MMSYSERR_ERROR;
    reset.inputReset = MMSYSERR_ERROR;
    const DeviceFault kFaults[] = {
        {"format query refused", query},
        {"open fails", open},
        {"start fails", start},
        {"reset before queuing fails", reset},
    };
    for (const DeviceFault& fault : kFaults) {
        SCOPED_TRACE(fault.name);
        // Puts the microphone back to kMicStart each round; otherwise the 65535 left by the round
        // before would satisfy the volume check.
        va::SetMixers({va::StandardMixer(0, kMicStart)});
        va::SetScript(fault.script);
        QVHANDLE handle = Open();
        ASSERT_NE(handle, nullptr);
        EXPECT_FALSE(Talk(handle)->IsRunning());
        EXPECT_FALSE(Talk(handle)->HasDevice());
        EXPECT_EQ(va::OpenInputs(), 0u);
        EXPECT_EQ(MicrophoneVolume(), 65535u);
        EXPECT_EQ(QV_CloseTalkEncode(handle), 0);
        // Cleared only after the close, so the close too runs against the failing device.
        va::SetScript(va::Script{});
    }
    EXPECT_TRUE(host.Packets().empty());
}

TEST_F(TalkChannel, CloseIsSafeTwiceAndAfterTheDeviceStoppedDelivering) {
    {
        // Built directly instead of through a handle, so the object is still there for the second
        // Close, the Stop and the destructor.
        CTalkEncoder talk;
        talk.SetFormat(nullptr);
        EXPECT_EQ(talk.Init(&Host::Receive, reinterpret_cast<QVUSER>(&host)), 0);
        ASSERT_TRUE(talk.IsRunning());
        Record(3);
        // The device keeps every buffer from here on: nothing acknowledges.
        EXPECT_EQ(talk.Close(), 0);
        EXPECT_FALSE(talk.HasPacketBuffer());
        EXPECT_EQ(va::OpenInputs(), 0u);
        EXPECT_EQ(talk.Close(), 0);
        EXPECT_EQ(talk.Stop(), 0);
    }  // the destructor's own stop finds nothing to do
    EXPECT_EQ(Stamps(host.Packets()), (std::vector<uint64_t>{0, 20, 40}));
}

// What is allocated while one lives is never reported as a leak.
struct DeliberateLeak {
#ifdef __SANITIZE_ADDRESS__
    DeliberateLeak() {
        __lsan_disable();
    }
    ~DeliberateLeak() {
        __lsan_enable();
    }
#else
    DeliberateLeak() {}
    ~DeliberateLeak() {}
#endif
    // A copy would run the destructor twice for one disable and unbalance the pair.
    DeliberateLeak(const DeliberateLeak&) = delete;
    DeliberateLeak& operator=(const DeliberateLeak&) = delete;
};

TEST_F(TalkChannel, ADeviceThatWillNotCloseKeepsEveryBufferItHolds) {
    QVHANDLE handle = nullptr;
    {
        // The ten headers and their blocks stay with the device for good.
        DeliberateLeak kept;
        // Only the opening is covered, so a leak from the recording or the close is still
        // reported.
        handle = Open();
    }
    ASSERT_NE(handle, nullptr);
    Record(2);
    va::Script stuck;
    stuck.inputReset = MMSYSERR_ERROR;  // the buffers never come back, so no close
    va::SetScript(stuck);
    EXPECT_EQ(QV_CloseTalkEncode(handle), 0);
    EXPECT_EQ(va::OpenInputs(), 1u);
    // The device still walks its queue: freed headers would show here (as a
    // use after free under AddressSanitizer, or a queue of garbage).
    EXPECT_EQ(va::QueuedInput(), 10u);
    EXPECT_EQ(Stamps(host.Packets()), (std::vector<uint64_t>{0, 20}));
    // Drops the input that stays open by design, so that TearDown finds none.
    va::Reset();
    platform::UseVirtualAudio();
}

// A host whose callback blocks until released: the close must wait for it
// to leave before any buffer goes.
struct BlockingHost {
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool release = false;
    // Atomic because the closing thread reads it without taking the mutex.
    std::atomic<bool> left{false};

    static int32_t QVAPI Receive(QVUSER user, const uint8_t* packet, int32_t length, uint32_t,
                                 uint32_t) {
        BlockingHost* host = reinterpret_cast<BlockingHost*>(user);
        std::unique_lock<std::mutex> hold(host->mutex);
        host->inside = true;
        host->changed.notify_all();
        // The wait gives up the mutex while blocked, which lets the test see inside and set
        // release.
        host->changed.wait(hold, [host] { return host->release; });
        // The volatile read cannot be optimized away, so under AddressSanitizer a packet buffer
        // freed too early is caught here.
        volatile uint8_t last = packet[length - 1];  // still readable
        (void)last;
        host->left = true;
        return 0;
    }
};

TEST_F(TalkChannel, CloseWaitsForACallbackInsideThePath) {
    BlockingHost blocking;
    QVHANDLE handle =
        QV_OpenTalkEncode(&config_, &BlockingHost::Receive, reinterpret_cast<QVUSER>(&blocking));
    ASSERT_NE(handle, nullptr);
    std::vector<uint8_t> bytes =
        qvtest::PcmBytes(std::vector<int16_t>(tone.begin(), tone.begin() + 320));
    va::FeedInput(bytes.data(), bytes.size());
    // The callback blocks inside FinishInput, so the stepping needs a thread of its own.
    std::thread device([] { va::FinishInput(1); });
    {
        std::unique_lock<std::mutex> hold(blocking.mutex);
        // The close must not start before the callback is inside, or there would be nothing to
        // wait for. The predicate also covers a notification sent before this wait began.
        blocking.changed.wait(hold, [&] { return blocking.inside; });
    }
    std::atomic<bool> leftBeforeClose{false};
    std::thread closer([&] {
        QV_CloseTalkEncode(handle);
        // Sampled as soon as the close returns: false would mean that it came back while the
        // callback was still blocked.
        leftBeforeClose = blocking.left.load();
    });
    // Give the close every chance to go too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard<std::mutex> hold(blocking.mutex);
        blocking.release = true;
    }
    blocking.changed.notify_all();
    device.join();
    closer.join();
    EXPECT_TRUE(leftBeforeClose.load());
    EXPECT_EQ(va::OpenInputs(), 0u);
}

}  // namespace
