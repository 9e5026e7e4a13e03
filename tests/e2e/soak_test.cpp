// Hours of live stream in virtual time: decoder handles on the virtual
// device, fed by a sender with network faults and steered by random host
// calls, the device stepped buffer by buffer (never by sleeping). The
// store's invariants are checked after every step, and the heap must be
// where it was after the first session whenever no handle is open.
//
// QV_SOAK_HOURS sets the simulated duration (default a few minutes),
// QV_SOAK_SEED the seed (printed, so that a failing run can be replayed).
// The full run: QV_SOAK_HOURS=24 build/native-release/tests/soak_test
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <thread>

#include "amr_files.h"
#include "counting_heap.h"
#include "device/audio.h"
#include "handle_cast.h"
#include "hi_voice.h"
#include "interface/audio_dec.h"
#include "network_faults.h"
#include "platform/posix/testing/kernel_test_hooks.h"
#include "platform/posix/testing/virtual_audio.h"
#include "qvaudio.h"
#include "voice_frames.h"

// Every allocation through operator new is counted (counting_heap.h), so
// that the heap held by the library (and everything else in this program)
// can be compared between two quiet moments exactly. malloc itself is
// covered by mallinfo2 where the allocator is glibc's.

namespace va = platform::virtual_audio;
using qvtest::Frames;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kGlibcHeap = false;  // the sanitizer's allocator: mallinfo2 sees nothing
#else
constexpr bool kGlibcHeap = true;
#endif

constexpr int64_t kTickMs = 40;  // one voice frame, two AMR frames
constexpr size_t kQueued = 10;   // buffers the output keeps queued
constexpr size_t kHoldCapacity = 2048;
constexpr int kWarmupSessions = 1;

struct Config {
    uint64_t seed = 20261222;
    double hours = 0.25;
};

Config FromEnvironment() {
    Config config;
    if (const char* seed = std::getenv("QV_SOAK_SEED")) {
        config.seed = std::strtoull(seed, nullptr, 0);
    }
    if (const char* hours = std::getenv("QV_SOAK_HOURS")) {
        config.hours = std::strtod(hours, nullptr);
    }
    return config;
}

CAudioDec* Dec(QVHANDLE handle) {
    return qvtest::DecoderOf(handle);
}

uint32_t Low(int64_t v) {
    return static_cast<uint32_t>(v);
}
uint32_t High(int64_t v) {
    return static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32);
}

struct Stream {
    const char* name;
    int32_t type;
    int64_t frameMs;
    Frames frames;
};

enum Fault { kBurst, kGap, kDuplicate, kReorder, kStall, kDamage, kJump, kFaultCount };
const char* const kFaultNames[kFaultCount] = {"bursts", "gaps",    "duplicates", "reorders",
                                              "stalls", "damaged", "pts jumps"};

enum Call { kPause, kMute, kClear, kSeek, kVolume, kRate, kReference, kStopFile, kCallCount };
const char* const kCallNames[kCallCount] = {"pause/resume", "mute", "clear",     "seek",
                                            "volume",       "rate", "reference", "stop-file"};

struct Figures {
    uint64_t ticks = 0;
    uint64_t buffers = 0;
    uint64_t framesSent = 0;
    uint64_t framesAccepted = 0;
    uint64_t framesPlayed = 0;  // buffers after which the current time stamp moved on
    uint64_t liveBuffers = 0;
    uint64_t livePlayed = 0;
    uint64_t invariantChecks = 0;
    uint64_t sessions = 0;
    uint64_t fileSessions = 0;
    uint64_t reopens = 0;  // device objects replaced by the live overflow rule
    uint64_t faults[kFaultCount] = {};
    uint64_t calls[kCallCount] = {};
};

// One packet on its way: which frame of the stream, its time stamp, and how
// many of its bytes arrive (damage cuts it short).
struct Packet {
    uint32_t index = 0;
    int64_t pts = 0;
    int32_t length = -1;  // -1: whole
};

// The network between the stream's source and the host, as the shared
// fault model decides it: frames are due at the stream's rate; faults hold
// them back (bursts, a stalled sender), lose them (gaps), repeat, swap or
// cut them, or restart the time stamps.
NetworkFaultSettings SoakFaults() {
    NetworkFaultSettings s;
    s.stall = {3000, 25, 500};  // 1 to 20 seconds, then all at once
    s.hold = {250, 2, 12};
    s.gap = {150, 1, 25};
    s.jumpOneIn = 5000;
    s.jumpRange = uint64_t{1} << 40;
    s.damageOneIn = 200;
    s.reorderOneIn = 100;
    s.duplicateOneIn = 100;
    return s;
}

