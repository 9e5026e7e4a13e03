// The AMR library: frame sizes of the storage format, and decoding a stream
// that an outside encoder (sox over opencore) wrote, bit for bit against
// that encoder's own decode.
#include <gtest/gtest.h>

#include <filesystem>

#include "amr_dec.h"
#include "amr_files.h"

namespace {

struct LengthCase {
    int frameType;
    int payload;
};

// Storage-format payload bytes per frame type: modes 0..7, SID, the
// reserved types, NO_DATA.
constexpr LengthCase kLengths[] = {
    {0, 12}, {1, 13}, {2, 15}, {3, 17}, {4, 19}, {5, 20}, {6, 26}, {7, 31},
    {8, 5},  {9, 0},  {10, 0}, {11, 0}, {12, 0}, {13, 0}, {14, 0}, {15, 0},
};

TEST(AmrLength, EveryFrameTypeOfTheTable) {
    for (const LengthCase& c : kLengths) {
        SCOPED_TRACE(c.frameType);
        uint8_t toc = static_cast<uint8_t>(c.frameType << 3);
        // Only bits 3..6 choose the type; the quality bit, padding and the
        // unused top bit change nothing.
        for (uint8_t others : {0x00, 0x04, 0x83, 0xFF & ~0x78}) {
            EXPECT_EQ(AMR_Get_Length(0, static_cast<uint8_t>(toc | others)), c.payload)
                << "toc " << int(toc | others);
        }
    }
}

TEST(AmrDecoder, RefusesFramesWithoutAState) {
    uint8_t frame[32] = {0x3C};
    int16_t out[160];
    EXPECT_NE(AMR_Decode_Frame(0, frame, out, 0), 0);
    AmrHandle none = 0;
    EXPECT_NE(AMR_Decode_Exit(&none), 0);
}

class AmrSoxStream : public ::testing::TestWithParam<int> {};

TEST_P(AmrSoxStream, DecodesExactlyAsSoxDoes) {
    const int mode = GetParam();
    std::string dir = qvtest::MakeScratchDir("amr-sox-" + std::to_string(mode));
    qvtest::AmrStream stream = qvtest::MakeAmrStream(qvtest::MakeSpeechWav(dir), mode, dir);
    std::filesystem::remove_all(dir);
    ASSERT_GT(stream.frames.size(), 100u);
    ASSERT_EQ(stream.reference.size(), stream.frames.size() * 160);

    AmrHandle handle = 0;
    ASSERT_EQ(AMR_Decode_Init(&handle), 0);
    ASSERT_NE(handle, 0u);
    size_t speechFrames = 0;
    for (size_t i = 0; i < stream.frames.size(); ++i) {
        const std::vector<uint8_t>& frame = stream.frames[i];
        int type = (frame[0] >> 3) & 0x0F;
        // sox writes the requested mode, or SID/NO_DATA in pauses.
        ASSERT_TRUE(type == mode || type == 8 || type == 15) << "frame " << i << " type " << type;
        speechFrames += type == mode;
        int16_t out[160];
        ASSERT_EQ(AMR_Decode_Frame(handle, frame.data(), out, 0), 0);
        ASSERT_TRUE(std::equal(out, out + 160, stream.reference.begin() + 160 * i))
            << "frame " << i << " differs";
    }
    EXPECT_GT(speechFrames, stream.frames.size() / 2);
    EXPECT_EQ(AMR_Decode_Exit(&handle), 0);
    EXPECT_EQ(handle, 0u);
}

// 4.75 and 12.2 kbit/s: the smallest and the largest mode.
INSTANTIATE_TEST_SUITE_P(Modes, AmrSoxStream, ::testing::Values(0, 7));

}  // namespace
