// The extension's decoder calls end to end: each call's contract (results,
// nulls, older structures, last-error reasons), G.711 through the store and
// the device, and the statistics, gain and tap against the stepped device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "eventually.h"
#include "framebuffer/g711_decoder.h"
#include "handle_cast.h"
#include "platform/posix/testing/virtual_audio.h"
#include "qvaudio.h"
#include "qvaudio_ext.h"
#include "amr_files.h"
#include "tone_match.h"
#include "voice_frames.h"

namespace va = platform::virtual_audio;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr size_t kQueued = 10;         // buffers the output keeps queued
constexpr int32_t kOpenQueueMs = 400;  // ten 640-byte buffers of 8 kHz 16-bit
constexpr uint32_t kSpeakers = 1000;
// The statistics tests tell the live modes apart: with play mode 1, more than 200 held frames
// re-open the output, so rows that must not meet a re-open use this mode instead.
constexpr int32_t kLiveNoReopen = 2;
constexpr int32_t kFile = 0;

// Gives the smallest request an open accepts. The fields not set stay zero: sampleRate 0 stands
// for 8000 and flags 0 asks for nothing extra. size has to be filled in, because an open with size
// 0 is refused with QVX_ERR_SIZE.
QVX_DecoderConfig Config(int32_t playMode) {
    QVX_DecoderConfig config{};
    config.size = sizeof config;
    config.playMode = playMode;
    config.outputDevice = -1;
    return config;
}

// Codes that sweep every value, so every table entry is exercised.
Bytes Codes(size_t count, uint32_t seed = 1) {
    Bytes codes(count);
    for (size_t i = 0; i < count; ++i) {
        // 37 is odd, so stepping by it modulo 256 visits every byte value once in any 256 codes in
        // a row; a 160-code frame holds 160 different values. The seed only moves the starting
        // point: seed 1 gives 101, 138, 175 and so on.
        codes[i] = static_cast<uint8_t>((i * 37 + seed * 101) & 0xFF);
    }
    return codes;
}

// Decodes the whole run in one call, so comparing it with what was played in pieces shows a sample
// lost, repeated or moved at a frame border. Each code becomes one 16-bit sample, so 160 codes
// give 320 bytes.
Bytes Expanded(CG711Decoder::Law law, const Bytes& codes) {
    std::vector<int16_t> pcm(codes.size());
    CG711Decoder::Decode(law, codes.data(), static_cast<int32_t>(codes.size()), pcm.data());
    return qvtest::PcmBytes(pcm);
}

// size must be set before the call, since it limits how much is written. A successful call also
// resets the thread's last error, so a test that checks QVX_GetLastError does so before it comes
// here.
QVX_DecoderStats Stats(QVHANDLE handle) {
    QVX_DecoderStats stats{};
    stats.size = sizeof stats;
    EXPECT_EQ(QVX_GetStats(handle, &stats), 1);
    return stats;
}

// What the tap saw, in order.
struct Tapped {
    // Guards both vectors while Record appends. The tests read them without it, once
    // va::FinishOutput has returned and no further step is under way.
    std::mutex lock;
    // Runs parallel to pts: entry i of both describes the same buffer, so they must grow together
    // under one hold of the lock.
    std::vector<Bytes> buffers;
    std::vector<int64_t> pts;
};

// user carries the address of a Tapped, which has to stay alive as long as the tap can be called.
// length counts bytes, not samples, and the bytes are copied so the record does not depend on the
// device's buffer keeping its content.
void QVAPI Record(QVUSER user, const uint8_t* pcm, int32_t length, int64_t pts) {
    auto* tapped = reinterpret_cast<Tapped*>(user);
    std::lock_guard<std::mutex> hold(tapped->lock);
    tapped->buffers.emplace_back(pcm, pcm + length);
    tapped->pts.push_back(pts);
}

// Opens decoders on the virtual device and closes them again. Handles opened through Open are
// remembered for TearDown; a test that opens one by another call adds it to handles or closes it
// itself, and a test that closes a remembered handle also clears the list, so that it is not
// closed twice.
class ExtensionHandle : public ::testing::Test {
protected:
    void SetUp() override {
        platform::UseVirtualAudio();
        va::SetMixers({va::StandardMixer(kSpeakers, 0)});
    }
    // The order matters: outputs can only be counted as zero after the handles are closed, and the
    // virtual audio is reset last, when nothing uses it. The count catches an output that a test
    // left open.
    void TearDown() override {
        for (QVHANDLE handle : handles) {
            EXPECT_EQ(QV_CloseAudioDecoder(handle), 1);
        }
        EXPECT_EQ(va::OpenOutputs(), 0u);
        va::Reset();
    }

    QVHANDLE Open(const QVX_DecoderConfig& config) {
        QVHANDLE handle = QVX_OpenAudioDecoder(&config);
        // EXPECT is used because gtest's ASSERT macros need a function returning void. The test
        // therefore goes on after a failed open, and the caller gets the null handle, which is not
        // put on the list.
        EXPECT_NE(handle, nullptr) << "last error " << QVX_GetLastError();
        if (handle != nullptr) {
            handles.push_back(handle);
        }
        return handle;
    }
    QVHANDLE Open(int32_t playMode) { return Open(Config(playMode)); }

    // Inputs codes as frames of `length` bytes, stamped from firstPts on by
    // their sound (one code is 1/8 ms).
    static void InputG711(QVHANDLE handle, int32_t codec, const Bytes& codes, size_t length,
                          int64_t firstPts = 1000) {
        // The last frame is shorter when length does not divide the codes: 2000 codes in frames of
        // 400 make five equal frames, in frames of 161 twelve and a last one of 68. Stamps round
        // down, so with frames of one code the first eight all carry firstPts. A failed ASSERT
        // leaves only this helper, not the test that called it.
        for (size_t at = 0; at < codes.size(); at += length) {
            const size_t size = std::min(length, codes.size() - at);
            ASSERT_EQ(QVX_InputAudioFrame(handle, codes.data() + at, static_cast<int32_t>(size),
                                          codec, 8000, firstPts + static_cast<int64_t>(at / 8)),
                      1)
                << "frame at " << at;
        }
    }

    std::vector<QVHANDLE> handles;
};

// --- QVX_OpenAudioDecoder ----------------------------------------------------

struct OpenCase {
    const char* what;
    // What the caller claims in config.size, not the space really present. The test always
    // provides the full structure and 16 more bytes, so a row can claim less or more than this
    // header's size.
    uint32_t size;
    int32_t sampleRate, outputDevice;
    uint32_t flags;
    int32_t error;  // QVX_OK: the open succeeds
};

constexpr uint32_t kFullConfig = sizeof(QVX_DecoderConfig);
// The bytes before sampleRate, up to and including playMode, are the shortest structure an open
// accepts. One byte less is refused as QVX_ERR_SIZE.
constexpr uint32_t kOldestConfig = offsetof(QVX_DecoderConfig, sampleRate);

// The short-size rows carry values that would be refused if they were read: rate 12345, device 99
// and flags 0xFF lie past the oldest structure, and size kOldestConfig + 4 takes in the rate but
// neither the device nor the flags. Their success shows that fields beyond size are ignored.
const OpenCase kOpenCases[] = {
    {"this header's structure", kFullConfig, 8000, -1, 0, QVX_OK},
    {"rate 0 is 8000", kFullConfig, 0, -1, 0, QVX_OK},
    {"a newer, larger structure", kFullConfig + 16, 8000, -1, 0, QVX_OK},
    {"the oldest structure: modes only", kOldestConfig, 12345, 99, 0xFF, QVX_OK},
    {"through sampleRate", kOldestConfig + 4, 8000, 99, 0xFF, QVX_OK},
    {"size 0", 0, 8000, -1, 0, QVX_ERR_SIZE},
    {"size short of playMode", kOldestConfig - 1, 8000, -1, 0, QVX_ERR_SIZE},
    {"wideband", kFullConfig, 16000, -1, 0, QVX_OK},
    {"44.1 kHz", kFullConfig, 44100, -1, 0, QVX_ERR_SAMPLE_RATE},
    {"negative rate", kFullConfig, -8000, -1, 0, QVX_ERR_SAMPLE_RATE},
    {"device -2", kFullConfig, 8000, -2, 0, QVX_ERR_DEVICE},
    {"device far past any list", kFullConfig, 8000, 100000, 0, QVX_ERR_DEVICE},
    {"concealment", kFullConfig, 8000, -1, QVX_CONCEAL, QVX_OK},
    {"concealment and stretching", kFullConfig, 8000, -1, QVX_CONCEAL | QVX_STRETCH, QVX_OK},
    {"stretching", kFullConfig, 8000, -1, QVX_STRETCH, QVX_OK},
    {"adaptive delay", kFullConfig, 8000, -1, QVX_ADAPTIVE, QVX_OK},
    {"every flag", kFullConfig, 8000, -1, QVX_CONCEAL | QVX_STRETCH | QVX_ADAPTIVE, QVX_OK},
    {"an unknown flag", kFullConfig, 8000, -1, 0x8, QVX_ERR_FLAGS},
    {"a known and an unknown flag", kFullConfig, 8000, -1, QVX_CONCEAL | 0x100, QVX_ERR_FLAGS},
};

