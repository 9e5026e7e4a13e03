// The decoder set: which codec numbers each input may name, what an entry
// declares, and the set's own rules for any entry (measure before decode,
// the codec's state kept and released, long frames stored in pieces).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "framebuffer/decoder_set.h"
#include "store_fixture.h"

namespace {

constexpr uint32_t kRefused = 0x80FF0000u;
constexpr uint32_t kUnsupported = 0x80F00002u;

TEST(LibraryCodecs, TheCoreInputNamesExactlyTypesOneToThree) {
    CDecoderSet set;
    std::vector<int32_t> numbers = {INT32_MIN, -1, 255, 256, 1000, INT32_MAX};
    for (int32_t n = 0; n <= 64; ++n) {
        numbers.push_back(n);
    }
    for (int32_t n : numbers) {
        SCOPED_TRACE(n);
        const int32_t core = set.Find(n, CodecSet::kCore);
        EXPECT_EQ(core >= 0, n >= 1 && n <= 3);
        // What the core input names, the extension's names too, as the same codec.
        if (core >= 0) {
            EXPECT_EQ(set.Find(n, CodecSet::kExtended), core);
            EXPECT_EQ(set.Entry(core).codec, n);
            EXPECT_EQ(set.Entry(core).set, CodecSet::kCore);
            EXPECT_EQ(set.Entry(core).sampleRate, 8000);
            EXPECT_EQ(set.Entry(core).pieceSamples, 0) << "a core frame is stored whole";
        }
        const int32_t extended = set.Find(n, CodecSet::kExtended);
        if (extended >= 0) {
            EXPECT_EQ(set.Entry(extended).codec, n);
        }
    }
}

// A codec of the tests' own: each byte is a sample of value byte * 256. A
// frame whose first byte is 0xFF announces more than it holds; one whose
// first byte is 0xFE does not decode. Its state counts the frames it saw.
struct Seen {
    static int released;
    int frames = 0;
};
int Seen::released = 0;

int32_t MeasureBytes(const uint8_t* frame, int32_t length) {
    return frame[0] == 0xFF ? kFrameRefused : 2 * length;
}

int32_t DecodeBytes(CDecoderSet& set, CodecState& state, const uint8_t* frame, int32_t length) {
    if (state.Get() == nullptr) {
        state.Reset(new Seen, [](void* seen) {
            ++Seen::released;
            delete static_cast<Seen*>(seen);
        });
    }
    ++static_cast<Seen*>(state.Get())->frames;
    uint8_t* pcm = set.DecodeBuffer();
    if (pcm == nullptr || frame[0] == 0xFE) {
        return kFrameUndecodable;
    }
    for (int32_t i = 0; i < length; ++i) {
        const int16_t sample = static_cast<int16_t>(frame[i] << 8);
        std::memcpy(pcm + 2 * i, &sample, sizeof sample);
    }
    return 2 * length;
}

constexpr int32_t kBytesCodec = 99;
const CodecEntry kWhole = {kBytesCodec,  CodecSet::kExtended, 8000,   0,
                           MeasureBytes, DecodeBytes,         nullptr};
const CodecEntry kPieces8k = {kBytesCodec,  CodecSet::kExtended, 8000,   160,
                              MeasureBytes, DecodeBytes,         nullptr};
const CodecEntry kPieces16k = {kBytesCodec,  CodecSet::kExtended, 16000,  160,
                               MeasureBytes, DecodeBytes,         nullptr};
// The same codec at whatever rate the host gives with the frame.
int32_t DecodeBytesAtGivenRate(CDecoderSet& set, CodecState& state, const uint8_t* frame,
                               int32_t length) {
    if (set.GivenRate() != 0) {
        set.SetDecodedRate(set.GivenRate());
    }
    return DecodeBytes(set, state, frame, length);
}
const CodecEntry kGivenRate = {kBytesCodec,  CodecSet::kExtended,    8000,   0,
                               MeasureBytes, DecodeBytesAtGivenRate, nullptr};
const CodecEntry* const kWholeTable[] = {&kWhole};
const CodecEntry* const kGivenRateTable[] = {&kGivenRate};
const CodecEntry* const kPieces8kTable[] = {&kPieces8k};
const CodecEntry* const kPieces16kTable[] = {&kPieces16k};

class OwnCodec : public ::testing::Test {
protected:
    void SetUp() override { Seen::released = 0; }

