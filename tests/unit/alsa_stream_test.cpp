// The ALSA driver's streams on a scripted PCM: every frame goes out once
// through underruns, suspends and a busy device; a lost device is given up
// on, in real time, and never written again; input records through
// overruns; an abort drops what the device holds at the next transfer.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/drivers/alsa_pcm_calls.h"
#include "platform/posix/drivers/alsa_stream.h"

namespace {

using platform::WaveDirection;
using platform::alsa::AlsaPcmCalls;
using platform::alsa::AlsaStream;

// Drives AlsaStream through a table of function pointers that end in a ScriptedPcm instead of a
// sound card. OpenOn publishes a test's ScriptedPcm in g_pcm, the scripted open hands its address
// out as the snd_pcm_t handle, and the later calls find it again through Of. A test then sets the
// state and the queue of transfer results, runs Play or Record, and compares the bytes moved and
// the calls logged. The ScriptedPcm has to outlive the stream, because destroying the stream
// closes it.
constexpr int kFrameBytes = 2;  // 16-bit mono
constexpr int kRefusalsBeforeLost = 100;

// A PCM that behaves as ALSA's do: a transfer in XRUN or SUSPENDED fails
// until the stream is recovered or prepared, a lost one fails with ENODEV
// for good. Transfers take the scripted counts or errors, then all asked.
struct ScriptedPcm {
    int openResult = 0;
    int paramsResult = 0;
    // Set by a test to choose where a stream starts, then moved on by the calls below as they
    // succeed or fail.
    snd_pcm_state_t state = SND_PCM_STATE_PREPARED;
    std::deque<snd_pcm_sframes_t> transfers;
    std::vector<uint8_t> moved;  // bytes written, or bytes handed to a read
    // Open, close, the parameter call and the state query are not logged, so how often a stream
    // asks for the state does not affect a comparison with this list.
    std::vector<std::string> calls;
    int refusals = 0;
    int opens = 0;
    int closes = 0;
    // Stamped on each byte read, so a skipped or repeated read shows. It wraps after 255, which
    // the 320 bytes of a whole recording do reach.
    uint8_t nextInput = 1;

    bool Lost() const { return state == SND_PCM_STATE_DISCONNECTED; }

    // The error a transfer meets now, or 0 when it may move data.
    snd_pcm_sframes_t Refusal() {
        snd_pcm_sframes_t error = 0;
        if (Lost()) {
            error = -ENODEV;
        } else if (state == SND_PCM_STATE_XRUN) {
            error = -EPIPE;
        } else if (state == SND_PCM_STATE_SUSPENDED) {
            error = -ESTRPIPE;
        } else if (state == SND_PCM_STATE_SETUP) {
            // A dropped stream sits in SETUP and takes no transfer until it is prepared again.
            error = -EBADFD;
        }
        // Counts over the whole life of the PCM and is not reset by a recovery. Without the limit,
        // a stream that retried forever would hang the test instead of failing it.
        if (error != 0 && ++refusals >= kRefusalsBeforeLost) {
            state = SND_PCM_STATE_DISCONNECTED;  // a stream that never recovers ends here
        }
        return error;
    }