TEST_F(ExtensionHandle, OpenChecksItsConfigurationAndSaysWhy) {
    for (const OpenCase& c : kOpenCases) {
        SCOPED_TRACE(c.what);
        // The caller's memory: the structure, then bytes a newer header
        // might use, all read only as far as size says.
        struct {
            QVX_DecoderConfig config;
            uint8_t newer[16];
        } memory;
        // The non-zero fill also covers the bytes in newer, which the row with kFullConfig + 16
        // includes in its size. That open must succeed although those bytes hold values this
        // header does not know.
        std::memset(&memory, 0xEE, sizeof memory);
        memory.config.size = c.size;
        memory.config.bufferMode = 1;
        memory.config.playMode = kFile;
        memory.config.sampleRate = c.sampleRate;
        memory.config.outputDevice = c.outputDevice;
        memory.config.flags = c.flags;
        // Called directly and not through Open, which would report a failure for each row that
        // expects a null handle.
        QVHANDLE handle = QVX_OpenAudioDecoder(&memory.config);
        // Checked for successful rows as well: QVX_OK here shows that an open that works wipes the
        // reason left by an earlier refused row.
        EXPECT_EQ(QVX_GetLastError(), c.error);
        if (c.error != QVX_OK) {
            EXPECT_EQ(handle, nullptr);
            EXPECT_EQ(va::OpenOutputs(), 0u) << "a refused open leaves nothing open";
            continue;
        }
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(qvtest::DecoderOf(handle)->PlayMode(), kFile);
        EXPECT_EQ(qvtest::DecoderOf(handle)->Store()->startThreshold.load(), 20u)
            << "bufferMode 1 reserves 20 frames";
        // These handles are not on the fixture's list. Closing here also keeps the next refused
        // row's count of open outputs at zero.
        EXPECT_EQ(QV_CloseAudioDecoder(handle), 1);
    }
    EXPECT_EQ(QVX_OpenAudioDecoder(nullptr), nullptr);
    EXPECT_EQ(QVX_GetLastError(), QVX_ERR_NULL_ARGUMENT);
}

TEST_F(ExtensionHandle, OpenWithoutAnOutputDeviceSaysSo) {
    va::Script failing;
    // The configuration is valid, so the refusal can come only from the device. It has its own
    // reason: QVX_ERR_DEVICE_OPEN is for a device that does not open, QVX_ERR_DEVICE for an index
    // that is out of range.
    failing.outputOpen = MMSYSERR_NODRIVER;
    va::SetScript(failing);
    const QVX_DecoderConfig config = Config(1);
    EXPECT_EQ(QVX_OpenAudioDecoder(&config), nullptr);
    EXPECT_EQ(QVX_GetLastError(), QVX_ERR_DEVICE_OPEN);
    EXPECT_EQ(va::OpenOutputs(), 0u);
}

// --- QVX_InputAudioFrame -----------------------------------------------------

struct InputCase {
    const char* what;
    int32_t codec;
    int32_t sampleRate;
    // Passes a null pointer while length stays a valid 160, so that the pointer alone is the cause
    // of the refusal.
    bool nullFrame;
    int32_t length;  // of a buffer of G.711-like bytes
    int32_t result;
    int32_t error;
    // Counts stored pieces of at most 20 ms, not input calls. A piece is 160 bytes of G.711 or 320
    // bytes of L16 at 8 kHz, and a remainder takes one more: 400 bytes of mu-law give 160 + 160 +
    // 80, so 3, and 13312 bytes give 83 full pieces and a short one, so 84.
    int32_t framesStored;
};

// Several rows are wrong in two ways and so fix the order of the checks. An unknown codec at 16
// kHz is reported as a codec error, so the codec comes before the rate. AMR at 16 kHz is also too
// short for its mode but is reported as a rate error, so the rate comes before the frame. AMR-WB
// at 8 kHz is a rate error even where the codec is not built.
const InputCase kInputCases[] = {
    {"mu-law, 20 ms", QVX_CODEC_PCMU, 8000, false, 160, 1, QVX_OK, 1},
    {"A-law, 20 ms", QVX_CODEC_PCMA, 8000, false, 160, 1, QVX_OK, 1},
    {"mu-law at the codec's own rate", QVX_CODEC_PCMU, 0, false, 160, 1, QVX_OK, 1},
    {"one sample", QVX_CODEC_PCMA, 8000, false, 1, 1, QVX_OK, 1},
    {"50 ms in 20 ms pieces", QVX_CODEC_PCMU, 8000, false, 400, 1, QVX_OK, 3},
    {"the longest G.711 frame", QVX_CODEC_PCMA, 8000, false, 13312, 1, QVX_OK, 84},
    {"one byte longer", QVX_CODEC_PCMU, 8000, false, 13313, -1, QVX_ERR_FRAME, 0},
    {"empty", QVX_CODEC_PCMU, 8000, false, 0, -1, QVX_ERR_FRAME, 0},
    {"negative length", QVX_CODEC_PCMA, 8000, false, -5, -1, QVX_ERR_FRAME, 0},
    {"null frame", QVX_CODEC_PCMU, 8000, true, 160, -1, QVX_ERR_NULL_ARGUMENT, 0},
    {"an AMR frame short of its mode", QVX_CODEC_AMR, 8000, false, 4, -1, QVX_ERR_FRAME, 0},
    {"L16, 20 ms", QVX_CODEC_L16, 8000, false, 320, 1, QVX_OK, 1},
    {"L16 at the handle's rate", QVX_CODEC_L16, 0, false, 320, 1, QVX_OK, 1},
    {"L16, 20 ms at 16 kHz, resampled", QVX_CODEC_L16, 16000, false, 640, 1, QVX_OK, 1},
    {"L16, 50 ms in 20 ms pieces", QVX_CODEC_L16, 8000, false, 800, 1, QVX_OK, 3},
    {"the longest L16 frame", QVX_CODEC_L16, 8000, false, 26624, 1, QVX_OK, 84},
    {"L16, one sample longer", QVX_CODEC_L16, 8000, false, 26626, -1, QVX_ERR_FRAME, 0},
    {"L16, half a sample", QVX_CODEC_L16, 8000, false, 1, -1, QVX_ERR_FRAME, 0},
    {"L16, a sample and a half", QVX_CODEC_L16, 8000, false, 3, -1, QVX_ERR_FRAME, 0},
    {"L16 at 44.1 kHz", QVX_CODEC_L16, 44100, false, 320, -1, QVX_ERR_SAMPLE_RATE, 0},
#ifdef QV_HAVE_AAC
    {"AAC that is no ADTS frame", QVX_CODEC_AAC, 8000, false, 200, -1, QVX_ERR_FRAME, 0},
#else
    {"AAC is not built", QVX_CODEC_AAC, 8000, false, 200, -1, QVX_ERR_CODEC_NOT_BUILT, 0},
#endif
#ifdef QV_HAVE_AMRWB
    {"AMR-WB, resampled", QVX_CODEC_AMR_WB, 16000, false, 33, 1, QVX_OK, 1},
    {"AMR-WB at its own rate", QVX_CODEC_AMR_WB, 0, false, 33, 1, QVX_OK, 1},
    {"an AMR-WB frame short of its mode", QVX_CODEC_AMR_WB, 16000, false, 5, -1, QVX_ERR_FRAME, 0},
#else
    {"AMR-WB is not built", QVX_CODEC_AMR_WB, 16000, false, 33, -1, QVX_ERR_CODEC_NOT_BUILT, 0},
#endif
    {"AMR-WB at 8 kHz", QVX_CODEC_AMR_WB, 8000, false, 33, -1, QVX_ERR_SAMPLE_RATE, 0},
    {"AMR at 16 kHz", QVX_CODEC_AMR, 16000, false, 4, -1, QVX_ERR_SAMPLE_RATE, 0},
    {"codec 0", 0, 8000, false, 160, -1, QVX_ERR_CODEC, 0},
    {"codec 4", 4, 8000, false, 160, -1, QVX_ERR_CODEC, 0},
    {"codec 19", 19, 8000, false, 160, -1, QVX_ERR_CODEC, 0},
    {"codec -1", -1, 8000, false, 160, -1, QVX_ERR_CODEC, 0},
    {"mu-law at 16 kHz", QVX_CODEC_PCMU, 16000, false, 160, -1, QVX_ERR_SAMPLE_RATE, 0},
    {"an unknown codec at 16 kHz", 19, 16000, false, 160, -1, QVX_ERR_CODEC, 0},
    {"11025 Hz", QVX_CODEC_PCMU, 11025, false, 160, -1, QVX_ERR_SAMPLE_RATE, 0},
};