class Sender {
public:
    Sender(std::mt19937_64& random, Figures& tally, const Stream& source, int64_t firstPts)
        : faults(SoakFaults(), random), figures(tally), stream(source), pts(firstPts) {}

    // Hands the packets that arrive in this tick to deliver, in order.
    template <typename Deliver>
    void Tick(Deliver&& deliver) {
        StartFaults();
        int64_t perTick = kTickMs / stream.frameMs;
        for (int64_t i = 0; i < perTick; ++i) {
            Packet packet = Next();
            const CNetworkFaults::Fate fate = faults.Decide(stream.frames[packet.index].size(), 0);
            if (fate.way == CNetworkFaults::Way::kLost) {
                continue;
            }
            if (fate.way == CNetworkFaults::Way::kHeld) {
                Hold(packet);
                continue;
            }
            if (fate.cutTo >= 0) {
                ++figures.faults[kDamage];
                packet.length = static_cast<int32_t>(fate.cutTo);
            }
            if (fate.thenKept) {
                // The held-back frame comes after the one that overtook it.
                deliver(packet);
                deliver(swapped);
                continue;
            }
            if (fate.keepBack) {
                ++figures.faults[kReorder];
                swapped = packet;
                continue;
            }
            deliver(packet);
            if (fate.twice) {
                ++figures.faults[kDuplicate];
                deliver(packet);
            }
        }
        if (faults.EndTick()) {
            Release(deliver);
        }
    }

private:
    void StartFaults() {
        const CNetworkFaults::TickStart start = faults.StartTick();
        figures.faults[kStall] += start.stall;
        figures.faults[kBurst] += start.hold;
        figures.faults[kGap] += start.gap;
        if (start.jump) {
            ++figures.faults[kJump];
            pts = static_cast<int64_t>(start.jumpTo);
        }
    }

    Packet Next() {
        Packet packet;
        packet.index = index;
        packet.pts = pts;
        index = (index + 1) % static_cast<uint32_t>(stream.frames.size());
        pts += stream.frameMs;
        ++figures.framesSent;
        return packet;
    }

    void Hold(const Packet& packet) {
        if (held < kHoldCapacity) {
            holding[held++] = packet;
        }
    }

    template <typename Deliver>
    void Release(Deliver&& deliver) {
        for (size_t i = 0; i < held; ++i) {
            deliver(holding[i]);
        }
        held = 0;
    }

    CNetworkFaults faults;
    Figures& figures;
    const Stream& stream;
    uint32_t index = 0;
    int64_t pts;
    Packet swapped;
    std::array<Packet, kHoldCapacity> holding;
    size_t held = 0;
};

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        // The device's close polls its state with pauses of 100 ms between;
        // here a pause is a millisecond, so a late notice costs little.
        platform::SetSleepHook(
            [](DWORD) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        platform::UseVirtualAudio();
        va::SetMixers({va::StandardMixer(1000, 0)});
        va::ReservePlayed(64 * 1024, 256);
    }
    void TearDown() override {
        EXPECT_EQ(va::OpenOutputs(), 0u);
        va::Reset();
        platform::SetSleepHook(nullptr);
    }
};

// The state a session keeps beside its handle: what the host has asked for
// and must undo later.
struct HostState {
    uint64_t pauseLeft = 0;
    uint64_t rateLeft = 0;
    uint64_t muteLeft = 0;
    int64_t referenceOffset = -200;  // file mode: the host's clock trails arrival
    bool referenceOff = false;
};

