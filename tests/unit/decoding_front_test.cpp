// The decoding front: InputFrame's checks and results, the AMR path with the
// store's own decoder state, the two voice-engine paths and their decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "amr_files.h"
#include "framebuffer/voice_decoder.h"
#include "hi_voice.h"
#include "platform/posix/testing/kernel_test_hooks.h"
#include "store_fixture.h"

using qvtest::InvariantFailure;
using qvtest::MakeStore;

namespace {

// InputFrame's two failure results. A voice frame that reaches its decoder and fails there gives
// neither: it returns 0 and shows only in the debug text.
constexpr uint32_t kRefused = 0x80FF0000u;
constexpr uint32_t kUnsupported = 0x80F00002u;
constexpr char kDecodeFailedText[] = "1Not decoder!!!!\n";

using Frame = std::vector<uint8_t>;

// Every frame the store holds, oldest first, without taking any.
std::vector<Frame> StoredFrames(CAudioFrameBuffer& store) {
    std::vector<Frame> frames;
    FrameNode* node = store.head.load();
    int32_t at = store.readOffset;
    // The frame count ends the walk, not a null next pointer. The ring itself has no marks between
    // frames, so each node's length says how many bytes to take before the next frame starts.
    for (uint32_t i = 0; i < store.GetFrameCount(); ++i, node = node->next) {
        Frame frame(static_cast<size_t>(node->length.load()));
        for (auto& b : frame) {
            b = store.ringData[static_cast<size_t>(at)];
            // Wraps byte by byte: in a ring of 60000, the byte after offset 59999 is read from
            // offset 0, so a frame split over the end comes out in one piece.
            at = (at + 1) % store.capacity;
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

// Copies the samples as they lie in memory, two bytes each, so they compare directly with the
// ring's bytes.
Frame Bytes(const int16_t* samples, size_t count) {
    Frame bytes(count * 2);
    std::memcpy(bytes.data(), samples, bytes.size());
    return bytes;
}

// Collects what the library passes to OutputDebugStringA while it lives.
class DebugTexts {
public:
    DebugTexts() {
        // The list outlives each collector, so it is emptied before the sink is set; otherwise an
        // earlier test's texts would be counted here.
        texts().clear();
        platform::SetDebugOutputSink([](const char* text) { texts().emplace_back(text); });
    }
    // Unhooks the sink but leaves the texts in the list until the next collector starts.
    ~DebugTexts() { platform::SetDebugOutputSink(nullptr); }
    // The sink lambda captures nothing, so it can only reach a static list. Because of that, only
    // one collector may live at a time: a second would clear the first one's texts, and its end
    // would unhook the sink for both.
    static std::vector<std::string>& texts() {
        static std::vector<std::string> all;
        return all;
    }
};

// AMR material shared by the tests of this file: one sox stream at 12.2
// kbit/s and the PCM sox decodes it to.
class AmrFront : public ::testing::Test {
protected:
    // Runs once for the whole suite; the tests share the stream and only read it.
    static void SetUpTestSuite() {
        std::string dir = qvtest::MakeScratchDir("decoding-front-amr");
        stream_ = new qvtest::AmrStream(qvtest::MakeAmrStream(qvtest::MakeSpeechWav(dir), 7, dir));
        // The frames and the reference PCM are in memory by now, so the files can go before the
        // first test runs.
        std::filesystem::remove_all(dir);
    }
    static void TearDownTestSuite() {
        delete stream_;
        stream_ = nullptr;
    }
    // A fatal failure here keeps the test body from running, so no test indexes into an empty or
    // very short stream.
    void SetUp() override { ASSERT_GT(stream().frames.size(), 50u); }

    static const qvtest::AmrStream& stream() { return *stream_; }
    static Frame ReferencePcm(size_t frame) {
        // A frame is 160 samples, or 320 bytes: frame 3 starts at sample 480 of the reference.
        return Bytes(stream().reference.data() + 160 * frame, 160);
    }
    // The first frame of the stream whose type is a speech mode.
    static size_t FirstSpeechFrame() {
        for (size_t i = 0; i < stream().frames.size(); ++i) {
            // The frame type sits in bits 3 to 6 of the first byte. 0x3C shifted right by 3 is 7,
            // the 12.2 kbit/s mode; 0x7C gives 15, a frame without speech data.
            if (((stream().frames[i][0] >> 3) & 0x0F) == 7) {
                return i;
            }
        }
        // Also the answer when no speech frame exists, so a caller that needs one has to check the
        // frame it gets.
        return 0;
    }

private:
    static qvtest::AmrStream* stream_;
};
qvtest::AmrStream* AmrFront::stream_ = nullptr;

TEST_F(AmrFront, FirstFrameGetsAFreshBufferAndStateAndDecodesLikeSox) {
    auto store = MakeStore();
    // A new store has neither a decode buffer nor an AMR state; the first frame makes both, as the
    // checks after InputFrame show.
    EXPECT_FALSE(store->decodeBuffer);
    EXPECT_EQ(store->amrHandle, 0u);
    const Frame& first = stream().frames[0];
    EXPECT_EQ(store->InputFrame(first.data(), static_cast<int32_t>(first.size()), 1, 40), 0u);
    EXPECT_TRUE(store->decodeBuffer);
    EXPECT_NE(store->amrHandle, 0u);
    ASSERT_EQ(store->GetFrameCount(), 1u);
    EXPECT_EQ(StoredFrames(*store)[0], ReferencePcm(0));
    EXPECT_EQ(store->head.load()->pts.load(), 40);
    EXPECT_EQ(store->codecType.load(), 1);
}

TEST_F(AmrFront, TwoStoresDecodeTheSameStreamIndependently) {
    // Interleaved frame by frame: shared decoder memory would mix the two.
    auto a = MakeStore();
    auto b = MakeStore();
    // Nothing takes frames out here, so the input is capped at kMaxFrames; that lets the count and
    // contents be compared in full at the end.
    size_t n = std::min<size_t>(stream().frames.size(), CAudioFrameBuffer::kMaxFrames);
    for (size_t i = 0; i < n; ++i) {
        const Frame& f = stream().frames[i];
        ASSERT_EQ(a->InputFrame(f.data(), static_cast<int32_t>(f.size()), 1, 20 * i), 0u);
        ASSERT_EQ(b->InputFrame(f.data(), static_cast<int32_t>(f.size()), 1, 20 * i), 0u);
    }
    EXPECT_NE(a->amrHandle, b->amrHandle);
    std::vector<Frame> framesA = StoredFrames(*a);
    ASSERT_EQ(framesA.size(), n);
    EXPECT_EQ(StoredFrames(*b), framesA);
    for (size_t i = 0; i < n; ++i) {
        // Store b was already compared with a, so checking a against the reference covers both.
        // AMR decoding carries state from frame to frame, so a match all the way also shows that
        // each store kept its own.
        ASSERT_EQ(framesA[i], ReferencePcm(i)) << "frame " << i;
    }
    EXPECT_EQ(InvariantFailure(*a), "");
}

TEST_F(AmrFront, FrameMustHoldTheAnnouncedPayload) {
    const Frame& frame = stream().frames[FirstSpeechFrame()];
    ASSERT_EQ(frame.size(), 32u);  // toc + 31 bytes at 12.2 kbit/s
    struct Case {
        int32_t length;
        uint32_t result;
        uint32_t stored;
    };
    // 32 bytes is exactly what the first byte announces, and a spare byte behind it does no harm.
    // 31 bytes is one short, and 2 bytes holds only the start of the payload.
    for (Case c : {Case{32, 0, 1}, Case{33, 0, 1}, Case{31, kRefused, 0}, Case{2, kRefused, 0}}) {
        SCOPED_TRACE(c.length);
        auto store = MakeStore();
        // On the heap at exactly that length, so a read past it is caught.
        Frame bytes(static_cast<size_t>(c.length));
        // Copies no more than either side has: for length 33 the last byte stays zero, for shorter
        // lengths the frame is cut.
        std::copy_n(frame.begin(), std::min(bytes.size(), frame.size()), bytes.begin());
        EXPECT_EQ(store->InputFrame(bytes.data(), c.length, 1, 7), c.result);
        EXPECT_EQ(store->GetFrameCount(), c.stored);
        // The stamp is taken even when the frame is refused.
        EXPECT_EQ(store->inputPts.load(), 7);
    }
    // NO_DATA announces nothing behind its toc: one byte is a whole frame.
    auto store = MakeStore();
    Frame noData{0x7C};
    EXPECT_EQ(store->InputFrame(noData.data(), 1, 1, 0), 0u);
    EXPECT_EQ(store->GetFrameCount(), 1u);
    // A frame without data still decodes to a full 160 samples, so the playing time does not
    // shrink.
    EXPECT_EQ(StoredFrames(*store)[0].size(), 320u);
}

TEST_F(AmrFront, IgnoringStoreStillDecodesButStoresNothing) {
    auto store = MakeStore();
    // A nonzero rateFlag makes the store ignore frames: they are decoded but not queued.
    store->rateFlag.store(1);
    size_t speech = FirstSpeechFrame();
    // Every frame up to the speech frame is fed in, not just that one, because the reference was
    // decoded from the start and the decoder state has to match.
    for (size_t i = 0; i <= speech; ++i) {
        const Frame& f = stream().frames[i];
        EXPECT_EQ(store->InputFrame(f.data(), static_cast<int32_t>(f.size()), 1, 5), 0u);
    }
    EXPECT_EQ(store->GetFrameCount(), 0u);
    ASSERT_TRUE(store->decodeBuffer);
    // The buffer holds just the latest decode, so it is compared with the last frame fed in.
    EXPECT_EQ(Frame(store->decodeBuffer.get(), store->decodeBuffer.get() + 320),
              ReferencePcm(speech));
}

TEST(DecodingFront, UnsupportedTypesStoreNothingButTakeTheStamp) {
    uint8_t frame[64] = {0x3C, 1, 2, 3};
    for (int32_t type : {0, 4, -1, 255}) {
        SCOPED_TRACE(type);
        auto store = MakeStore();
        // The stamp does not fit in 32 bits and is negative, so a narrowed or unsigned copy would
        // show in the next check.
        EXPECT_EQ(store->InputFrame(frame, sizeof frame, type, -1234567890123LL), kUnsupported);
        EXPECT_EQ(store->inputPts.load(), -1234567890123LL);
        EXPECT_EQ(store->codecType.load(), type);
        EXPECT_EQ(store->GetFrameCount(), 0u);
        // An unsupported type is turned away before the decode buffer is made.
        EXPECT_FALSE(store->decodeBuffer);
    }
}

TEST(DecodingFront, EmptyFramesAreRefusedBeforeAnyDecoder) {
    DebugTexts debug;
    // The first byte is a valid AMR one, so what gets refused is the pointer or the length, not
    // the content.
    uint8_t frame[8] = {0x3C, 1, 0, 0, 0, 0, 0, 0};
    struct Case {
        const uint8_t* data;
        int32_t length;
    };
    // Types 0 and 4 have no decoder, yet an empty frame gives kRefused for them too, not
    // kUnsupported: the emptiness check comes before the look at the type.
    for (int32_t type : {0, 1, 2, 3, 4}) {
        for (Case c : {Case{nullptr, 8}, Case{nullptr, 0}, Case{frame, 0}, Case{frame, -1},
                       Case{frame, INT32_MIN}}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " length " << c.length);
            auto store = MakeStore();
            EXPECT_EQ(store->InputFrame(c.data, c.length, type, 99), kRefused);
            EXPECT_EQ(store->inputPts.load(), 99);
            EXPECT_EQ(store->codecType.load(), type);
            EXPECT_EQ(store->GetFrameCount(), 0u);
            EXPECT_FALSE(store->decodeBuffer);
            EXPECT_FALSE(store->decoderId36);
            EXPECT_FALSE(store->decoderId3);
            EXPECT_EQ(store->amrHandle, 0u);
        }
    }
    // One collector spans all 25 combinations. A refused empty frame writes no text, unlike a
    // voice frame that fails in its decoder.
    EXPECT_TRUE(DebugTexts::texts().empty());
}

// Voice frames made by the engine itself from a tone, per codec id.
struct VoiceStream {
    std::vector<Frame> frames;
    std::vector<Frame> pcm;  // each frame's decode by a fresh, continuous decoder
};

// The offset lets a tone go on across frames. At 440 Hz, 320 samples are 17.6 cycles, so starting
// each frame at phase zero would put a jump at every frame boundary.
std::vector<int16_t> Tone(size_t samples, double hz, double amplitude, size_t offset = 0) {
    std::vector<int16_t> pcm(samples);
    for (size_t i = 0; i < samples; ++i) {
        pcm[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * M_PI * hz * double(i + offset) / 8000.0)));
    }
    return pcm;
}

VoiceStream MakeVoiceStream(int codecId, size_t frames, int samplesPerFrame, double hz) {
    // The G726 state size is used for whichever codec id comes in, so it must be large enough for
    // DVI4 as well.
    alignas(8) uint8_t enc[HI_VOICE_STATE_SIZE_G726] = {};
    alignas(8) uint8_t dec[HI_VOICE_STATE_SIZE_G726] = {};
    EXPECT_EQ(HI_VOICE_EncReset(enc, codecId), 0);
    EXPECT_EQ(HI_VOICE_DecReset(dec, codecId), 0);
    VoiceStream stream;
    // Both states run on through all frames. The PCM kept here is therefore what a decoder gives
    // only if it starts fresh and sees these frames in this order, with none left out.
    for (size_t i = 0; i < frames; ++i) {
        std::vector<int16_t> pcm =
            Tone(static_cast<size_t>(samplesPerFrame), hz, 9000, i * size_t(samplesPerFrame));
        uint8_t out[HI_VOICE_MAX_FRAME_BYTES];
        EXPECT_EQ(HI_VOICE_EncodeFrame(enc, pcm.data(), out, samplesPerFrame), 0);
        // A frame is a 4-byte header and a payload whose length, in 16-bit words, is the header's
        // third byte: a value of 40 there means 84 bytes in all.
        stream.frames.emplace_back(out, out + 4 + 2 * out[2]);
        std::vector<int16_t> decoded(HI_VOICE_MAX_PCM_BYTES / 2);
        int16_t count = 0;
        EXPECT_EQ(HI_VOICE_DecodeFrame(dec, out, decoded.data(), &count), 0);
        // The engine counts samples, while the store and the tests compare bytes: 320 samples
        // become 640 bytes.
        stream.pcm.push_back(Bytes(decoded.data(), static_cast<size_t>(count)));
    }
    return stream;
}

TEST(VoiceFront, SwitchingTypesKeepsBothDecodersAndTheirStates) {
    VoiceStream g726 = MakeVoiceStream(HI_VOICE_CODEC_G726_16, 12, 320, 440);
    VoiceStream dvi4 = MakeVoiceStream(HI_VOICE_CODEC_DVI4, 12, 320, 1000);
    auto store = MakeStore();
    CVoiceDecoder* first36 = nullptr;
    CVoiceDecoder* first3 = nullptr;
    std::vector<Frame> expected;
    // 2, 2, 3, 2, 3, 3, ...: each stream must come out as if decoded alone.
    size_t i36 = 0, i3 = 0;
    for (int step = 0; step < 24; ++step) {
        // Two type 2 frames, then one of type 3, until step 17 has used up all twelve of type 2
        // and six of type 3. Steps 18 to 23 then feed the remaining six of type 3.
        bool use36 = (step % 3 != 2 && i36 < 12) || i3 == 12;
        const VoiceStream& s = use36 ? g726 : dvi4;
        // A reference, so the increment below moves on the stream that was just used.
        size_t& i = use36 ? i36 : i3;
        const Frame& f = s.frames[i];
        ASSERT_EQ(store->InputFrame(f.data(), static_cast<int32_t>(f.size()), use36 ? 2 : 3, step),
                  0u);
        expected.push_back(s.pcm[i]);
        ++i;
        // Each decoder is noted when it first appears. If a later switch of type replaced it, its
        // state would be lost and the pointer comparison after the loop could show it.
        if (first36 == nullptr)
            first36 = store->decoderId36.get();
        if (first3 == nullptr)
            first3 = store->decoderId3.get();
    }
    EXPECT_EQ(store->decoderId36.get(), first36);
    EXPECT_EQ(store->decoderId3.get(), first3);
    EXPECT_EQ(store->decoderId36->codecId, HI_VOICE_CODEC_G726_16);
    EXPECT_EQ(store->decoderId3->codecId, HI_VOICE_CODEC_DVI4);
    EXPECT_EQ(StoredFrames(*store), expected);
    EXPECT_EQ(InvariantFailure(*store), "");
}

TEST(VoiceFront, FailedDecodesStoreNothingAndSayEachTime) {
    VoiceStream g726 = MakeVoiceStream(HI_VOICE_CODEC_G726_16, 1, 320, 440);
    Frame badHeader = g726.frames[0];
    badHeader[0] = 0xFF;  // whole, but not a frame the engine knows
    for (int32_t type : {2, 3}) {
        SCOPED_TRACE(type);
        DebugTexts debug;
        auto store = MakeStore();
        for (int i = 0; i < 3; ++i) {
            // The return value is 0 although nothing was decoded, so a caller cannot tell this
            // from success by the result alone.
            EXPECT_EQ(store->InputFrame(badHeader.data(), static_cast<int32_t>(badHeader.size()),
                                        type, i),
                      0u);
        }
        EXPECT_EQ(store->GetFrameCount(), 0u);
        // The stamps were 0, 1 and 2; failed frames leave theirs too.
        EXPECT_EQ(store->inputPts.load(), 2);
        // The collector is made anew for each type, so this expects three texts, one a frame,
        // rather than a running total.
        EXPECT_EQ(DebugTexts::texts(), std::vector<std::string>(3, kDecodeFailedText));
    }
}

// Wherever the ring's write position stands (room for a whole decode,
// a frame ending at the ring's end or wrapping, too few free bytes), each
// voice frame comes back whole behind the frames held before it.
TEST(VoiceFront, FramesComeBackWholeWhereverTheRingStands) {
    VoiceStream dvi4 = MakeVoiceStream(HI_VOICE_CODEC_DVI4, 6, 320, 700);
    constexpr int32_t kRing = 0x100000;
    constexpr int32_t kBound = CAudioFrameBuffer::kDecodeBufferSize;
    constexpr int32_t kHeld = 100;
    struct Case {
        int32_t capacity;
        int32_t dropped;  // bytes put and dropped first, to move writeOffset
        int32_t held;     // bytes of the frame held when the voice frames come
    };
    // The voice frames start at dropped plus held. With 300 bytes left before the end, the first
    // 640-byte frame puts 300 there and 340 at the start. In the last case 50000 + 40000 wraps at
    // 60000 to offset 30000: 30000 bytes lie ahead, but only 20000 are free, as the held frame
    // takes up the rest.
    for (Case c : {Case{kRing, kRing - kBound - 640 - kHeld, kHeld},  // in place, then not
                   Case{kRing, kRing - kBound - kHeld, kHeld},        // exactly a decode's room
                   Case{kRing, kRing - kBound + 1 - kHeld, kHeld},    // one byte short of it
                   Case{kRing, kRing - 640 - kHeld, kHeld},           // first frame ends at the end
                   Case{kRing, kRing - 300 - kHeld, kHeld},           // first frame wraps
                   Case{kRing, kRing - kHeld, kHeld},                 // writeOffset at the end
                   // Room enough before the end, but too few free bytes.
                   Case{60000, 50000, 40000}}) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " dropped " << c.dropped);
        auto store = MakeStore(c.capacity);
        qvtest::PutPattern(*store, c.dropped, 1);
        store->DropOldestFrame();
        qvtest::PutPattern(*store, c.held, 2);
        // The held frame is compared as well, so a decode that wrote beyond the free bytes would
        // show as damage to it.
        std::vector<Frame> expected = {qvtest::FramePattern(c.held, 2)};
        for (size_t i = 0; i < dvi4.frames.size(); ++i) {
            const Frame& f = dvi4.frames[i];
            ASSERT_EQ(store->InputFrame(f.data(), static_cast<int32_t>(f.size()), 3, 40 * i), 0u);
            expected.push_back(dvi4.pcm[i]);
        }
        EXPECT_EQ(StoredFrames(*store), expected);
        // Eight frames went in: one dropped, one held, six of voice. The tail stands at node 8, so
        // each took exactly one node, whichever way its bytes were written.
        EXPECT_EQ(store->tail.load(), &store->nodes[8]);
        EXPECT_EQ(InvariantFailure(*store), "");
    }
}