TEST_F(ExtensionHandle, InputResultsAndReasons) {
    for (const InputCase& c : kInputCases) {
        SCOPED_TRACE(c.what);
        // Each row gets a new handle, because the counts below are absolute: one frame in, and
        // only this row's pieces in the store.
        QVHANDLE handle = Open(kFile);
        // At least one byte is allocated, so the rows with length 0 and -5 still pass a real
        // pointer and are refused for their length. It also keeps -5 from turning into a huge
        // size_t.
        Bytes frame = Codes(static_cast<size_t>(std::max(c.length, 1)));
        if (c.codec == QVX_CODEC_AMR) {
            frame = {0x3C, 1, 2, 3};  // mode 7 announces 31 payload bytes
        }
        // One header byte and 32 payload bytes make the 33 of the accepted rows; the row with
        // length 5 passes the same header but stops far short of what it announces.
        if (c.codec == QVX_CODEC_AMR_WB) {
            frame[0] = 0x14;  // mode 2 (12.65 kbit/s): 32 payload bytes
        }
        EXPECT_EQ(QVX_InputAudioFrame(handle, c.nullFrame ? nullptr : frame.data(), c.length,
                                      c.codec, c.sampleRate, 5000),
                  c.result);
        // Has to come before Stats, whose successful call would replace the reason with QVX_OK.
        EXPECT_EQ(QVX_GetLastError(), c.error);
        EXPECT_EQ(QV_AudioDecGetFrames(handle), c.framesStored);
        const QVX_DecoderStats stats = Stats(handle);
        // framesIn counts refused frames too, so framesRefused is a share of it and not a separate
        // total.
        EXPECT_EQ(stats.framesIn, 1u);
        EXPECT_EQ(stats.framesRefused, c.result == -1 ? 1u : 0u);
    }
    const Bytes frame = Codes(160);
    EXPECT_EQ(QVX_InputAudioFrame(nullptr, frame.data(), 160, QVX_CODEC_PCMU, 8000, 0), -1);
    EXPECT_EQ(QVX_GetLastError(), QVX_ERR_NULL_HANDLE);
}

TEST_F(ExtensionHandle, ALongG711FrameIsStoredAs20MsPiecesStampedByTheirSound) {
    struct StampCase {
        int64_t pts;
        std::vector<int64_t> pieces;
    };
    // A frame of 400 codes lasts 50 ms, so its pieces start 0, 20 and 40 ms after its stamp. In
    // the last row INT64_MAX - 25 + 40 is 15 past the maximum, which lands on INT64_MIN + 14.
    const StampCase cases[] = {
        {5000, {5000, 5020, 5040}},
        {-30, {-30, -10, 10}},
        {INT64_MAX - 25, {INT64_MAX - 25, INT64_MAX - 5, INT64_MIN + 14}},  // wraps, as stamps do
    };
    for (const StampCase& c : cases) {
        SCOPED_TRACE(c.pts);
        QVHANDLE handle = Open(kFile);
        const Bytes frame = Codes(400);
        ASSERT_EQ(QVX_InputAudioFrame(handle, frame.data(), 400, QVX_CODEC_PCMA, 8000, c.pts), 1);
        CAudioFrameBuffer* store = qvtest::DecoderOf(handle)->Store();
        ASSERT_EQ(store->GetFrameCount(), 3u);
        // The walk follows next without a null check; the ASSERT on three stored frames above
        // makes that valid.
        FrameNode* node = store->head.load();
        for (size_t i = 0; i < c.pieces.size(); ++i, node = node->next) {
            EXPECT_EQ(node->pts.load(), c.pieces[i]) << "piece " << i;
            // Lengths are in bytes of decoded 16-bit sound: 160 codes become 320 bytes, and the
            // last 80 codes become 160.
            EXPECT_EQ(node->length.load(), i < 2 ? 320 : 160) << "piece " << i;
        }
        // The store keeps 5000 here for a frame stamped 5000, not the 5040 of its last piece.
        EXPECT_EQ(store->inputPts.load(), c.pts) << "seeks by time see the frame's own stamp";
    }
}

// The QV_ input call keeps refusing the G.711 codec numbers, whichever call opened the handle, and
// a refusal stores nothing. What is accepted depends on the input call, not on the kind of handle.
TEST_F(ExtensionHandle, TheTwentyOneStillRefuseG711OnEveryHandle) {
    const Bytes frame = Codes(160);
    QVHANDLE plain = QV_OpenAudioDecoder(0, 0);
    ASSERT_NE(plain, nullptr);
    // Not opened through the fixture's Open, so it is added by hand for TearDown to close.
    handles.push_back(plain);
    QVHANDLE extension = Open(kFile);
    for (QVHANDLE handle : {plain, extension}) {
        for (int32_t codec : {QVX_CODEC_PCMU, QVX_CODEC_PCMA}) {
            EXPECT_EQ(QV_InputAudioBuffer(handle, frame.data(), 160, codec, 0, 0), -1) << codec;
        }
        EXPECT_EQ(QV_AudioDecGetFrames(handle), 0);
        // The same frame through the extension is taken, on either kind of handle.
        EXPECT_EQ(QVX_InputAudioFrame(handle, frame.data(), 160, QVX_CODEC_PCMU, 0, 20), 1);
        EXPECT_EQ(QV_AudioDecGetFrames(handle), 1);
    }
}

TEST_F(ExtensionHandle, ExtensionAndPlainHandlesServeBothFamilies) {
    QVHANDLE plain = QV_OpenAudioDecoder(0, 0);
    ASSERT_NE(plain, nullptr);
    handles.push_back(plain);
    QVHANDLE extension = Open(kFile);
    const std::vector<Bytes> voice = qvtest::EncodeVoice(qvtest::Tone(320, 440, 6000), 36, 320);
    // The same encoded frame goes in once by each input call, where the older call's codec 2 and
    // QVX_CODEC_G726_16 both accept it. Each handle then has two frames held.
    for (QVHANDLE handle : {plain, extension}) {
        ASSERT_EQ(QV_InputAudioBuffer(handle, voice[0].data(),
                                      static_cast<int32_t>(voice[0].size()), 2, 40, 0),
                  1);
        ASSERT_EQ(
            QVX_InputAudioFrame(handle, voice[0].data(), static_cast<int32_t>(voice[0].size()),
                                QVX_CODEC_G726_16, 0, 80),
            1);
        EXPECT_EQ(QV_AudioDecGetFrames(handle), 2);
        int64_t current = 0, next = 0;
        // Keeps the newest 1 of the 2 held frames, so one frame is dropped.
        EXPECT_EQ(QVAD_ClearAudioFrames(handle, 0, 1, 1, 0, &current, &next), 0u);
        EXPECT_EQ(QV_AudioDecGetFrames(handle), 1);
        EXPECT_EQ(Stats(handle).framesIn, 2u);
        // Read before QV_AudioDecClear on purpose: clearing counts the frames it discards as
        // dropped too, and the total would then be 2.
        EXPECT_EQ(Stats(handle).framesDropped, 1u);
        EXPECT_EQ(QV_AudioDecClear(handle), 1);
        EXPECT_EQ(QV_AudioDecGetFrames(handle), 0);
    }
}

// --- QVX_GetStats and the small calls ----------------------------------------