    // How many of `frames` frames the next transfer moves, or its error.
    snd_pcm_sframes_t Transfer(snd_pcm_uframes_t frames) {
        // The refusal comes before the queue is touched, so a retry without recovery uses up no
        // scripted result. With {-EPIPE, 1, -EPIPE}, it would meet -EPIPE again and leave the 1
        // waiting.
        if (const snd_pcm_sframes_t refused = Refusal(); refused != 0) {
            return refused;
        }
        if (transfers.empty()) {
            state = SND_PCM_STATE_RUNNING;
            return snd_pcm_sframes_t(frames);
        }
        const snd_pcm_sframes_t r = transfers.front();
        transfers.pop_front();
        // These errors also change the state, so the failure lasts until the stream recovers.
        // -EAGAIN changes nothing, and the next transfer simply takes the next entry.
        if (r == -EPIPE) {
            state = SND_PCM_STATE_XRUN;
        } else if (r == -ESTRPIPE) {
            state = SND_PCM_STATE_SUSPENDED;
        } else if (r == -ENODEV) {
            state = SND_PCM_STATE_DISCONNECTED;
        }
        if (r < 0) {
            return r;
        }
        state = SND_PCM_STATE_RUNNING;
        // A scripted count is only an upper bound, which keeps the copy inside the caller's
        // buffer. For 160 frames, {40, -EPIPE, 30} moves 40, fails once, moves 30, and then the
        // emptied queue lets the last 90 through together.
        return std::min(r, snd_pcm_sframes_t(frames));
    }
};

// A global because the table holds plain function pointers, whose lambdas can capture nothing. It
// has to be set before each open.
ScriptedPcm* g_pcm = nullptr;  // the one the next open returns

// Undoes the cast made by the scripted open; the handle is never a real ALSA object and must not
// reach the library.
ScriptedPcm& Of(snd_pcm_t* pcm) {
    return *reinterpret_cast<ScriptedPcm*>(pcm);
}

// Filled by position, so the entries have to stay in the order of AlsaPcmCalls's members.
const AlsaPcmCalls kScripted = {
    [](snd_pcm_t** pcm, const char*, snd_pcm_stream_t, int) {
        g_pcm->opens++;
        *pcm = reinterpret_cast<snd_pcm_t*>(g_pcm);
        // The handle is filled in even when the open fails, so only this result tells the stream
        // whether there is something to close.
        return g_pcm->openResult;
    },
    [](snd_pcm_t* pcm) {
        Of(pcm).closes++;
        return 0;
    },
    [](snd_pcm_t* pcm, snd_pcm_format_t, snd_pcm_access_t, unsigned int, unsigned int, int,
       unsigned int) { return Of(pcm).paramsResult; },
    [](snd_pcm_t* pcm) { return Of(pcm).state; },
    [](snd_pcm_t* pcm) {
        ScriptedPcm& p = Of(pcm);
        p.calls.push_back("prepare");
        if (p.Lost()) {
            return -ENODEV;
        }
        p.state = SND_PCM_STATE_PREPARED;
        return 0;
    },
    [](snd_pcm_t* pcm) {
        ScriptedPcm& p = Of(pcm);
        p.calls.push_back("start");
        if (p.state != SND_PCM_STATE_PREPARED) {
            return -EBADFD;
        }
        p.state = SND_PCM_STATE_RUNNING;
        return 0;
    },
    [](snd_pcm_t* pcm) {
        ScriptedPcm& p = Of(pcm);
        p.calls.push_back("drop");
        // Leaves SETUP behind, so a transfer after a drop fails with -EBADFD unless prepare comes
        // between.
        if (!p.Lost()) {
            p.state = SND_PCM_STATE_SETUP;
        }
        return 0;
    },
    [](snd_pcm_t* pcm, int error, int) {
        ScriptedPcm& p = Of(pcm);
        p.calls.push_back("recover " + std::to_string(error));
        // As in ALSA's own recover, only underruns and suspends can be mended; another error comes
        // back unchanged, so the caller sees it was not handled.
        if (p.Lost() || (error != -EPIPE && error != -ESTRPIPE)) {
            return p.Lost() ? -ENODEV : error;
        }
        p.state = SND_PCM_STATE_PREPARED;
        return 0;
    },
    [](snd_pcm_t* pcm, int) {
        ScriptedPcm& p = Of(pcm);
        p.calls.push_back("wait");
        // Reports the device ready at once, so the busy cases cost no real time.
        return p.Lost() ? -ENODEV : 1;
    },
    [](snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t frames) {
        ScriptedPcm& p = Of(pcm);
        p.calls.push_back("writei");
        const snd_pcm_sframes_t r = p.Transfer(frames);
        // Only accepted frames are kept, so a frame sent again after a partial write would show up
        // twice in moved.
        if (r > 0) {
            const auto* bytes = static_cast<const uint8_t*>(buffer);
            p.moved.insert(p.moved.end(), bytes, bytes + r * kFrameBytes);
        }
        return r;
    },
    [](snd_pcm_t* pcm, void* buffer, snd_pcm_uframes_t frames) {
        ScriptedPcm& p = Of(pcm);
        p.calls.push_back("readi");
        const snd_pcm_sframes_t r = p.Transfer(frames);
        auto* bytes = static_cast<uint8_t*>(buffer);
        // An error makes r negative and the loop runs zero times, leaving the buffer untouched.
        for (snd_pcm_sframes_t i = 0; i < r * kFrameBytes; ++i) {
            bytes[i] = p.nextInput++;
            p.moved.push_back(bytes[i]);
        }
        return r;
    },
};

// The block size and byte rate follow from the bits: 16 gives 2 bytes and 16000 a second, 24 gives
// 3 and 24000.
WAVEFORMATEX Format(WORD tag = WAVE_FORMAT_PCM, WORD bits = 16) {
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = 1;
    f.nSamplesPerSec = 8000;
    f.wBitsPerSample = bits;
    f.nBlockAlign = WORD(bits / 8);
    f.nAvgBytesPerSec = 8000 * f.nBlockAlign;
    return f;
}

// The step of 7 is odd, so any 256 neighbouring bytes all differ (3, 10, 17 and so on), and a lost
// or shifted frame cannot pass for its neighbour.
std::vector<uint8_t> Pattern(size_t bytes) {
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        data[i] = uint8_t(i * 7 + 3);
    }
    return data;
}

