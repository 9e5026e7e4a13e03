// A handle's per-buffer hooks on their own: gain with saturation, the level
// over the last 100 ms, and the tap's pts and lifetime.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "device/playout_hooks.h"

namespace {

// Process works in place on this by-value copy and takes its length in bytes, so the returned
// samples show what the hooks changed.
std::vector<int16_t> Pass(CPlayoutHooks& hooks, std::vector<int16_t> samples, bool fresh,
                          int64_t pts = 0) {
    hooks.Process(reinterpret_cast<uint8_t*>(samples.data()),
                  static_cast<uint32_t>(samples.size() * sizeof(int16_t)), fresh, pts);
    return samples;
}

// The level a meter should show for these samples, computed here apart.
double ExpectedDb(const std::vector<int16_t>& samples) {
    // Summed in double: 800 full-scale squares go far beyond 32 bits. All-zero input would give
    // minus infinity, so silent buffers are compared with kSilenceDb instead.
    double sum = 0;
    for (int16_t s : samples) {
        sum += static_cast<double>(s) * s;
    }
    return 10 * std::log10(sum / static_cast<double>(samples.size()) / (32768.0 * 32768.0));
}

struct GainCase {
    int32_t percent;
    int16_t in;
    int16_t out;
};

// Results are cut toward zero: 50% of -1001 is -500.5 and gives -500, 150% of -3 is -4.5 and gives
// -4. The clipping edge lies between 8191 * 4 = 32764, which fits, and 8192 * 4 = 32768, which
// becomes 32767.
constexpr GainCase kGainCases[] = {
    {100, 12345, 12345},   {100, -32768, -32768}, {0, 32767, 0},       {0, -32768, 0},
    {50, 1001, 500},       {50, -1001, -500},     {200, 16000, 32000}, {200, 16384, 32767},
    {200, -16385, -32768}, {400, 8191, 32764},    {400, 8192, 32767},  {400, -8193, -32768},
    {400, -32768, -32768}, {150, -3, -4},         {1, 32767, 327},
};

TEST(PlayoutHooks, GainScalesFreshSamplesAndSaturates) {
    for (const GainCase& c : kGainCases) {
        CPlayoutHooks hooks;
        ASSERT_TRUE(hooks.SetGain(c.percent));
        EXPECT_EQ(Pass(hooks, {c.in, c.in}, true), (std::vector<int16_t>{c.out, c.out}))
            << c.percent << "% of " << c.in;
    }
}

// With fresh false the gain is left out, since a replayed buffer already had it applied the first
// time.
TEST(PlayoutHooks, ABufferPlayedAgainIsNotGainedTwice) {
    CPlayoutHooks hooks;
    ASSERT_TRUE(hooks.SetGain(200));
    EXPECT_EQ(Pass(hooks, {1000}, false), (std::vector<int16_t>{1000}));
}

// A refused value must leave the earlier gain of 250 in force. Both ends of the range, 0 and 400,
// are accepted.
TEST(PlayoutHooks, GainOutsideItsRangeChangesNothing) {
    CPlayoutHooks hooks;
    ASSERT_TRUE(hooks.SetGain(250));
    for (int32_t percent : {-1, 401, INT32_MIN, INT32_MAX}) {
        EXPECT_FALSE(hooks.SetGain(percent)) << percent;
        EXPECT_EQ(hooks.Gain(), 250);
    }
    EXPECT_TRUE(hooks.SetGain(0));
    EXPECT_TRUE(hooks.SetGain(400));
}

TEST(PlayoutHooks, LevelIsTheRmsOfTheLast800Samples) {
    CPlayoutHooks hooks;
    EXPECT_EQ(hooks.LevelDb(), CPlayoutHooks::kSilenceDb) << "nothing played yet";
    // Loud first, then 100 ms of a quieter ramp in uneven buffers: the loud
    // part has left the window.
    Pass(hooks, std::vector<int16_t>(640, 30000), true);
    std::vector<int16_t> quiet;
    for (int i = 0; i < 800; ++i) {
        quiet.push_back(static_cast<int16_t>((i % 50) * 40 - 1000));
    }
    // Gives buffers of 333, 333 and 134 samples, so the window has to be put together from uneven
    // pieces.
    for (size_t at = 0; at < quiet.size(); at += 333) {
        const size_t end = std::min(quiet.size(), at + 333);
        Pass(hooks,
             std::vector<int16_t>(quiet.begin() + static_cast<long>(at),
                                  quiet.begin() + static_cast<long>(end)),
             true);
    }
    EXPECT_NEAR(hooks.LevelDb(), ExpectedDb(quiet), 0.01);

    // Fewer than 800 samples so far count over what was played.
    CPlayoutHooks fresh;
    // Half of full scale is about -6.02 dB. Dividing by a whole window of 800 instead of the 160
    // samples played would read about 7 dB lower.
    Pass(fresh, std::vector<int16_t>(160, -16384), true);
    EXPECT_NEAR(fresh.LevelDb(), 20 * std::log10(0.5), 0.01);
    // Passed as not fresh, yet it must push the sound out of the window: replayed buffers count
    // towards the level too.
    Pass(fresh, std::vector<int16_t>(800, 0), false);
    EXPECT_EQ(fresh.LevelDb(), CPlayoutHooks::kSilenceDb) << "100 ms of digital silence";
}

// Full-scale samples, where a sum of two squares reaches 2^31, in runs of
// every length and starting at every sample, into and out of the window.
struct LevelCase {
    const char* name;
    std::vector<int16_t> pattern;  // repeated
    size_t buffer;                 // samples a buffer
};

TEST(PlayoutHooks, LevelIsExactAtFullScaleInRunsOfAnyLength) {
    const LevelCase cases[] = {
        {"most negative, whole windows", {-32768}, 800},
        {"most negative, odd buffers", {-32768}, 333},
        {"most positive, odd buffers", {32767}, 161},
        {"both extremes alternating", {-32768, 32767, -32768, -32768, 32767}, 7},
        {"extremes and small values", {-32768, -32768, 1, -1, 0, 32767, -2, 3, -32768}, 13},
    };
    for (const LevelCase& c : cases) {
        CPlayoutHooks hooks;
        // Quiet first, so the loud part must push all of it out.
        Pass(hooks, std::vector<int16_t>(799, 5), true);
        std::vector<int16_t> played;
        while (played.size() < 2000) {
            std::vector<int16_t> buffer;
            for (size_t k = 0; k < c.buffer; ++k) {
                // The index runs on across buffers, so a pattern of 5 in buffers of 7 starts the
                // second buffer at its third sample and the extremes fall on changing positions.
                buffer.push_back(c.pattern[(played.size() + k) % c.pattern.size()]);
            }
            played.insert(played.end(), buffer.begin(), buffer.end());
            Pass(hooks, buffer, true);
        }
        // The loop has played at least 2000 samples, so stepping back one window from the end
        // stays inside the vector and past the quiet start.
        const std::vector<int16_t> last(played.end() - CPlayoutHooks::kLevelWindow, played.end());
        EXPECT_NEAR(hooks.LevelDb(), ExpectedDb(last), 0.001) << c.name;
    }
}

// 4000 doubled is 8000, well short of clipping, so the levels differ by the full 6.02 dB. That
// holds only if the level is measured after the gain.
TEST(PlayoutHooks, LevelFollowsTheGain) {
    CPlayoutHooks plain;
    CPlayoutHooks doubled;
    ASSERT_TRUE(doubled.SetGain(200));
    Pass(plain, std::vector<int16_t>(800, 4000), true);
    Pass(doubled, std::vector<int16_t>(800, 4000), true);
    EXPECT_NEAR(doubled.LevelDb() - plain.LevelDb(), 20 * std::log10(2.0), 0.01);
}

struct TapRecord {
    std::vector<std::vector<int16_t>> buffers;
    std::vector<int64_t> pts;
    CPlayoutHooks* clearFromInside = nullptr;
};

// The samples are copied because the vector that Pass hands to Process is gone by the time the
// test reads the record.
void QVAPI Record(QVUSER user, const uint8_t* pcm, int32_t length, int64_t pts) {
    auto* record = reinterpret_cast<TapRecord*>(user);
    std::vector<int16_t> samples(static_cast<size_t>(length) / 2);
    std::memcpy(samples.data(), pcm, samples.size() * 2);
    record->buffers.push_back(samples);
    record->pts.push_back(pts);
    if (record->clearFromInside != nullptr) {
        // SetTap has to return while the tap is still running; if it waited for the tap to finish,
        // the test would hang here.
        record->clearFromInside->SetTap(nullptr, 0);
    }
}

TEST(PlayoutHooks, TapSeesEachBufferAfterGainWithItsFramesPts) {
    CPlayoutHooks hooks;
    TapRecord record;
    hooks.SetTap(Record, reinterpret_cast<QVUSER>(&record));
    ASSERT_TRUE(hooks.SetGain(300));
    Pass(hooks, {100, -200}, true, 4000);
    Pass(hooks, {7, 7, 7}, false, 4020);  // played again: no frame of its own
    // Clearing the tap keeps the buffer at 4040 out of the record, so exactly two entries remain.
    hooks.SetTap(nullptr, 0);
    Pass(hooks, {1}, true, 4040);
    ASSERT_EQ(record.buffers.size(), 2u);
    EXPECT_EQ(record.buffers[0], (std::vector<int16_t>{300, -600}));
    EXPECT_EQ(record.pts[0], 4000);
    EXPECT_EQ(record.buffers[1], (std::vector<int16_t>{7, 7, 7}));
    EXPECT_EQ(record.pts[1], 0) << "a buffer without a frame has pts 0";
}

// The buffer that clears the tap is itself recorded, and the one after it is not, hence a count of
// 1.
TEST(PlayoutHooks, TapClearedFromInsideItselfStopsAtTheNextBuffer) {
    CPlayoutHooks hooks;
    TapRecord record;
    record.clearFromInside = &hooks;
    hooks.SetTap(Record, reinterpret_cast<QVUSER>(&record));
    Pass(hooks, {1}, true, 20);
    Pass(hooks, {2}, true, 40);
    EXPECT_EQ(record.buffers.size(), 1u);
}

}  // namespace