TEST_F(ExtensionHandle, StatsAreWrittenAsFarAsTheCallersStructureReaches) {
    QVHANDLE handle = Open(kFile);
    const Bytes frame = Codes(160);
    ASSERT_EQ(QVX_InputAudioFrame(handle, frame.data(), 160, QVX_CODEC_PCMU, 0, 20), 1);

    struct SizeCase {
        uint32_t size;
        int32_t result;
        int32_t error;
    };
    // Sizes are taken on both sides of each border. 15 bytes do not reach the end of framesIn and
    // are refused, while 16 are enough. An accepted size may end inside a field, as two bytes into
    // delayMs, and the field is then written only in part.
    const SizeCase cases[] = {
        {0, 0, QVX_ERR_SIZE},
        {15, 0, QVX_ERR_SIZE},
        {16, 1, QVX_OK},  // the oldest: framesIn alone
        {static_cast<uint32_t>(offsetof(QVX_DecoderStats, heldMs)), 1, QVX_OK},
        {static_cast<uint32_t>(offsetof(QVX_DecoderStats, delayMs) + 2), 1, QVX_OK},  // part field
        // The structure before buffersStarting was added: up to levelDb.
        {static_cast<uint32_t>(offsetof(QVX_DecoderStats, buffersStarting)), 1, QVX_OK},
        {sizeof(QVX_DecoderStats), 1, QVX_OK},
        {sizeof(QVX_DecoderStats) + 24, 1, QVX_OK},  // a newer header
    };
    // The reference for the rows below. Nothing is put in and the device is not stepped between
    // the calls, so each of them has the same values to report.
    QVX_DecoderStats full = Stats(handle);
    ASSERT_EQ(full.framesIn, 1u);
    ASSERT_EQ(full.heldMs, 20);
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.size);
        // The largest size claimed is 24 bytes more than the structure, so even that row has 8
        // bytes behind it that the caller did not offer.
        uint8_t memory[sizeof(QVX_DecoderStats) + 32];
        std::memset(memory, 0xAB, sizeof memory);
        std::memcpy(memory, &c.size, sizeof c.size);
        EXPECT_EQ(QVX_GetStats(handle, reinterpret_cast<QVX_DecoderStats*>(memory)), c.result);
        EXPECT_EQ(QVX_GetLastError(), c.error);
        uint32_t size = 0;
        std::memcpy(&size, memory, sizeof size);
        EXPECT_EQ(size, c.size) << "size is the caller's";
        // A refused call may change nothing, so only the caller's own four size bytes are expected
        // there and the comparison below covers zero bytes. For size 16, bytes 4 to 15 must match
        // the reference and byte 16 onwards must still be 0xAB; a size beyond the structure is cut
        // to the structure.
        const size_t reach = c.result == 1 ? std::min<size_t>(c.size, sizeof full) : sizeof size;
        EXPECT_EQ(std::memcmp(memory + sizeof size, reinterpret_cast<uint8_t*>(&full) + sizeof size,
                              reach - sizeof size),
                  0)
            << "written up to size";
        for (size_t i = reach; i < sizeof memory; ++i) {
            ASSERT_EQ(memory[i], 0xAB) << "byte " << i << " lies beyond what the call may write";
        }
    }
    EXPECT_EQ(QVX_GetStats(nullptr, &full), 0);
    EXPECT_EQ(QVX_GetLastError(), QVX_ERR_NULL_HANDLE);
    EXPECT_EQ(QVX_GetStats(handle, nullptr), 0);
    EXPECT_EQ(QVX_GetLastError(), QVX_ERR_NULL_ARGUMENT);
}

TEST_F(ExtensionHandle, GainAndTapCallsCheckTheirArguments) {
    QVHANDLE handle = Open(kFile);
    struct GainCase {
        int32_t percent;
        int32_t result;
        int32_t error;
    };
    // The order counts: 400, the highest gain allowed, is the last one accepted, and the three
    // refused values follow. The check after the loop can therefore expect 400 to be still in
    // force.
    const GainCase cases[] = {{0, 1, QVX_OK},         {100, 1, QVX_OK},
                              {400, 1, QVX_OK},       {401, 0, QVX_ERR_RANGE},
                              {-1, 0, QVX_ERR_RANGE}, {INT32_MIN, 0, QVX_ERR_RANGE}};
    for (const GainCase& c : cases) {
        EXPECT_EQ(QVX_SetGain(handle, c.percent), c.result) << c.percent;
        EXPECT_EQ(QVX_GetLastError(), c.error) << c.percent;
    }
    EXPECT_EQ(qvtest::DecoderOf(handle)->Hooks().Gain(), 400) << "refused gains change nothing";
    EXPECT_EQ(QVX_SetGain(nullptr, 100), 0);
    EXPECT_EQ(QVX_GetLastError(), QVX_ERR_NULL_HANDLE);
    Tapped tapped;
    EXPECT_EQ(QVX_SetPcmCallback(nullptr, Record, reinterpret_cast<QVUSER>(&tapped)), 0);
    EXPECT_EQ(QVX_GetLastError(), QVX_ERR_NULL_HANDLE);
    // A null callback is how a tap is removed, and removing one when none was set also succeeds.
    EXPECT_EQ(QVX_SetPcmCallback(handle, nullptr, 0), 1);
    EXPECT_EQ(QVX_GetLastError(), QVX_OK);
}

TEST_F(ExtensionHandle, LastErrorBelongsToTheCallingThreadAndOnlyToExtensionCalls) {
    EXPECT_EQ(QVX_OpenAudioDecoder(nullptr), nullptr);
    ASSERT_EQ(QVX_GetLastError(), QVX_ERR_NULL_ARGUMENT);
    int32_t before = -1, after = -1;
    std::thread other([&] {
        before = QVX_GetLastError();
        QVX_SetGain(nullptr, 100);
        after = QVX_GetLastError();
    });
    // The join comes before before and after are read, so these plain integers need no lock.
    other.join();
    EXPECT_EQ(before, QVX_OK) << "a new thread starts without an error";
    EXPECT_EQ(after, QVX_ERR_NULL_HANDLE);
    EXPECT_EQ(QVX_GetLastError(), QVX_ERR_NULL_ARGUMENT) << "another thread's failure is its own";
    EXPECT_EQ(QVX_GetLastError(), QVX_ERR_NULL_ARGUMENT) << "reading does not clear it";
    // The 21 never touch it, failing or not.
    EXPECT_EQ(QV_InputAudioBuffer(nullptr, nullptr, 0, 99, 0, 0), -1);
    // This open succeeds and so clears the reason kept since the start of the test. The failing
    // QVX_SetGain that follows sets a new one, which the successful QV_AudioDecGetFrames then has
    // to leave alone.
    QVHANDLE handle = Open(kFile);
    EXPECT_EQ(QVX_GetLastError(), QVX_OK);
    QVX_SetGain(nullptr, 0);
    EXPECT_EQ(QV_AudioDecGetFrames(handle), 0);
    EXPECT_EQ(QVX_GetLastError(), QVX_ERR_NULL_HANDLE);
    // The version is packed with one byte each for minor and patch: a version 1.2.3 would read
    // 0x010203.
    EXPECT_EQ(QVX_GetVersion(),
              static_cast<uint32_t>((QVAUDIO_VERSION_MAJOR << 16) | (QVAUDIO_VERSION_MINOR << 8) |
                                    QVAUDIO_VERSION_PATCH));
    EXPECT_EQ(QVX_GetLastError(), QVX_OK) << "a successful call clears it";
}

// --- G.711 played ------------------------------------------------------------

struct PlayCase {
    int32_t codec;
    size_t frameLength;
    int32_t playMode;
    size_t codes;
};

// Frame lengths lie below, at and just above the 160-code piece, and at lengths that do not divide
// evenly. The one-code row uses only 400 codes, since each makes a piece and a store holds 499
// before it drops. The live rows hold 25, 13, 15 and 21 pieces before the first step, more than
// the eight at which live play starts.
const PlayCase kPlayCases[] = {
    {QVX_CODEC_PCMU, 1, kFile, 400},
    {QVX_CODEC_PCMA, 7, kFile, 2000},
    {QVX_CODEC_PCMU, 80, kFile, 2000},
    {QVX_CODEC_PCMA, 160, kFile, 2000},
    {QVX_CODEC_PCMU, 161, kFile, 2000},
    {QVX_CODEC_PCMA, 400, kFile, 2000},
    {QVX_CODEC_PCMU, 1000, kFile, 3000},
    {QVX_CODEC_PCMU, 80, kLiveNoReopen, 2000},
    {QVX_CODEC_PCMA, 160, 1, 2000},
    {QVX_CODEC_PCMU, 400, 1, 2000},
    {QVX_CODEC_PCMA, 1000, kLiveNoReopen, 3000},
};