// Uses EXPECT because gtest's ASSERT cannot leave a function that returns a value; callers check
// for null themselves.
std::unique_ptr<AlsaStream> OpenOn(ScriptedPcm& pcm, WaveDirection direction) {
    g_pcm = &pcm;
    std::unique_ptr<AlsaStream> stream;
    EXPECT_EQ(AlsaStream::Open(kScripted, "scripted", direction, Format(), &stream),
              MMSYSERR_NOERROR);
    return stream;
}

// Leaves out transfers, start and drop, so output and input can share one list of expected
// recoveries.
std::vector<std::string> Recovers(const ScriptedPcm& pcm) {
    std::vector<std::string> found;
    for (const std::string& call : pcm.calls) {
        if (call.rfind("recover", 0) == 0 || call == "prepare" || call == "wait") {
            found.push_back(call);
        }
    }
    return found;
}

const std::string kRecoverPipe = "recover " + std::to_string(-EPIPE);
const std::string kRecoverSuspend = "recover " + std::to_string(-ESTRPIPE);

struct RecoveryCase {
    const char* what;
    snd_pcm_state_t state;
    std::deque<snd_pcm_sframes_t> transfers;
    std::vector<std::string> recovers;  // recover, prepare and wait calls, in order
};

// The three "left" cases begin in a state that already refuses transfers. "left suspended" expects
// a recovery with -EPIPE, not the -ESTRPIPE a transfer would have returned, so the stream has to
// look at the state before it transfers.
const std::vector<RecoveryCase>& RecoveryCases() {
    static const std::vector<RecoveryCase> cases = {
        {"no trouble", SND_PCM_STATE_PREPARED, {}, {}},
        {"underrun at once", SND_PCM_STATE_PREPARED, {-EPIPE}, {kRecoverPipe}},
        {"underrun after part", SND_PCM_STATE_PREPARED, {40, -EPIPE, 30}, {kRecoverPipe}},
        {"two underruns",
         SND_PCM_STATE_PREPARED,
         {-EPIPE, 1, -EPIPE},
         {kRecoverPipe, kRecoverPipe}},
        {"suspended", SND_PCM_STATE_PREPARED, {50, -ESTRPIPE}, {kRecoverSuspend}},
        {"busy", SND_PCM_STATE_PREPARED, {-EAGAIN, 10, -EAGAIN}, {"wait", "wait"}},
        {"left in an underrun", SND_PCM_STATE_XRUN, {}, {kRecoverPipe}},
        {"left suspended", SND_PCM_STATE_SUSPENDED, {}, {kRecoverPipe}},
        {"left set up", SND_PCM_STATE_SETUP, {}, {"prepare"}},
    };
    return cases;
}

TEST(AlsaStreamOutput, PlaysEveryFrameOnceThroughUnderrunsSuspendsAndABusyDevice) {
    const std::vector<uint8_t> sound = Pattern(160 * kFrameBytes);
    for (const RecoveryCase& c : RecoveryCases()) {
        ScriptedPcm pcm;
        {
            std::unique_ptr<AlsaStream> stream = OpenOn(pcm, WaveDirection::kOutput);
            ASSERT_NE(stream, nullptr) << c.what;
            // Scripted after the open, so that the open itself meets a fresh PCM.
            pcm.state = c.state;
            pcm.transfers = c.transfers;
            stream->Play(sound.data(), DWORD(sound.size()));
            EXPECT_EQ(pcm.moved, sound) << c.what << ": lost, doubled or reordered frames";
            EXPECT_EQ(Recovers(pcm), c.recovers) << c.what;
        }
        // Read outside the inner scope, once the stream's destructor has run.
        EXPECT_EQ(pcm.closes, 1) << c.what;
    }
}

TEST(AlsaStreamInput, RecordsAWholeBufferThroughOverrunsSuspendsAndABusyDevice) {
    constexpr DWORD kLength = 160 * kFrameBytes;
    for (const RecoveryCase& c : RecoveryCases()) {
        ScriptedPcm pcm;
        std::unique_ptr<AlsaStream> stream = OpenOn(pcm, WaveDirection::kInput);
        ASSERT_NE(stream, nullptr) << c.what;
        pcm.state = c.state;
        pcm.transfers = c.transfers;
        std::vector<uint8_t> buffer(kLength);
        EXPECT_EQ(stream->Record(buffer.data(), kLength), kLength) << c.what;
        EXPECT_EQ(buffer, pcm.moved) << c.what << ": the buffer holds other bytes than were read";
        std::vector<std::string> expected = c.recovers;
        EXPECT_EQ(Recovers(pcm), expected) << c.what;
    }
}