TEST(VoiceFront, FailedDecodeLeavesTheStoreAsItWas) {
    VoiceStream dvi4 = MakeVoiceStream(HI_VOICE_CODEC_DVI4, 4, 320, 700);
    Frame refused = dvi4.frames[0];
    refused[0] = 0xFF;
    DebugTexts debug;
    auto store = MakeStore();
    for (size_t i = 0; i < 3; ++i) {
        const Frame& f = dvi4.frames[i];
        ASSERT_EQ(store->InputFrame(f.data(), static_cast<int32_t>(f.size()), 3, 40 * i), 0u);
    }
    // A snapshot of contents and positions, so that a failed decode that moved any of them shows,
    // even if the frame count stayed the same.
    const std::vector<Frame> before = StoredFrames(*store);
    const int32_t writeOffset = store->writeOffset;
    const int32_t freeBytes = store->freeBytes.load();
    FrameNode* const tail = store->tail.load();
    // Type 3 already has a running decoder here, while type 2 meets its first frame; a failure
    // must leave the store alone in both situations.
    for (int32_t type : {3, 2}) {
        ASSERT_EQ(store->InputFrame(refused.data(), static_cast<int32_t>(refused.size()), type, 7),
                  0u);
    }
    EXPECT_EQ(StoredFrames(*store), before);
    EXPECT_EQ(store->writeOffset, writeOffset);
    EXPECT_EQ(store->freeBytes.load(), freeBytes);
    EXPECT_EQ(store->tail.load(), tail);
    EXPECT_EQ(DebugTexts::texts().size(), 2u);
    // The decoder went on where it was: the next frame lands right behind.
    const Frame& next = dvi4.frames[3];
    ASSERT_EQ(store->InputFrame(next.data(), static_cast<int32_t>(next.size()), 3, 120), 0u);
    ASSERT_EQ(store->GetFrameCount(), 4u);
    // This matches only if the refused frame did not disturb the type 3 decoder's state, since the
    // expected PCM comes from an unbroken run of the four frames.
    EXPECT_EQ(StoredFrames(*store).back(), dvi4.pcm[3]);
    EXPECT_EQ(InvariantFailure(*store), "");
}