TEST_F(ExtensionHandle, G711PlaysAsItsTableDecodeAtAnyFrameLengthInBothModes) {
    for (const PlayCase& c : kPlayCases) {
        SCOPED_TRACE("codec " + std::to_string(c.codec) + ", frames of " +
                     std::to_string(c.frameLength) + ", play mode " + std::to_string(c.playMode));
        // The record of what was played runs on across handles, and the size check below expects
        // this row's buffers alone.
        va::ClearPlayed();
        QVHANDLE handle = Open(c.playMode);
        Tapped tapped;
        ASSERT_EQ(QVX_SetPcmCallback(handle, Record, reinterpret_cast<QVUSER>(&tapped)), 1);
        const Bytes codes = Codes(c.codes, static_cast<uint32_t>(c.frameLength));
        InputG711(handle, c.codec, codes, c.frameLength);
        size_t pieces = 0;
        for (size_t at = 0; at < codes.size(); at += c.frameLength) {
            // Rounds up for each frame separately, because a piece does not span two frames. With
            // frames of 161 codes, each full frame makes two pieces, 160 + 1: twelve full frames
            // and the last 68 codes give 25.
            pieces += (std::min(c.frameLength, codes.size() - at) + 159) / 160;
        }
        ASSERT_EQ(QV_AudioDecGetFrames(handle), static_cast<int32_t>(pieces));
        // Every finished buffer is written again at once, so stepping once per piece hands all of
        // them to the device, although the last ten written stay queued. The two extra steps come
        // when the store is empty and add buffers without a frame.
        ASSERT_EQ(va::FinishOutput(pieces + 2), pieces + 2);

        // The tap saw every buffer written after the open's ten, as played.
        const std::vector<Bytes> played = va::Played();
        ASSERT_EQ(played.size(), pieces + 2);
        ASSERT_EQ(tapped.buffers.size(), pieces + 2);
        Bytes fresh;
        for (size_t i = 0; i < tapped.buffers.size(); ++i) {
            // A buffer written without a frame is stamped 0, while the input starts at 1000, so a
            // non-zero stamp picks out the real sound.
            if (tapped.pts[i] != 0) {
                EXPECT_LE(tapped.buffers[i].size(), 320u) << "20 ms pieces at most";
                fresh.insert(fresh.end(), tapped.buffers[i].begin(), tapped.buffers[i].end());
            }
        }
        EXPECT_EQ(fresh, Expanded(c.codec == QVX_CODEC_PCMU ? CG711Decoder::Law::kMuLaw
                                                            : CG711Decoder::Law::kALaw,
                                  codes));
        const QVX_DecoderStats stats = Stats(handle);
        EXPECT_EQ(stats.framesPlayed, pieces);
        EXPECT_EQ(stats.framesSkipped + stats.framesDropped, 0u);
        EXPECT_EQ(QV_CloseAudioDecoder(handle), 1);
        // The handle is already closed, so it must leave the list before TearDown runs.
        handles.clear();
    }
}

#ifdef QV_HAVE_AAC
// ADTS frames ffmpeg encoded play, in file mode, as ffmpeg decodes them:
// an 8 kHz stream sample for sample, a 16 kHz one (resampled to the
// handle's 8 kHz) at the level and with the sound of ffmpeg's decode.
TEST_F(ExtensionHandle, AacFramesPlayAsFfmpegDecodesThem) {
    const std::string dir = qvtest::MakeScratchDir("extension_aac");
    for (const int rate : {8000, 16000}) {
        SCOPED_TRACE(rate);
        const std::string stem = dir + "/tone-" + std::to_string(rate);
        ASSERT_TRUE(qvtest::RunCommand(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=600:sample_rate=" +
            std::to_string(rate) + ":duration=0.7 -c:a aac -b:a 24k -f adts '" + stem + ".aac'"));
        ASSERT_TRUE(qvtest::RunCommand("ffmpeg -nostdin -loglevel error -y -i '" + stem +
                                       ".aac' -f s16le -ar " + std::to_string(rate) + " '" + stem +
                                       ".raw'"));
        const Bytes file = qvtest::ReadFile(stem + ".aac");
        va::ClearPlayed();
        QVHANDLE handle = Open(kFile);
        Tapped tapped;
        ASSERT_EQ(QVX_SetPcmCallback(handle, Record, reinterpret_cast<QVUSER>(&tapped)), 1);
        size_t frames = 0;
        for (size_t at = 0; at + 7 <= file.size(); ++frames) {
            // The ADTS frame length has 13 bits, header included: the low 2 bits of byte 3, all of
            // byte 4 and the top 3 bits of byte 5. With those 2 bits zero, byte 4 as 0x19 and byte
            // 5 as 0x00, the length is 25 * 8 = 200.
            const size_t length =
                ((file[at + 3] & 0x3u) << 11) | (file[at + 4] << 3) | (file[at + 5] >> 5);
            // The length moves the loop forward, so a zero here would never end it; a length of 7
            // would be a header with no sound.
            ASSERT_GT(length, 7u);
            ASSERT_EQ(QVX_InputAudioFrame(handle, file.data() + at, static_cast<int32_t>(length),
                                          QVX_CODEC_AAC, 0,
                                          static_cast<int64_t>(frames) * 1024000 / rate),
                      1);
            at += length;
        }
        const QVX_DecoderStats stats = Stats(handle);
        EXPECT_EQ(stats.framesUndecodable, 0u);
        const auto pieces = static_cast<size_t>(QV_AudioDecGetFrames(handle));
        EXPECT_EQ(stats.framesDropped, 0u);
        // A frame of 1024 samples lasts 128 ms at 8 kHz but 64 ms at 16 kHz, a little over three
        // pieces of 20 ms. Three per frame is therefore the floor that holds for both rates.
        ASSERT_GE(pieces, frames * 3);
        ASSERT_EQ(va::FinishOutput(pieces + 2), pieces + 2);
        std::vector<int16_t> played;
        for (size_t i = 0; i < tapped.buffers.size(); ++i) {
            // The first frame is stamped 0, just like a buffer without a frame, so a zero stamp
            // does not prove silence in this test. The 8 kHz comparison starts 2048 samples in,
            // beyond that first piece.
            if (tapped.pts[i] != 0 || i >= 10) {
                const Bytes& b = tapped.buffers[i];
                for (size_t k = 0; k + 1 < b.size(); k += 2) {
                    played.push_back(static_cast<int16_t>(b[k] | (b[k + 1] << 8)));
                }
            }
        }
        std::vector<int16_t> theirs = qvtest::ReadSamples(stem + ".raw");
        if (rate == 8000) {
            ASSERT_GE(played.size(), theirs.size());
            const auto start = std::search(played.begin(), played.end(), theirs.begin() + 2048,
                                           theirs.begin() + 2048 + 160);
            ASSERT_NE(start, played.end()) << "ffmpeg's decode is in what played";
            // The search has found where ffmpeg's samples from 2048 on begin in what played, as
            // the two may start at different points. From there both are compared up to the end of
            // the shorter one.
            const auto span =
                std::min<long>(theirs.end() - (theirs.begin() + 2048), played.end() - start);
            EXPECT_GE(span, static_cast<long>(theirs.size()) - 2048 - 320)
                << "all but the last piece";
            EXPECT_TRUE(std::equal(start, start + span, theirs.begin() + 2048));
        } else {
            std::vector<int16_t> halved;
            for (size_t i = 0; i < theirs.size(); i += 2) {
                halved.push_back(theirs[i]);
            }
            // A 600 Hz tone survives taking every second sample.
            const qvtest::ToneMatch match = qvtest::MatchDecode(halved, played, 4000);
            // The two resampling paths do not give equal samples, so level and similarity are
            // compared here instead of the exact values.
            EXPECT_NEAR(match.levelDb, 0.0, 0.5);
            EXPECT_GT(match.projection, 0.99);
        }
        EXPECT_EQ(QV_CloseAudioDecoder(handle), 1);
        handles.clear();
    }
}
#endif