class Session {
public:
    Session(std::mt19937_64& random, Figures& tally, const Stream& source, int32_t bufferMode,
            int32_t playMode)
        : rng(random),
          figures(tally),
          stream(source),
          live(playMode != 0),
          reopenArmed(playMode == 1),
          sender(random, tally, source, static_cast<int64_t>(random() % (int64_t{1} << 40))) {
        handle = QV_OpenAudioDecoder(bufferMode, playMode);
    }
    ~Session() {
        if (handle != nullptr) {
            EXPECT_EQ(QV_CloseAudioDecoder(handle), 1);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    QVHANDLE Handle() const { return handle; }

    // One tick of virtual time: the network delivers, the host calls, the
    // device plays a tick's worth of buffers. False once a check has failed.
    bool Tick() {
        ++figures.ticks;
        sender.Tick([this](const Packet& packet) { Input(packet); });
        if (::testing::Test::HasFailure()) {
            return false;
        }
        HostCalls();
        int64_t perTick = kTickMs / stream.frameMs;
        for (int64_t i = 0; i < perTick; ++i) {
            PlayOneBuffer();
        }
        va::ClearPlayed();
        return !::testing::Test::HasFailure();
    }

private:
    bool Chance(uint64_t oneIn) { return rng() % oneIn == 0; }

    void Input(const Packet& packet) {
        const std::vector<uint8_t>& frame = stream.frames[packet.index];
        int32_t length = packet.length >= 0 ? packet.length : static_cast<int32_t>(frame.size());
        latestPts = packet.pts;
        uint32_t before = Dec(handle)->Store()->GetFrameCount();
        int32_t result = QV_InputAudioBuffer(handle, frame.data(), length, stream.type,
                                             Low(packet.pts), High(packet.pts));
        if (packet.length < 0) {
            ASSERT_EQ(result, 1) << stream.name << " frame " << packet.index;
        }
        if (result == 1) {
            ++figures.framesAccepted;
        }
        // The live overflow rule: more than 200 frames after a put start over
        // on a new device.
        uint32_t held = before + (result == 1 && before < CAudioFrameBuffer::kMaxFrames ? 1 : 0);
        if (reopenArmed && held > CAudioDec::kReopenAbove) {
            ASSERT_EQ(QV_AudioDecGetFrames(handle), 0);
            ASSERT_NE(Dec(handle)->Device(), nullptr);
            ++figures.reopens;
        }
        Check();
    }

    void HostCalls() {
        if (host.pauseLeft > 0 && --host.pauseLeft == 0) {
            ASSERT_EQ(QVAD_PCPause(handle, 0), 0u);
        }
        if (host.rateLeft > 0 && --host.rateLeft == 0) {
            ASSERT_EQ(QVAD_PCSetRate(handle, 0), 0u);
        }
        if (host.muteLeft > 0 && --host.muteLeft == 0) {
            ASSERT_EQ(QV_SetMuteAudio(handle, 0), 1);
        }
        if (!live && !host.referenceOff) {
            int64_t reference = latestPts + host.referenceOffset;
            QVAD_SetPts(handle, Low(reference), High(reference), 0, 0);
        }
        if (!Chance(250)) {
            return;
        }
        Call call = static_cast<Call>(rng() % kCallCount);
        ++figures.calls[call];
        switch (call) {
            case kPause:
                if (host.pauseLeft == 0) {
                    ASSERT_EQ(QVAD_PCPause(handle, 1), 0u);
                    host.pauseLeft = 1 + rng() % 250;
                }
                break;
            case kMute:
                ASSERT_EQ(QV_SetMuteAudio(handle, rng() % 2 == 0 ? 1 : 2), 1);
                host.muteLeft = 1 + rng() % 250;
                break;
            case kClear:
                ASSERT_EQ(QV_AudioDecClear(handle), 1);
                break;
            case kSeek:
                Seek();
                break;
            case kVolume: {
                auto value = static_cast<int32_t>(rng() % 65536);
                ASSERT_EQ(QV_AudioDecSetVolume(handle, value), 1);
                ASSERT_EQ(static_cast<uint32_t>(QV_AudioDecGetVolume(handle)),
                          static_cast<uint32_t>(value));
                break;
            }
            case kRate:
                if (host.rateLeft == 0) {
                    ASSERT_EQ(QVAD_PCSetRate(handle, 1), 0u);
                    ASSERT_EQ(QV_AudioDecGetFrames(handle), 0);
                    host.rateLeft = 1 + rng() % 100;
                }
                break;
            case kReference:
                // Synchronisation off, back on, or the host's clock jumping.
                host.referenceOff = !host.referenceOff && Chance(3);
                if (host.referenceOff) {
                    QVAD_SetPts(handle, 0, 0, 0, 0);
                } else {
                    host.referenceOffset = -static_cast<int64_t>(rng() % 4000) + 1000;
                }
                break;
            case kStopFile:
                ASSERT_EQ(QV_StopFileAudio(handle, static_cast<int32_t>(rng() % 3)), 1);
                break;
            case kCallCount:
                break;
        }
        Check();
    }

    // A random clear; the result must be the one its mode and direction call for.
    void Seek() {
        uint32_t mode = static_cast<uint32_t>(rng() % 5);
        uint32_t direction = static_cast<uint32_t>(rng() % 3);
        uint64_t amount = Chance(4) ? 0 : rng() % 300;
        if (mode == 2 && direction == 1) {
            amount = rng() % 20000;
        }
        int64_t current = -1;
        int64_t next = -1;
        uint32_t result = QVAD_ClearAudioFrames(handle, mode, direction, Low(amount), High(amount),
                                                &current, &next);
        uint32_t expected = 0;
        bool resetRule = mode != 3 && amount == 0 && direction == 1;
        if (!resetRule) {
            if (mode > 3) {
                expected = 0x80F00002u;
            } else if (mode == 1 || (mode != 3 && direction > 1)) {
                expected = 0x80F0000Eu;
            }
        }
        ASSERT_EQ(result, expected)
            << "mode " << mode << " direction " << direction << " amount " << amount;
        if (resetRule) {
            ASSERT_EQ(QV_AudioDecGetFrames(handle), 0);
        }
    }

    void PlayOneBuffer() {
        CAudio* audio = Dec(handle)->Device();
        size_t finished = va::FinishOutput(1);
        ++figures.buffers;
        if (live) {
            ++figures.liveBuffers;
        }
        if (audio != nullptr) {
            // Every finished buffer is queued again: the output never drains.
            ASSERT_EQ(finished, 1u);
            ASSERT_EQ(va::QueuedOutput(), kQueued);
        }
        int64_t current = 0;
        QVAD_GetPts(handle, &current, nullptr);
        if (current != 0 && current != lastCurrent) {
            ++figures.framesPlayed;
            figures.livePlayed += live ? 1 : 0;
        }
        lastCurrent = current;
        Check();
    }

    void Check() {
        ++figures.invariantChecks;
        CAudioFrameBuffer* store = Dec(handle)->Store();
        ASSERT_NE(store, nullptr);
        if (!store->CheckInvariants(nullptr)) {
            std::string why;
            store->CheckInvariants(&why);
            FAIL() << "store inconsistent after tick " << figures.ticks << ": " << why;
        }
        ASSERT_LE(store->GetFrameCount(), CAudioFrameBuffer::kMaxFrames);
    }

    std::mt19937_64& rng;
    Figures& figures;
    const Stream& stream;
    bool live;
    bool reopenArmed;
    Sender sender;
    QVHANDLE handle = nullptr;
    HostState host;
    int64_t latestPts = 0;
    int64_t lastCurrent = 0;
};

struct Heap {
    int64_t allocations;
    int64_t bytes;
    size_t mallocBytes;
};

Heap HeapNow() {
    return {qvtest::heap::liveAllocations.load(), qvtest::heap::liveBytes.load(),
            mallinfo2().uordblks};
}

std::vector<Stream> MakeStreams() {
    std::vector<Stream> streams;
    std::vector<int16_t> speechLike = qvtest::Tone(320 * 250, 440, 6000);
    std::vector<int16_t> other = qvtest::Tone(320 * 250, 1250, 4000);
    for (size_t i = 0; i < speechLike.size(); ++i) {
        speechLike[i] = static_cast<int16_t>(speechLike[i] / 2 + other[i] / 2);
    }
    streams.push_back(
        {"G.726", 2, 40, qvtest::EncodeVoice(speechLike, HI_VOICE_CODEC_G726_16, 320)});
    streams.push_back({"DVI4", 3, 40, qvtest::EncodeVoice(speechLike, HI_VOICE_CODEC_DVI4, 320)});
    std::string dir = qvtest::MakeScratchDir("soak");
    qvtest::AmrStream amr = qvtest::MakeAmrStream(qvtest::MakeSpeechWav(dir), 7, dir);
    streams.push_back({"AMR", 1, 20, amr.frames});
    return streams;
}

TEST_F(Soak, HoursOfFaultyLiveStreamKeepTheStoreConsistentAndTheHeapFlat) {
    Config config = FromEnvironment();
    std::printf("soak: seed %" PRIu64 ", %.3g simulated hours (QV_SOAK_SEED, QV_SOAK_HOURS)\n",
                config.seed, config.hours);
    std::vector<Stream> streams = MakeStreams();
    for (const Stream& stream : streams) {
        ASSERT_GE(stream.frames.size(), 50u) << stream.name;
    }

    std::mt19937_64 rng(config.seed);
    Figures figures;
    const auto totalTicks = static_cast<uint64_t>(config.hours * 3600 * 1000 / kTickMs);
    auto start = std::chrono::steady_clock::now();
    Heap baseline{};
    Heap worst{};

    // Live sessions mostly, with a switch to file mode on a new handle now
    // and then: (0,1) and (1,1) re-open on overflow, (7,2) does not.
    const int32_t kSettings[][2] = {{0, 1}, {1, 1}, {7, 2}, {0, 1}, {0, 0}, {1, 0}};
    while (figures.ticks < totalTicks) {
        const Stream& stream = streams[rng() % streams.size()];
        const int32_t* setting = kSettings[rng() % (sizeof kSettings / sizeof kSettings[0])];
        uint64_t length = 500 + rng() % 7000;  // 20 s to 5 min
        {
            Session session(rng, figures, stream, setting[0], setting[1]);
            ASSERT_NE(session.Handle(), nullptr);
            ++figures.sessions;
            figures.fileSessions += setting[1] == 0 ? 1 : 0;
            for (uint64_t t = 0; t < length && figures.ticks < totalTicks; ++t) {
                if (!session.Tick()) {
                    std::printf("soak: failed in session %" PRIu64 " (%s, %d/%d), seed %" PRIu64
                                "\n",
                                figures.sessions, stream.name, setting[0], setting[1], config.seed);
                    return;
                }
            }
        }
        ASSERT_EQ(va::OpenOutputs(), 0u);
        Heap now = HeapNow();
        if (figures.sessions == kWarmupSessions) {
            baseline = now;
            worst = now;
        } else if (figures.sessions > kWarmupSessions) {
            EXPECT_EQ(now.allocations, baseline.allocations)
                << "after session " << figures.sessions;
            EXPECT_EQ(now.bytes, baseline.bytes) << "after session " << figures.sessions;
            worst.mallocBytes = std::max(worst.mallocBytes, now.mallocBytes);
        }
    }
    Heap end = HeapNow();
    if (kGlibcHeap && figures.sessions > kWarmupSessions) {
        // Thread set-up in glibc keeps a little of its own; anything per
        // frame or per session would be far more than this.
        EXPECT_LE(end.mallocBytes, baseline.mallocBytes + 64 * 1024);
    }

    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("soak: %.1f s wall for %.2f simulated hours (%.0fx)\n", wall,
                figures.ticks * kTickMs / 3.6e6, figures.ticks * kTickMs / 1000.0 / wall);
    std::printf("soak: %" PRIu64 " sessions (%" PRIu64 " in file mode), %" PRIu64
                " device re-opens\n",
                figures.sessions, figures.fileSessions, figures.reopens);
    std::printf("soak: %" PRIu64 " buffers, %" PRIu64 " frames sent, %" PRIu64 " accepted, %" PRIu64
                " played\n",
                figures.buffers, figures.framesSent, figures.framesAccepted, figures.framesPlayed);
    std::printf("soak: faults");
    for (int i = 0; i < kFaultCount; ++i) {
        std::printf(" %s %" PRIu64, kFaultNames[i], figures.faults[i]);
    }
    std::printf("\nsoak: host calls");
    for (int i = 0; i < kCallCount; ++i) {
        std::printf(" %s %" PRIu64, kCallNames[i], figures.calls[i]);
    }
    std::printf("\nsoak: %" PRIu64 " invariant checks\n", figures.invariantChecks);
    std::printf("soak: heap after session %d: %" PRId64 " allocations, %" PRId64
                " bytes (new), %zu bytes (malloc); at the end %" PRId64 ", %" PRId64
                ", %zu; max RSS %ld KiB\n",
                kWarmupSessions, baseline.allocations, baseline.bytes, baseline.mallocBytes,
                end.allocations, end.bytes, end.mallocBytes, usage.ru_maxrss);

    // Most buffers of a live stream carry a frame, faults and pauses included.
    if (figures.liveBuffers > 1000) {
        EXPECT_GT(figures.livePlayed * 2, figures.liveBuffers)
            << figures.livePlayed << " of " << figures.liveBuffers;
    }
}

}  // namespace