    static std::unique_ptr<CAudioFrameBuffer> Store(const CodecEntry* const* table) {
        auto store = std::make_unique<CAudioFrameBuffer>(table, 1);
        store->AlloceBufer(0x100000);
        return store;
    }
};

TEST_F(OwnCodec, AnExtensionCodecIsNamedOnlyByTheExtensionsInput) {
    auto store = Store(kWholeTable);
    const uint8_t frame[4] = {1, 2, 3, 4};
    EXPECT_EQ(store->InputFrame(frame, 4, kBytesCodec, 40), kUnsupported);
    EXPECT_EQ(store->GetFrameCount(), 0u);
    EXPECT_EQ(store->inputPts.load(), 40);
    EXPECT_EQ(store->codecType.load(), kBytesCodec);
    EXPECT_EQ(store->InputFrame(frame, 4, kBytesCodec, 80, CodecSet::kExtended), 0u);
    ASSERT_EQ(store->GetFrameCount(), 1u);
    EXPECT_EQ(store->head.load()->pts.load(), 80);
    EXPECT_EQ(store->head.load()->length.load(), 8);
    EXPECT_EQ(store->InputFrame(frame, 4, 1, 120, CodecSet::kExtended), kUnsupported)
        << "a table without AMR names no AMR";
}

TEST_F(OwnCodec, MeasureDecidesBeforeAnyDecoderReadsTheFrame) {
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        uint32_t result;
        uint32_t stored;
        int released;  // a decoder that ran made the codec's state
    };
    const Case cases[] = {
        {"refused by the codec", {0xFF, 1, 2}, kRefused, 0, 0},
        {"more than the decode buffer",
         std::vector<uint8_t>(CDecoderSet::kDecodeBufferSize / 2 + 1, 1), kRefused, 0, 0},
        {"exactly the decode buffer", std::vector<uint8_t>(CDecoderSet::kDecodeBufferSize / 2, 1),
         0, 1, 1},
        {"undecodable", {0xFE, 1, 2}, 0, 0, 1},
        {"decoded", {1, 2, 3}, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen::released = 0;
        {
            auto store = Store(kWholeTable);
            EXPECT_EQ(store->InputFrame(c.frame.data(), static_cast<int32_t>(c.frame.size()),
                                        kBytesCodec, 7, CodecSet::kExtended),
                      c.result);
            EXPECT_EQ(store->GetFrameCount(), c.stored);
            EXPECT_EQ(qvtest::InvariantFailure(*store), "");
        }
        EXPECT_EQ(Seen::released, c.released);
    }
}

// PCM at the handle's rate passes as decoded; at another it is converted,
// continuing from frame to frame, into the set's own buffer, and a long
// frame's pieces keep their duration at the new rate.
TEST_F(OwnCodec, PcmAtAnotherRateIsBroughtToTheHandlesRate) {
    struct Case {
        const CodecEntry* const* table;
        int32_t given;
        int32_t play;
        int32_t pieceBytes;
    };
    const Case cases[] = {
        {kGivenRateTable, 0, 8000, 0},      {kGivenRateTable, 16000, 16000, 0},
        {kGivenRateTable, 16000, 8000, 0},  {kGivenRateTable, 8000, 16000, 0},
        {kPieces16kTable, 0, 8000, 80 * 2}, {kPieces8kTable, 0, 16000, 320 * 2},
    };
    std::vector<uint8_t> frame(400);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>(i * 7 % 200);
    }
    std::vector<int16_t> decoded(frame.size());
    for (size_t i = 0; i < frame.size(); ++i) {
        decoded[i] = static_cast<int16_t>(frame[i] << 8);
    }
    for (const Case& c : cases) {
        const int32_t rate = c.given != 0 ? c.given : c.table[0]->sampleRate;
        SCOPED_TRACE(std::to_string(rate) + " on " + std::to_string(c.play));
        CDecoderSet set(c.table, 1);
        set.SetPlayRate(c.play);
        CResampler reference;
        if (rate != c.play && !reference.SetRates(rate, c.play)) {
            GTEST_SKIP() << "built without speexdsp: nothing converts";
        }
        for (int i = 0; i < 3; ++i) {
            const CDecoderSet::Decoded out = set.Decode(0, frame.data(), 400, c.given);
            EXPECT_EQ(out.pieceBytes, c.pieceBytes);
            std::vector<int16_t> expected = decoded;
            if (rate != c.play) {
                EXPECT_NE(out.pcm, set.decodeBuffer.get());
                expected.assign(static_cast<size_t>(reference.MostOutput(400)), 0);
                expected.resize(static_cast<size_t>(reference.Process(
                    decoded.data(), 400, expected.data(), static_cast<int32_t>(expected.size()))));
                EXPECT_NEAR(out.bytes, 400 * 2 * c.play / rate, 2);
            } else {
                EXPECT_EQ(out.pcm, set.decodeBuffer.get());
            }
            ASSERT_EQ(out.bytes, static_cast<int32_t>(expected.size() * 2)) << "frame " << i;
            const auto* pcm = reinterpret_cast<const int16_t*>(out.pcm);
            EXPECT_EQ(std::vector<int16_t>(pcm, pcm + expected.size()), expected) << "frame " << i;
        }
    }
}