#ifdef QV_HAVE_AAC
// The rate a host passes with an AAC frame is the header's, or twice it
// for SBR, within 8 to 48 kHz; another is refused as a rate and counted,
// whatever the handle's own rate.
struct AacRateCase {
    const char* name;
    int streamRate;  // ffmpeg's, and so the ADTS header's
    // The rate passed with the frame, where 0 means none is named and the header's is used.
    int32_t given;
    int32_t handleRate;
    int32_t result;
    int32_t why;
};

// Doubling alone is not enough: 24 kHz named 48 kHz passes, but 48 kHz named 96 kHz goes beyond
// the limit. Matching the handle does not help either: a 48 kHz stream named 16 kHz is refused on
// a 16 kHz handle.
const AacRateCase kAacRateCases[] = {
    {"48 kHz, the header's own", 48000, 48000, 8000, 1, QVX_OK},
    {"48 kHz on a wideband handle", 48000, 48000, 16000, 1, QVX_OK},
    {"48 kHz, none given", 48000, 0, 8000, 1, QVX_OK},
    {"48 kHz named 16 kHz", 48000, 16000, 16000, -1, QVX_ERR_SAMPLE_RATE},
    {"48 kHz named twice, past 48 kHz", 48000, 96000, 8000, -1, QVX_ERR_SAMPLE_RATE},
    {"24 kHz named 48 kHz, SBR", 24000, 48000, 8000, 1, QVX_OK},
    {"24 kHz, the header's own", 24000, 24000, 16000, 1, QVX_OK},
    {"24 kHz named half", 24000, 12000, 8000, -1, QVX_ERR_SAMPLE_RATE},
    {"44.1 kHz, the header's own", 44100, 44100, 8000, 1, QVX_OK},
    {"44.1 kHz named 48 kHz", 44100, 48000, 8000, -1, QVX_ERR_SAMPLE_RATE},
    {"8 kHz named 16 kHz, SBR", 8000, 16000, 16000, 1, QVX_OK},
    {"8 kHz, the header's own", 8000, 8000, 8000, 1, QVX_OK},
    {"8 kHz named one less", 8000, 7999, 8000, -1, QVX_ERR_SAMPLE_RATE},
    {"8 kHz named a negative rate", 8000, -8000, 8000, -1, QVX_ERR_SAMPLE_RATE},
};

TEST_F(ExtensionHandle, AnAacFramesRateIsItsHeadersOrTwiceIt) {
    const std::string dir = qvtest::MakeScratchDir("extension_aac_rates");
    for (const AacRateCase& c : kAacRateCases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/" + std::to_string(c.streamRate) + ".aac";
        // Rows with the same stream rate share one file; the test -s in front skips the encoding
        // when an earlier row has already written it.
        ASSERT_TRUE(qvtest::RunCommand(
            "test -s '" + file +
            "' || ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=500:sample_rate=" +
            std::to_string(c.streamRate) + ":duration=0.2 -c:a aac -f adts '" + file + "'"));
        const Bytes stream = qvtest::ReadFile(file);
        ASSERT_GT(stream.size(), 7u);
        const auto length =
            static_cast<int32_t>(((stream[3] & 0x3u) << 11) | (stream[4] << 3) | (stream[5] >> 5));
        // Only the first frame of the file is put in, and this makes sure the length from its
        // header stays inside the bytes that were read.
        ASSERT_LE(static_cast<size_t>(length), stream.size());
        QVX_DecoderConfig config = Config(kFile);
        config.sampleRate = c.handleRate;
        QVHANDLE handle = Open(config);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(QVX_InputAudioFrame(handle, stream.data(), length, QVX_CODEC_AAC, c.given, 1000),
                  c.result);
        EXPECT_EQ(QVX_GetLastError(), c.why);
        const QVX_DecoderStats stats = Stats(handle);
        EXPECT_EQ(stats.framesRefused, c.result == 1 ? 0u : 1u);
        EXPECT_EQ(stats.framesUndecodable, 0u);
        EXPECT_EQ(QV_CloseAudioDecoder(handle), 1);
        handles.clear();
    }
}
#endif

TEST_F(ExtensionHandle, TheTapSeesExactlyWhatTheDevicePlaysWithItsFramesPts) {
    QVHANDLE handle = Open(kFile);
    Tapped tapped;
    ASSERT_EQ(QVX_SetPcmCallback(handle, Record, reinterpret_cast<QVUSER>(&tapped)), 1);
    // Set before any frame goes in, so the match between tap and device below also shows that the
    // tap gets the sound with the gain applied.
    ASSERT_EQ(QVX_SetGain(handle, 300), 1);
    const Bytes codes = Codes(800);
    InputG711(handle, QVX_CODEC_PCMA, codes, 160, 7000);
    // The open's ten buffers, then five frames and four without one.
    ASSERT_EQ(va::FinishOutput(kQueued + 9), kQueued + 9);
    const std::vector<Bytes> played = va::Played();
    ASSERT_EQ(played.size(), kQueued + 9);
    ASSERT_EQ(tapped.buffers.size(), kQueued + 9) << "each finished buffer was written again";
    for (size_t i = 0; i + kQueued < played.size(); ++i) {
        // A buffer is tapped when written and plays after the ten queued before it, so tapped
        // buffer 0 is played buffer 10. The last ten tapped are still queued and are not compared.
        EXPECT_EQ(tapped.buffers[i], played[kQueued + i]) << "buffer " << i;
    }
    for (size_t i = 0; i < tapped.pts.size(); ++i) {
        EXPECT_EQ(tapped.pts[i], i < 5 ? 7000 + 20 * static_cast<int64_t>(i) : 0) << "buffer " << i;
    }
}

// --- Statistics against the stepped device -----------------------------------

TEST_F(ExtensionHandle, DelayIsWhatIsHeldPlusWhatTheDeviceHasQueued) {
    // A model of the stepped device: each finish returns the oldest queued
    // buffer and refills it with the next 20 ms frame, or after a miss
    // keeps its length twice and then plays the last frame's length.
    QVHANDLE handle = Open(kFile);
    // Nothing has been put in yet, but the ten buffers queued by the open already count as delay.
    EXPECT_EQ(Stats(handle).delayMs, kOpenQueueMs);
    EXPECT_EQ(Stats(handle).heldMs, 0);
    std::deque<int32_t> queue(kQueued, 40);
    int32_t held = 0;
    int32_t misses = 0;
    int32_t lastFrame = 40;
    uint32_t pts = 1000;
    struct Step {
        int32_t input;  // 20 ms frames put
        size_t finish;  // buffers finished
    };
    // Traced through the first steps: five frames put give 100 ms held and 400 queued, so a delay
    // of 500. One finish moves a 20 ms frame into the place of a 40 ms buffer, leaving 80 held and
    // 380 queued, so 460.
    const Step steps[] = {{0, 0}, {5, 0}, {0, 1}, {0, 3},  {3, 0},  {0, 4},
                          {0, 2}, {0, 1}, {0, 3}, {12, 0}, {0, 10}, {0, 10}};
    for (const Step& step : steps) {
        for (int32_t i = 0; i < step.input; ++i) {
            const Bytes frame = Codes(160, pts);
            ASSERT_EQ(QVX_InputAudioFrame(handle, frame.data(), 160, QVX_CODEC_PCMU, 0, pts), 1);
            pts += 20;
            held += 20;
        }
        ASSERT_EQ(va::FinishOutput(step.finish), step.finish);
        for (size_t i = 0; i < step.finish; ++i) {
            int32_t length = queue.front();
            queue.pop_front();
            if (held > 0) {
                held -= 20;
                length = lastFrame = 20;
                // A frame ends the run of misses, so the next gap again begins with two buffers
                // that keep their own length.
                misses = 0;
            } else if (++misses > 2) {
                length = lastFrame;
            }
            queue.push_back(length);
        }
        int32_t queued = 0;
        for (int32_t ms : queue) {
            queued += ms;
        }
        const QVX_DecoderStats stats = Stats(handle);
        SCOPED_TRACE("after putting " + std::to_string(step.input) + " and finishing " +
                     std::to_string(step.finish));
        EXPECT_EQ(stats.heldMs, held);
        EXPECT_EQ(stats.delayMs, held + queued);
    }
}

struct Counts {
    // All fields share one 8-byte type, so there is no padding and the byte comparison in
    // operator== is exact; a field of another size could break that. The order is fixed too:
    // CountsOf, Minus and the deltas in the event table fill the structure by position.
    uint64_t in, refused, undecodable, played, skipped, dropped, silent, reopens, starting;
};

