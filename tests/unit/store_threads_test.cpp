// The host's thread puts, seeks, clears and sets the clock while a consumer
// thread takes: every delivered frame is one that was put, never torn and
// never longer than the buffer, and the rings stay consistent.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "hi_voice.h"
#include "store_fixture.h"
#include "store_scenario.h"
#include "voice_frames.h"

namespace {

constexpr uint32_t kBufferSize = 640;
constexpr int kHostSteps = 20000;

// The first 8 bytes carry the stamp, the rest derive from it.
std::vector<uint8_t> SelfDescribingFrame(int32_t length, int64_t pts) {
    std::vector<uint8_t> bytes = qvtest::FramePattern(length, qvtest::SeedOf(pts));
    std::memcpy(bytes.data(), &pts, sizeof pts);
    return bytes;
}

// Whether `out` holds the first `length` bytes of a frame that was put, or
// zeros (muted).
bool IsDeliverable(const uint8_t* out, uint32_t length) {
    bool zeros = true;
    for (uint32_t i = 0; i < length && zeros; ++i) {
        zeros = out[i] == 0;
    }
    if (zeros) {
        return true;
    }
    if (length < sizeof(int64_t)) {
        return false;
    }
    int64_t pts = 0;
    std::memcpy(&pts, out, sizeof pts);
    std::vector<uint8_t> frame = SelfDescribingFrame(static_cast<int32_t>(length), pts);
    return std::memcmp(out, frame.data(), length) == 0;
}

// Lets the consumer take a frame at least (bounded), stops it, and checks
// what it saw and the rings.
void FinishConsumer(std::thread& consumer, std::atomic<bool>& done,
                    const std::atomic<int>& delivered, const std::atomic<int>& bad,
                    CAudioFrameBuffer& store) {
    for (int i = 0; i < 1000000 && delivered.load() == 0; ++i) {
        std::this_thread::yield();
    }
    done.store(true);
    consumer.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(delivered.load(), 0);
    EXPECT_EQ(qvtest::InvariantFailure(store), "");
}

class StoreThreads : public ::testing::TestWithParam<uint32_t> {};

TEST_P(StoreThreads, HostAndConsumerKeepTheStoreConsistent) {
    auto store = qvtest::MakeStore(64 * 1024);  // small, so the ring wraps often
    store->SetMode(0, GetParam());
    std::atomic<bool> done{false};
    std::atomic<int> delivered{0};
    std::atomic<int> bad{0};

    std::thread consumer([&] {
        std::unique_ptr<uint8_t[]> out(new uint8_t[kBufferSize]);
        while (!done.load()) {
            uint32_t length = kBufferSize;
            int32_t rc = store->GetFrame(out.get(), &length);
            if (length > kBufferSize || (rc == 1 && !IsDeliverable(out.get(), length))) {
                bad.fetch_add(1);
            }
            if (rc == 1) {
                delivered.fetch_add(1);
            }
        }
    });

    int64_t pts = 40;
    for (int step = 0; step < kHostSteps; ++step) {
        int32_t length = 100 + (step * 37) % 900;  // some longer than the buffer
        std::vector<uint8_t> frame = SelfDescribingFrame(length, pts);
        store->inputPts.store(pts);
        store->PutFrame(frame.data(), length);
        pts += 40;
        if (step % 7 == 0) {
            store->SetPts(pts - 200, 0);
        }
        if (step % 53 == 0) {
            int64_t current = 0;
            int64_t next = 0;
            store->ClearAudioFrames(static_cast<uint32_t>(step % 5),
                                    static_cast<uint32_t>(step % 3),
                                    static_cast<uint64_t>(step % 11), &current, &next);
            store->GetPts(&current, &next);
        }
        if (step % 211 == 0) {
            store->SetMute(step % 2 == 0 ? 1 : 0);
            store->SetStopFileAudio((step / 211) % 3);
        }
        if (step % 997 == 0) {
            store->Reset();
        }
        if (step % 1499 == 0) {
            store->SetRate(1);
            store->SetRate(0);
        }
        if (step % 101 == 0) {
            ASSERT_EQ(qvtest::InvariantFailure(*store), "") << "step " << step;
        }
    }
    // Let the consumer catch the last frames before it stops; bounded.
    store->SetStopFileAudio(0);
    store->SetMute(0);
    store->SetPts(0, 0);
    FinishConsumer(consumer, done, delivered, bad, *store);
}

// Voice frames decode and are put, in a small ring that wraps often, while
// the consumer takes: every delivered frame is one decoded frame, whole.
TEST(StoreThreadsVoice, DecodesWhileTheConsumerTakes) {
    const qvtest::Frames frames =
        qvtest::EncodeVoice(qvtest::Tone(320 * 100, 440, 9000), HI_VOICE_CODEC_DVI4, 320);
    const qvtest::Frames pcm = qvtest::DecodeVoice(frames, HI_VOICE_CODEC_DVI4);
    const std::set<std::vector<uint8_t>> decoded(pcm.begin(), pcm.end());
    auto store = qvtest::MakeStore(48 * 1024);
    std::atomic<bool> done{false};
    std::atomic<int> delivered{0};
    std::atomic<int> bad{0};
    std::thread consumer([&] {
        std::vector<uint8_t> out(kBufferSize);
        while (!done.load()) {
            uint32_t length = kBufferSize;
            if (store->GetFrame(out.data(), &length) == 1) {
                delivered.fetch_add(1);
                if (decoded.count(std::vector<uint8_t>(out.begin(), out.begin() + length)) == 0) {
                    bad.fetch_add(1);
                }
            }
        }
    });
    int64_t pts = 0;
    for (int pass = 0; pass < 40; ++pass) {  // a DVI4 frame carries its own state
        for (const auto& f : frames) {
            ASSERT_EQ(store->InputFrame(f.data(), static_cast<int32_t>(f.size()), 3, pts += 40),
                      0u);
        }
        std::this_thread::yield();
    }
    FinishConsumer(consumer, done, delivered, bad, *store);
}

INSTANTIATE_TEST_SUITE_P(Modes, StoreThreads, ::testing::Values(1u, 0u),
                         [](const ::testing::TestParamInfo<uint32_t>& mode) {
                             return mode.param == 1 ? std::string("Live") : std::string("File");
                         });

}  // namespace