TEST(AlsaStreamOutput, GivesUpOnALostDeviceAndNeverWritesToItAgain) {
    const std::vector<uint8_t> sound = Pattern(160 * kFrameBytes);
    ScriptedPcm pcm;
    std::unique_ptr<AlsaStream> stream = OpenOn(pcm, WaveDirection::kOutput);
    ASSERT_NE(stream, nullptr);
    pcm.transfers = {40, -ENODEV};
    stream->Play(sound.data(), DWORD(sound.size()));
    EXPECT_EQ(pcm.moved, std::vector<uint8_t>(sound.begin(), sound.begin() + 40 * kFrameBytes));
    // The loss is passed to recover once; that fails, and there is no prepare or wait after it.
    EXPECT_EQ(Recovers(pcm), std::vector<std::string>{"recover " + std::to_string(-ENODEV)});

    pcm.calls.clear();
    stream->Play(sound.data(), DWORD(sound.size()));
    EXPECT_EQ(pcm.calls, std::vector<std::string>{}) << "a lost device was written again";
    EXPECT_EQ(pcm.moved.size(), size_t(40 * kFrameBytes));
}

TEST(AlsaStreamInput, RecordsNothingFromALostDevice) {
    constexpr DWORD kLength = 160 * kFrameBytes;
    ScriptedPcm pcm;
    std::unique_ptr<AlsaStream> stream = OpenOn(pcm, WaveDirection::kInput);
    ASSERT_NE(stream, nullptr);
    std::vector<uint8_t> buffer(kLength);
    pcm.transfers = {30, -ENODEV};
    // The 30 frames that did arrive are not reported: a recording cut short by a loss counts as
    // nothing.
    EXPECT_EQ(stream->Record(buffer.data(), kLength), 0u);
    pcm.calls.clear();
    EXPECT_EQ(stream->Record(buffer.data(), kLength), 0u);
    EXPECT_EQ(pcm.calls, std::vector<std::string>{}) << "a lost device was read again";
}

TEST(AlsaStreamOutput, AnAbortPlaysNothingAndDropsWhatTheDeviceHoldsBeforeTheNextWrite) {
    const std::vector<uint8_t> sound = Pattern(80 * kFrameBytes);
    ScriptedPcm pcm;
    std::unique_ptr<AlsaStream> stream = OpenOn(pcm, WaveDirection::kOutput);
    ASSERT_NE(stream, nullptr);
    stream->Play(sound.data(), DWORD(sound.size()));
    stream->Abort(true);
    pcm.calls.clear();
    stream->Play(sound.data(), DWORD(sound.size()));
    EXPECT_EQ(pcm.calls, std::vector<std::string>{}) << "played while aborted";
    stream->Abort(false);
    stream->Play(sound.data(), DWORD(sound.size()));
    // The log was cleared after Abort(true), so the drop seen here was made by this Play and not
    // by Abort. The prepare has to follow because the drop leaves the PCM in SETUP.
    EXPECT_EQ(pcm.calls, (std::vector<std::string>{"drop", "prepare", "writei"}));
    std::vector<uint8_t> twice = sound;
    twice.insert(twice.end(), sound.begin(), sound.end());
    EXPECT_EQ(pcm.moved, twice);
}

// A format refused up front never reaches the device (0 opens), a failed open must not be closed
// (0 closes), and a device that rejects the parameters has to be closed again. The counts are read
// after the stream is gone, so a successful open shows one close too.
TEST(AlsaStreamOpen, FailuresReportTheirResultAndCloseWhatWasOpened) {
    struct Case {
        const char* what;
        WAVEFORMATEX format;
        int openResult, paramsResult;
        MMRESULT result;
        int opens, closes;
    };
    const Case cases[] = {
        {"opens", Format(), 0, 0, MMSYSERR_NOERROR, 1, 1},
        {"no such device", Format(), -ENOENT, 0, MMSYSERR_BADDEVICEID, 1, 0},
        {"device refuses the format", Format(), 0, -EINVAL, WAVERR_BADFORMAT, 1, 1},
        {"format no driver plays", Format(WAVE_FORMAT_PCM, 24), 0, 0, WAVERR_BADFORMAT, 0, 0},
        {"mu-law", Format(WAVE_FORMAT_MULAW, 8), 0, 0, MMSYSERR_NOERROR, 1, 1},
    };
    for (const Case& c : cases) {
        ScriptedPcm pcm;
        pcm.openResult = c.openResult;
        pcm.paramsResult = c.paramsResult;
        // Set by hand because OpenOn expects success and has a fixed format.
        g_pcm = &pcm;
        {
            std::unique_ptr<AlsaStream> stream;
            EXPECT_EQ(
                AlsaStream::Open(kScripted, "scripted", WaveDirection::kOutput, c.format, &stream),
                c.result)
                << c.what;
            EXPECT_EQ(stream != nullptr, c.result == MMSYSERR_NOERROR) << c.what;
        }
        EXPECT_EQ(pcm.opens, c.opens) << c.what;
        EXPECT_EQ(pcm.closes, c.closes) << c.what;
    }
}

}  // namespace