Counts CountsOf(const QVX_DecoderStats& s) {
    return {s.framesIn,      s.framesRefused, s.framesUndecodable,
            s.framesPlayed,  s.framesSkipped, s.framesDropped,
            s.buffersSilent, s.reopens,       s.buffersStarting};
}

// The subtraction is unsigned, so a counter that went backwards turns into a huge number and does
// not match any delta in the table.
Counts Minus(const Counts& a, const Counts& b) {
    return {a.in - b.in,         a.refused - b.refused, a.undecodable - b.undecodable,
            a.played - b.played, a.skipped - b.skipped, a.dropped - b.dropped,
            a.silent - b.silent, a.reopens - b.reopens, a.starting - b.starting};
}

bool operator==(const Counts& a, const Counts& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::ostream& operator<<(std::ostream& out, const Counts& c) {
    return out << "in " << c.in << ", refused " << c.refused << ", undecodable " << c.undecodable
               << ", played " << c.played << ", skipped " << c.skipped << ", dropped " << c.dropped
               << ", silent " << c.silent << ", reopens " << c.reopens << ", starting "
               << c.starting;
}

TEST_F(ExtensionHandle, EachEventIsCountedWhereItHappens) {
    const Bytes frame = Codes(160);
    // Stamps start again at 20 with each call, so put(h, 3) stamps its frames 20, 40 and 60. The
    // row for the stopped file depends on this.
    auto put = [&](QVHANDLE handle, int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(
                QVX_InputAudioFrame(handle, frame.data(), 160, QVX_CODEC_PCMU, 0, 20 + 20 * i), 1);
        }
    };
    const uint8_t junkVoice[] = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4};
    struct Event {
        const char* what;
        int32_t newHandle;  // a play mode: the event starts on a new handle; -1: the same
        std::function<void(QVHANDLE)> act;
        Counts delta;
    };
    // Rows marked -1 continue with what the row before left in the store, so they cannot be moved
    // alone. Putting 505 frames in an empty store drops 6 and leaves 499; the seek keeps 9 and
    // drops 490; the next row's clear then accounts for the 9 in its own delta.
    const Event events[] = {
        {"five frames taken", kFile, [&](QVHANDLE h) { put(h, 5); }, {5, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"junk G.726 and DVI4 frames are taken, not decoded",
         -1,
         [&](QVHANDLE h) {
             // Both calls return 1: a frame that cannot be decoded is taken and counted as
             // undecodable, not refused.
             EXPECT_EQ(QVX_InputAudioFrame(h, junkVoice, sizeof junkVoice, 2, 0, 1), 1);
             EXPECT_EQ(QV_InputAudioBuffer(h, junkVoice, sizeof junkVoice, 3, 1, 0), 1);
         },
         {2, 0, 2, 0, 0, 0, 0, 0, 0}},
        {"refusals through either input",
         -1,
         [&](QVHANDLE h) {
             EXPECT_EQ(QV_InputAudioBuffer(h, frame.data(), 160, 99, 0, 0), -1);
             EXPECT_EQ(QV_InputAudioBuffer(h, nullptr, 160, 2, 0, 0), -1);
             EXPECT_EQ(QVX_InputAudioFrame(h, frame.data(), 160, 16, 22050, 0), -1);
             EXPECT_EQ(QVX_InputAudioFrame(h, frame.data(), 0, 17, 0, 0), -1);
         },
         {4, 4, 0, 0, 0, 0, 0, 0, 0}},
        {"five played, then three buffers without a frame",
         -1,
         [&](QVHANDLE) { ASSERT_EQ(va::FinishOutput(8), 8u); },
         {0, 0, 0, 5, 0, 0, 3, 0, 0}},
        {"a clear drops what is held",
         -1,
         [&](QVHANDLE h) {
             put(h, 4);
             EXPECT_EQ(QV_AudioDecClear(h), 1);
         },
         {4, 0, 0, 0, 0, 4, 0, 0, 0}},
        {"input taken but ignored while the rate flag is set",
         -1,
         [&](QVHANDLE h) {
             QVAD_PCSetRate(h, 1);
             put(h, 2);
             // The flag is taken back so that the next row's frames are stored again. While it is
             // set, input still returns 1 but counts as dropped.
             QVAD_PCSetRate(h, 0);
         },
         {2, 0, 0, 0, 0, 2, 0, 0, 0}},
        {"a full store drops its oldest",
         -1,
         [&](QVHANDLE h) { put(h, 505); },
         {505, 0, 0, 0, 0, 6, 0, 0, 0}},
        {"a seek that keeps the newest 9 of 499 drops the rest",
         -1,
         [&](QVHANDLE h) {
             int64_t current = 0, next = 0;
             EXPECT_EQ(QVAD_ClearAudioFrames(h, 0, 1, 9, 0, &current, &next), 0u);
             EXPECT_EQ(QV_AudioDecGetFrames(h), 9);
         },
         {0, 0, 0, 0, 0, 490, 0, 0, 0}},
        {"a stopped file consumes the frames its clock has passed, unplayed",
         -1,
         [&](QVHANDLE h) {
             EXPECT_EQ(QV_AudioDecClear(h), 1);
             put(h, 3);
             // Sets the clock to 100, past the stamps 20, 40 and 60 of the three frames. The
             // single step then uses up all three as skipped and writes one silent buffer.
             QVAD_SetPts(h, 100, 0, 0, 0);
             EXPECT_EQ(QV_StopFileAudio(h, 2), 1);
             ASSERT_EQ(va::FinishOutput(1), 1u);
         },
         {3, 0, 0, 0, 3, 9, 1, 0, 0}},
        {"a live store collecting its start reserve queues silent buffers that are the start",
         kLiveNoReopen,
         [&](QVHANDLE h) {
             ASSERT_EQ(va::FinishOutput(3), 3u);
             // Seven frames are one short of the reserve, so the two steps after them are still
             // silent: 3 + 2 give five silent buffers, all counted as starting too.
             put(h, 7);
             ASSERT_EQ(va::FinishOutput(2), 2u);
         },
         {7, 0, 0, 0, 0, 0, 5, 0, 5}},
        {"once the reserve is there it plays, and a buffer without a frame is a miss",
         -1,
         [&](QVHANDLE h) {
             // The eighth frame completes the reserve. Ten steps then play eight frames and miss
             // twice, and these misses count as silent but no longer as starting.
             put(h, 1);
             ASSERT_EQ(va::FinishOutput(10), 10u);
         },
         {1, 0, 0, 8, 0, 0, 2, 0, 0}},
        {"a live surplus is skipped",
         kLiveNoReopen,
         [&](QVHANDLE h) {
             // A single step skips 60 of the 70 frames and plays one, so nine stay held.
             put(h, 70);
             ASSERT_EQ(va::FinishOutput(1), 1u);
         },
         {70, 0, 0, 1, 60, 0, 0, 0, 0}},
        {"more than 200 held re-opens a live output",
         1,
         [&](QVHANDLE h) { put(h, 201); },
         {201, 0, 0, 0, 0, 201, 0, 1, 0}},
    };
    QVHANDLE handle = nullptr;
    Counts before{};
    for (const Event& event : events) {
        SCOPED_TRACE(event.what);
        if (event.newHandle != -1) {
            for (QVHANDLE open : handles) {
                EXPECT_EQ(QV_CloseAudioDecoder(open), 1);
            }
            handles.clear();
            handle = Open(event.newHandle);
            before = CountsOf(Stats(handle));
            EXPECT_EQ(before, Counts{}) << "a new handle counts from zero";
        }
        event.act(handle);
        const Counts now = CountsOf(Stats(handle));
        EXPECT_EQ(Minus(now, before), event.delta);
        // Moves the base forward, so each delta covers its own event only.
        before = now;
    }
}

