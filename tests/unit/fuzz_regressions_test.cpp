// Inputs the fuzzers found, replayed. Each frame lies at the very end of a
// readable page, so that a read past it faults here as it did in the fuzzer
// (the AMR decoder underneath is not built with the sanitizer).
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "amr_dec.h"
#include "framebuffer/audio_frame_buffer.h"

namespace {

constexpr uint32_t kRefused = 0x80FF0000u;

// A readable page followed by an inaccessible one; Place puts bytes flush
// against the boundary.
class GuardedPage {
public:
    GuardedPage() {
        void* p =
            mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            base = static_cast<uint8_t*>(p);
            mprotect(base + page, page, PROT_NONE);
        }
    }
    ~GuardedPage() {
        if (base != nullptr) {
            munmap(base, 2 * page);
        }
    }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    bool Ok() const { return base != nullptr; }
    const uint8_t* Place(const std::vector<uint8_t>& bytes) {
        uint8_t* at = base + page - bytes.size();
        std::memcpy(at, bytes.data(), bytes.size());
        return at;
    }

private:
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    uint8_t* base = nullptr;
};

// fuzz_amr, input "V" (0x56): a toc of frame type 10, announced as having no
// payload while the decoder reads five bytes behind it. Types 9 to 11 are
// the other codecs' SID frames, which the decoder reads like SID.
struct OtherSid {
    uint8_t toc;
    int payload;
};
constexpr OtherSid kOtherSids[] = {{0x4C, 6}, {0x56, 5}, {0x5C, 5}};

TEST(FuzzRegressions, OtherCodecsSidFramesAreDecodedFromTheirOwnBytesOnly) {
    GuardedPage page;
    ASSERT_TRUE(page.Ok());
    AmrHandle handle = 0;
    ASSERT_EQ(AMR_Decode_Init(&handle), 0);
    for (const OtherSid& sid : kOtherSids) {
        SCOPED_TRACE(int(sid.toc));
        ASSERT_EQ(AMR_Get_Length(0, sid.toc), sid.payload);
        std::vector<uint8_t> frame(1 + static_cast<size_t>(sid.payload), 0x5A);
        frame[0] = sid.toc;
        int16_t out[160];
        EXPECT_EQ(AMR_Decode_Frame(handle, page.Place(frame), out, 0), 0);
    }
    AMR_Decode_Exit(&handle);
}

TEST(FuzzRegressions, OtherCodecsSidFramesShortOfTheirBytesAreRefusedByTheStore) {
    GuardedPage page;
    ASSERT_TRUE(page.Ok());
    CAudioFrameBuffer store;
    ASSERT_EQ(store.AlloceBufer(0x10000), 1);
    for (const OtherSid& sid : kOtherSids) {
        SCOPED_TRACE(int(sid.toc));
        std::vector<uint8_t> whole(1 + static_cast<size_t>(sid.payload), 0x5A);
        whole[0] = sid.toc;
        for (size_t length = 1; length < whole.size(); ++length) {
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(length));
            EXPECT_EQ(store.InputFrame(page.Place(cut), static_cast<int32_t>(length), 1, 0),
                      kRefused)
                << length << " bytes";
        }
        EXPECT_EQ(store.InputFrame(page.Place(whole), static_cast<int32_t>(whole.size()), 1, 0),
                  0u);
    }
    EXPECT_EQ(store.GetFrameCount(), 3u);
}

}  // namespace