TEST(VoiceDecoder, ReportsBytesOrZero) {
    VoiceStream dvi4 = MakeVoiceStream(HI_VOICE_CODEC_DVI4, 1, 320, 440);
    CVoiceDecoder decoder(HI_VOICE_CODEC_DVI4);
    std::vector<uint8_t> out(CAudioFrameBuffer::kDecodeBufferSize);
    // A value no decode here would give, so the checks show that Decode sets the count itself, on
    // success and, after the reset below, on failure.
    int32_t bytes = 77;
    const Frame& f = dvi4.frames[0];
    ASSERT_TRUE(decoder.Decode(f.data(), static_cast<int32_t>(f.size()), out.data(), &bytes));
    EXPECT_EQ(bytes, 640);
    EXPECT_EQ(Frame(out.begin(), out.begin() + 640), dvi4.pcm[0]);
    // Started only after the good decode, so the single text expected at the end belongs to the
    // failing one.
    DebugTexts debug;
    bytes = 77;
    // Three bytes do not even fill the 4-byte header.
    EXPECT_FALSE(decoder.Decode(f.data(), 3, out.data(), &bytes));
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(DebugTexts::texts(), std::vector<std::string>{kDecodeFailedText});
}

TEST(VoiceFront, ShortFramesAreRefusedWithTheTextOncePerFrame) {
    VoiceStream g726 = MakeVoiceStream(HI_VOICE_CODEC_G726_16, 1, 320, 440);
    const Frame& whole = g726.frames[0];
    int32_t size = static_cast<int32_t>(whole.size());
    ASSERT_EQ(size, 4 + 2 * whole[2]);
    for (int32_t type : {2, 3}) {
        SCOPED_TRACE(type);
        DebugTexts debug;
        auto store = MakeStore();
        // Each shorter copy lives on the heap at exactly its length.
        for (int32_t length : {size - 1, 4, 3, 2, 1}) {
            Frame cut(whole.begin(), whole.begin() + length);
            // A short voice frame returns 0, where a short AMR frame gives kRefused. The length
            // doubles as the stamp.
            EXPECT_EQ(store->InputFrame(cut.data(), length, type, length), 0u);
        }
        EXPECT_EQ(store->GetFrameCount(), 0u);
        EXPECT_EQ(DebugTexts::texts(), std::vector<std::string>(5, kDecodeFailedText));
    }
}

TEST(VoiceFront, IgnoringStoreStillDecodesButStoresNothing) {
    VoiceStream g726 = MakeVoiceStream(HI_VOICE_CODEC_G726_16, 3, 320, 440);
    auto store = MakeStore();
    store->rateFlag.store(1);
    for (const Frame& f : g726.frames) {
        EXPECT_EQ(store->InputFrame(f.data(), static_cast<int32_t>(f.size()), 2, 0), 0u);
    }
    EXPECT_EQ(store->GetFrameCount(), 0u);
    ASSERT_TRUE(store->decodeBuffer);
    // The three frames went through one decoder in order and nothing was queued, so the decode
    // buffer is left with the last frame's PCM.
    const Frame& last = g726.pcm.back();
    EXPECT_EQ(Frame(store->decodeBuffer.get(), store->decodeBuffer.get() + last.size()), last);
}

}  // namespace