TEST_F(ExtensionHandle, LevelIsTheRmsOfTheLast100MsHandedToTheDevice) {
    QVHANDLE handle = Open(kFile);
    EXPECT_EQ(Stats(handle).levelDb, -120.0) << "nothing played yet";
    // A loud half second, then a quiet one, in 20 ms frames.
    Bytes loud(4000, 0x80);  // mu-law near full scale
    Bytes quiet = Codes(4000);
    for (uint8_t& code : quiet) {
        // Mu-law codes are stored inverted, so setting the upper two of the three segment bits
        // selects segment 0 or 1, the quietest ones. The sign and the remaining bits still vary.
        code |= 0x60;  // low segments only
    }
    InputG711(handle, QVX_CODEC_PCMU, loud, 160, 1000);
    InputG711(handle, QVX_CODEC_PCMU, quiet, 160, 1500);
    auto expectedDb = [] {
        // Every byte the device played, the last 800 samples of it.
        Bytes all;
        for (const Bytes& buffer : va::Played()) {
            all.insert(all.end(), buffer.begin(), buffer.end());
        }
        const std::vector<int16_t> samples = qvtest::PcmSamples(all);
        double sum = 0;
        // 800 samples are 100 ms at 8 kHz. With fewer than that played, the mean is taken over
        // what there is.
        const size_t from = samples.size() > 800 ? samples.size() - 800 : 0;
        for (size_t i = from; i < samples.size(); ++i) {
            sum += static_cast<double>(samples[i]) * samples[i];
        }
        // The logarithm of zero has no finite value, so silence is given the meter's floor of -120
        // dB.
        return sum == 0 ? -120.0
                        : 10 * std::log10(sum / (samples.size() - from) / (32768.0 * 32768.0));
    };
    // The meter runs as buffers go to the device, and the device plays each
    // ten buffers later: read the level, step the ten still queued out, and
    // compare with the record of what was played up to there. Loud, the
    // change to quiet, quiet, and the silence after the stream.
    for (size_t finish : {size_t{25}, size_t{25}, size_t{15}, size_t{5}}) {
        SCOPED_TRACE("after " + std::to_string(va::Played().size() + finish) + " buffers");
        ASSERT_EQ(va::FinishOutput(finish), finish);
        // Has to be read before the ten extra steps, because those write ten more buffers and move
        // the meter on. After the first 25 steps, ten more make 35 played buffers: the open's ten
        // and exactly the 25 the meter had seen.
        const double measured = Stats(handle).levelDb;
        ASSERT_EQ(va::FinishOutput(kQueued), kQueued);
        EXPECT_NEAR(measured, expectedDb(), 0.01);
    }
    EXPECT_EQ(Stats(handle).levelDb, -120.0) << "100 ms of digital silence";
}

TEST_F(ExtensionHandle, GainScalesThisHandlesSoundAloneAndLeavesTheMixer) {
    const Bytes codes = Codes(800);
    const std::vector<int16_t> decoded =
        qvtest::PcmSamples(Expanded(CG711Decoder::Law::kALaw, codes));
    QVHANDLE loud = Open(kFile);
    // Both values are taken before the gain is set, so that the checks after it compare against
    // the state this handle started with.
    const int volumeCalls = va::OutputVolumeCalls();
    const int32_t mixer = QV_AudioDecGetVolume(loud);
    ASSERT_EQ(QVX_SetGain(loud, 250), 1);
    EXPECT_EQ(va::OutputVolumeCalls(), volumeCalls) << "the device's volume is not touched";
    EXPECT_EQ(QV_AudioDecGetVolume(loud), mixer) << "nor the mixer's";

    // The handle opened last is the one the virtual device steps: first the
    // loud one alone, then a second handle beside it, which plays as decoded.
    for (int round = 0; round < 2; ++round) {
        QVHANDLE handle = round == 0 ? loud : Open(kFile);
        const int32_t percent = round == 0 ? 250 : 100;
        va::ClearPlayed();
        InputG711(handle, QVX_CODEC_PCMA, codes, 160);
        ASSERT_EQ(va::FinishOutput(kQueued + 5), kQueued + 5);
        Bytes all;
        const std::vector<Bytes> played = va::Played();
        // The first ten buffers are those the handle queued when it was opened, before any input;
        // the five frames follow.
        for (size_t i = kQueued; i < played.size(); ++i) {
            all.insert(all.end(), played[i].begin(), played[i].end());
        }
        const std::vector<int16_t> samples = qvtest::PcmSamples(all);
        ASSERT_EQ(samples.size(), decoded.size());
        size_t saturated = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            // Multiplies first, then divides towards zero, then clamps: 20000 at 250% is 50000 and
            // becomes 32767, and -3 gives -750 / 100 = -7. The product fits easily in 32 bits at
            // these gains.
            const int32_t scaled = std::clamp(decoded[i] * percent / 100, -32768, 32767);
            saturated += scaled != decoded[i] * percent / 100;
            ASSERT_EQ(samples[i], scaled) << percent << "%, sample " << i;
        }
        if (round == 0) {
            EXPECT_GT(saturated, 0u) << "the codes reach past full scale at 250%";
        }
    }
}

// The device plays in real time while another thread sets, swaps and
// clears the tap; ThreadSanitizer watches. A tap cleared has returned for
// good: its count stands still while the device plays on.
struct CountingTap {
    std::atomic<int> calls{0};
    // Set by the test only after the call that replaced the tap has returned, and reset before
    // that tap is installed again.
    std::atomic<bool> cleared{false};
    std::atomic<int> callsAfterClear{0};
};

void QVAPI Count(QVUSER user, const uint8_t*, int32_t, int64_t) {
    auto* tap = reinterpret_cast<CountingTap*>(user);
    tap->calls.fetch_add(1);
    // The flag is read inside the call, so a call that is still running after the replacement
    // returned is caught as well, not only one that starts later.
    if (tap->cleared.load()) {
        tap->callsAfterClear.fetch_add(1);
    }
}

TEST_F(ExtensionHandle, ATapSetAndClearedWhileTheStreamPlaysIsSafe) {
    va::SetRealTime(true);
    QVHANDLE handle = Open(kLiveNoReopen);
    CountingTap taps[2];
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        // 20 ms frames, kept a few ahead of the device.
        const Bytes frame = Codes(160);
        int64_t pts = 20;
        while (!stop.load()) {
            // Twelve is more than the eight frames at which live play starts, so the stream gets
            // going, and few enough that the feeder does not pile up a surplus.
            if (QV_AudioDecGetFrames(handle) < 12) {
                QVX_InputAudioFrame(handle, frame.data(), 160, QVX_CODEC_PCMU, 0, pts);
                pts += 20;
            } else {
                std::this_thread::yield();
            }
        }
    });
    // The two taps take turns. Rounds 2 and 5 end by clearing the tap and the other four by
    // swapping in the other one, so both ways of ending a tap are tested against the playing
    // device.
    for (int round = 0; round < 6; ++round) {
        CountingTap& tap = taps[round % 2];
        const int before = tap.calls.load();
        ASSERT_EQ(QVX_SetPcmCallback(handle, Count, reinterpret_cast<QVUSER>(&tap)), 1);
        // Statistics and gain from this thread meanwhile, as a host's UI would.
        ASSERT_TRUE(qvtest::Eventually([&] {
            QVX_DecoderStats stats{};
            stats.size = sizeof stats;
            EXPECT_EQ(QVX_GetStats(handle, &stats), 1);
            // Ranges from 50 to 349, inside the permitted 0 to 400, so each call has to succeed
            // while the gain keeps changing under the device.
            EXPECT_EQ(QVX_SetGain(handle, 50 + static_cast<int32_t>(stats.framesPlayed % 300)), 1);
            return tap.calls.load() >= before + 3;
        })) << "the tap is called as the device plays";
        // Swapped for the other tap, or cleared.
        ASSERT_EQ(QVX_SetPcmCallback(handle, round % 3 == 2 ? nullptr : Count,
                                     reinterpret_cast<QVUSER>(&taps[(round + 1) % 2])),
                  1);
        tap.cleared.store(true);
        // Waits until three more buffers have played, which gives a late call to the old tap time
        // to show up before the count is checked.
        const size_t played = va::Played().size();
        ASSERT_TRUE(qvtest::Eventually([&] { return va::Played().size() >= played + 3; }));
        EXPECT_EQ(tap.callsAfterClear.load(), 0) << "round " << round;
        // The next round's swap installs this tap again, and its calls would otherwise be counted
        // as coming after the clear.
        tap.cleared.store(false);
    }
    ASSERT_EQ(QVX_SetPcmCallback(handle, nullptr, 0), 1);
    // The feeder uses the handle, so it has to stop and be joined before the handle is closed.
    stop.store(true);
    feeder.join();
    EXPECT_EQ(QV_CloseAudioDecoder(handle), 1);
    handles.clear();
    va::SetRealTime(false);
}

}  // namespace