TEST_F(OwnCodec, TheCodecsStateLastsFromItsFirstFrameToTheSetsEnd) {
    {
        CDecoderSet set(kWholeTable, 1);
        const uint8_t frame[2] = {5, 6};
        for (int i = 0; i < 5; ++i) {
            CDecoderSet::Decoded decoded = set.Decode(0, frame, 2);
            EXPECT_EQ(decoded.bytes, 4);
            EXPECT_EQ(decoded.pieceBytes, 0);
        }
        EXPECT_EQ(Seen::released, 0);
        const int16_t* pcm = reinterpret_cast<const int16_t*>(set.DecodeBuffer());
        EXPECT_EQ(pcm[0], 5 << 8);
        EXPECT_EQ(pcm[1], 6 << 8);
        set.Release();
        EXPECT_EQ(Seen::released, 1);
        EXPECT_EQ(set.decodeBuffer, nullptr);
        set.Decode(0, frame, 2);
    }
    EXPECT_EQ(Seen::released, 2) << "made again after a release, released again at the end";
}

// 400 samples in pieces of 160: 160, 160, 80, each a piece's duration later
// than the one before; a seek by time still sees the frame's own stamp. Each
// store plays at its codec's rate.
TEST_F(OwnCodec, LongFramesAreStoredInPiecesStampedAPieceApart) {
    struct Case {
        const CodecEntry* const* table;
        int64_t pieceMs;
    };
    for (Case c : {Case{kPieces8kTable, 20}, Case{kPieces16kTable, 10}}) {
        SCOPED_TRACE(c.pieceMs);
        auto store = Store(c.table);
        store->decoders.SetPlayRate(c.table[0]->sampleRate);
        std::vector<uint8_t> frame(400);
        for (size_t i = 0; i < frame.size(); ++i) {
            frame[i] = static_cast<uint8_t>(i);
        }
        ASSERT_EQ(store->InputFrame(frame.data(), 400, kBytesCodec, 1000, CodecSet::kExtended), 0u);
        ASSERT_EQ(store->GetFrameCount(), 3u);
        EXPECT_EQ(store->inputPts.load(), 1000);
        const int32_t lengths[] = {320, 320, 160};
        size_t sample = 0;
        FrameNode* node = store->head.load();
        for (int i = 0; i < 3; ++i, node = node->next) {
            EXPECT_EQ(node->pts.load(), 1000 + i * c.pieceMs) << "piece " << i;
            EXPECT_EQ(node->length.load(), lengths[i]) << "piece " << i;
        }
        // The pieces together are the frame's PCM, in order.
        uint8_t out[640];
        store->SetMode(0, 1);
        for (int i = 0; i < 3; ++i) {
            store->buffering.store(0);
            uint32_t length = sizeof out;
            ASSERT_EQ(store->GetFrame(out, &length), 1) << "piece " << i;
            ASSERT_EQ(length, static_cast<uint32_t>(lengths[i]));
            for (uint32_t k = 0; k < length / 2; ++k, ++sample) {
                int16_t value = 0;
                std::memcpy(&value, out + 2 * k, sizeof value);
                ASSERT_EQ(value, static_cast<int16_t>(frame[sample] << 8)) << "sample " << sample;
            }
        }
        EXPECT_EQ(sample, frame.size());
        // Stamps near the end of the range wrap, as stamps compare, rather
        // than overflow; the frame keeps its own.
        store->Reset();
        const int64_t late = INT64_MAX - 5;
        ASSERT_EQ(store->InputFrame(frame.data(), 400, kBytesCodec, late, CodecSet::kExtended), 0u);
        ASSERT_EQ(store->GetFrameCount(), 3u);
        EXPECT_EQ(store->head.load()->pts.load(), late);
        EXPECT_EQ(store->head.load()->next->pts.load(), INT64_MIN + c.pieceMs - 6);
        EXPECT_EQ(store->inputPts.load(), late);
        store->Reset();
        // A frame no longer than one piece is stored whole.
        ASSERT_EQ(store->InputFrame(frame.data(), 160, kBytesCodec, 2000, CodecSet::kExtended), 0u);
        EXPECT_EQ(store->GetFrameCount(), 1u);
    }
}

}  // namespace
