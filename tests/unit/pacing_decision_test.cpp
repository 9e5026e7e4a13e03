// The play-out rules as a pure decision: a snapshot of the store in, what
// GetFrame is to do out. No ring, no lock: each row is a snapshot and the
// decision it must give; the runs feed the decision's counters back.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>

#include "framebuffer/pacing_decision.h"

namespace {

using Act = PacingDecision::Act;

// The switch has no default, so a compiler can warn about an Act without a case. A value outside
// the enum gives "?".
const char* Name(Act act) {
    switch (act) {
        case Act::kCollect:
            return "collect";
        case Act::kWait:
            return "wait";
        case Act::kPlay:
            return "play";
        case Act::kDrain:
            return "drain";
    }
    return "?";
}

// Filled by position, so the order must follow the fields of PacingSnapshot. Mode 1 is live; an
// empty store gets head stamp 0, any other 40.
PacingSnapshot Live(uint32_t count, uint32_t threshold = 8, int32_t buffering = 0,
                    int32_t underrun = 0, int32_t overrun = 0) {
    return {1,     threshold,           buffering, underrun, overrun, 0,
            count, count != 0 ? 40 : 0, 0,         0,        false,   false};
}

// Mode 0 with counters 1, 3 and 4: a decision that reset or counted one of them would fail its
// row. With 3 frames held against a threshold of 8, buffering 1 would make a live handle collect;
// in file mode it must not.
PacingSnapshot File(uint32_t count, int64_t head, int64_t reference, int64_t current = 0,
                    int32_t stop = 0) {
    return {0, 8, 1, 3, 4, stop, count, head, reference, current, false, false};
}

// Takes its snapshot by value, like the helpers below, so calls nest in a table row:
// Adaptive(Stretching(Live(0, 3))).
PacingSnapshot Stopped(PacingSnapshot s, int32_t stop) {
    s.stopFile = stop;
    return s;
}

PacingSnapshot InMode(PacingSnapshot s, int32_t mode) {
    s.mode = mode;
    return s;
}

PacingSnapshot Stretching(PacingSnapshot s) {
    s.stretching = true;
    return s;
}

PacingSnapshot Adaptive(PacingSnapshot s) {
    s.adaptive = true;
    return s;
}

// Rows fill this by position, and the counters share one type: two swapped numbers still compile.
struct Want {
    Act act;
    int32_t skip;
    bool catchUp;
    int32_t buffering;
    int32_t underrun;
    int32_t overrun;
};

// File mode leaves the live counters as File() sets them: 1, 3, 4.
Want FileWants(Act act, bool catchUp = false) {
    return {act, 0, catchUp, 1, 3, 4};
}

struct Case {
    const char* name;
    PacingSnapshot store;
    Want want;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Case; without
// it a failing row prints as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Decision : public ::testing::TestWithParam<Case> {};

TEST_P(Decision, FromTheSnapshotAlone) {
    const Case& c = GetParam();
    const PacingDecision got = DecidePacing(c.store);
    EXPECT_STREQ(Name(got.act), Name(c.want.act));
    EXPECT_EQ(got.skip, c.want.skip);
    EXPECT_EQ(got.catchUp, c.want.catchUp);
    EXPECT_EQ(got.buffering, c.want.buffering);
    EXPECT_EQ(got.underrunRun, c.want.underrun);
    EXPECT_EQ(got.overrunRun, c.want.overrun);
}

// gtest puts the result into the test's name, so a row's name may hold only letters, digits and
// underscores and must be unique in its table.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

#define QV_CASES(suite, table) \
    INSTANTIATE_TEST_SUITE_P(suite, Decision, ::testing::ValuesIn(table), CaseName)

// Columns of Want: act, skip, catch-up, buffering, underrun run, overrun run.
const Case kLiveStart[] = {
    {"SevenOfEightCollect", Live(7, 8, 1), {Act::kCollect, 0, false, 1, 0, 0}},
    {"EightStartPlaying", Live(8, 8, 1), {Act::kPlay, 0, false, 0, 0, 0}},
    {"NineteenOfTwentyCollect", Live(19, 20, 1, 7, 9), {Act::kCollect, 0, false, 1, 7, 9}},
    {"PlayingWithNoneHeldStillTakes", Live(0), {Act::kPlay, 0, false, 0, 0, 1}},
    {"IgnoresStopFile", Stopped(Live(8), 1), {Act::kPlay, 0, false, 0, 0, 0}},
};
// Collecting passes both runs through unchanged, here 7 and 9. Once buffering is 0 even an empty
// store gives kPlay.
QV_CASES(LiveStart, kLiveStart);

// More than 60 frames beyond the threshold skip 60 at once: 69 - 8 = 61 does, 68 - 8 = 60 does
// not. The overrun run is judged on what the skip leaves, so 68 unskipped frames start it and the
// 9 left of 69 do not.
const Case kLiveSurplus[] = {
    // 69 - 60 = 9, an excess of 1.
    {"SixtyNineSkipSixty", Live(69), {Act::kPlay, 60, false, 0, 0, 0}},
    {"SixtyEightSkipNothing", Live(68), {Act::kPlay, 0, false, 0, 0, 1}},
    {"Threshold20EightyOneSkipSixty", Live(81, 20), {Act::kPlay, 60, false, 0, 0, 0}},
};
QV_CASES(LiveSurplus, kLiveSurplus);

// At threshold 20 a call that finds fewer than 10 frames, after any surplus skip, lengthens the
// run; 10 or more end it. Entering with 500, such a call sets buffering to 1 but still plays, so
// collecting begins with the next call.
const Case kLiveUnderrun[] = {
    {"NineCountTowardsTheRun", Live(9, 20, 0, 499), {Act::kPlay, 0, false, 0, 500, 1}},
    {"The501stCallCollectsAgainAndStillTakes",
     Live(9, 20, 0, 500),
     {Act::kPlay, 0, false, 1, 0, 1}},
    {"TenEndTheRun", Live(10, 20, 0, 300), {Act::kPlay, 0, false, 0, 0, 1}},
    {"SurplusLeavesEnoughToEndTheRun", Live(81, 20, 0, 300), {Act::kPlay, 60, false, 0, 0, 0}},
    {"Threshold8KeepsNoRun", Live(0, 8, 0, 600), {Act::kPlay, 0, false, 0, 600, 1}},
};
QV_CASES(LiveUnderrun, kLiveUnderrun);

// An excess above 20 counts: 28 - 8 = 20 resets the run, 29 - 8 = 21 takes it from 5 to 6. The
// subtraction is unsigned, so 5 - 8 wraps to a huge excess that counts too; when the run ends
// there the skip must be 0, not the wrapped number.
const Case kLiveOverrun[] = {
    {"ExcessOfTwentyDoesNotCount", Live(28, 8, 0, 0, 5), {Act::kPlay, 0, false, 0, 0, 0}},
    {"ExcessOfTwentyOneCounts", Live(29, 8, 0, 0, 5), {Act::kPlay, 0, false, 0, 0, 6}},
    {"The1000thCallSkipsNothing", Live(41, 8, 0, 0, 999), {Act::kPlay, 0, false, 0, 0, 1000}},
    {"The1001stCallSkipsTheExcess", Live(41, 8, 0, 0, 1000), {Act::kPlay, 33, false, 0, 0, 0}},
    {"Threshold20SkipsItsOwnExcess", Live(46, 20, 0, 0, 1000), {Act::kPlay, 26, false, 0, 0, 0}},
    // 100 - 60 - 8 = 32 more.
    {"BothSkipsInOneCall", Live(100, 8, 0, 0, 1000), {Act::kPlay, 92, false, 0, 0, 0}},
    {"BelowTheThresholdWrapsAndCounts", Live(5, 8, 0, 0, 7), {Act::kPlay, 0, false, 0, 0, 8}},
    {"BelowTheThresholdEndsTheRunWithoutASkip",
     Live(5, 8, 0, 0, 1000),
     {Act::kPlay, 0, false, 0, 0, 0}},
    {"EmptyEndsTheRunWithoutASkip", Live(0, 8, 0, 0, 1000), {Act::kPlay, 0, false, 0, 0, 0}},
};
QV_CASES(LiveOverrun, kLiveOverrun);

// A handle that stretches sheds its surplus by playing it faster: the
// rules skip no frame, but collect, count their runs and re-buffer as ever.
const Case kLiveStretching[] = {
    {"SixtyNineSkipNothing", Stretching(Live(69)), {Act::kPlay, 0, false, 0, 0, 1}},
    {"The1001stCallSkipsNothingAndStartsAgain",
     Stretching(Live(41, 8, 0, 0, 1000)),
     {Act::kPlay, 0, false, 0, 0, 0}},
    {"BothSkipsNone", Stretching(Live(100, 8, 0, 0, 1000)), {Act::kPlay, 0, false, 0, 0, 0}},
    {"SevenOfEightStillCollect", Stretching(Live(7, 8, 1)), {Act::kCollect, 0, false, 1, 0, 0}},
    // Without the surplus skip the count stays above the underrun level.
    {"SurplusKeptEndsTheUnderrunRun",
     Stretching(Live(81, 20, 0, 300)),
     {Act::kPlay, 0, false, 0, 0, 1}},
    {"StarvedStillCollectsAgain", Stretching(Live(9, 20, 0, 500)), {Act::kPlay, 0, false, 1, 0, 1}},
    {"FileModeIsUnchanged", Stretching(File(5, 7000, 10000)), {Act::kPlay, 0, true, 1, 3, 4}},
};
// The overrun run sees the frames that were not skipped: 69 - 8 = 61 gives 1 here, where the row
// without stretching gives 0.
QV_CASES(LiveStretching, kLiveStretching);

// The threshold of an adaptive handle is its target. Run dry, it collects
// to it again; above it by more than two frames, without stretching, it
// skips one frame a call (with stretching none).
const Case kLiveAdaptive[] = {
    {"EmptyCollectsAgain", Adaptive(Live(0, 3)), {Act::kPlay, 0, false, 1, 0, 1}},
    {"EmptyStretchingCollectsAgain",
     Adaptive(Stretching(Live(0, 3))),
     {Act::kPlay, 0, false, 1, 0, 1}},
    {"OneHeldPlaysOn", Adaptive(Live(1, 3)), {Act::kPlay, 0, false, 0, 0, 1}},
    {"TwoAboveKeeps", Adaptive(Live(5, 3)), {Act::kPlay, 0, false, 0, 0, 0}},
    {"ThreeAboveSkipsOne", Adaptive(Live(6, 3)), {Act::kPlay, 1, false, 0, 0, 0}},
    {"FarAboveSkipsOneNotSixty", Adaptive(Live(80, 3)), {Act::kPlay, 1, false, 0, 0, 1}},
    {"StretchingSkipsNone", Adaptive(Stretching(Live(80, 3))), {Act::kPlay, 0, false, 0, 0, 1}},
    {"CollectsToTheTarget", Adaptive(Live(2, 3, 1)), {Act::kCollect, 0, false, 1, 0, 0}},
    {"TargetReachedPlays", Adaptive(Live(3, 3, 1)), {Act::kPlay, 0, false, 0, 0, 0}},
};
// An empty store re-buffers at once, without a run of starved calls first. With 80 held, one skip
// leaves 79 - 3 = 76 in excess, which still counts as overrun.
QV_CASES(LiveAdaptive, kLiveAdaptive);

// A head more than 30 ms ahead of the reference waits. A stamp of 0 on either side turns the
// comparison off. 0x1000003E8 is 2^32 + 1000: cut to 32 bits, the difference would be 0 and the
// frame would play.
const Case kFileSync[] = {
    {"ReferenceZeroPlays", File(3, 50000, 0), FileWants(Act::kPlay)},
    {"EmptyPlays", File(0, 0, 1000), FileWants(Act::kPlay)},
    {"HeadStampZeroPlays", File(2, 0, 1000), FileWants(Act::kPlay)},
    {"ThirtyOneAheadWaits", File(3, 1031, 1000), FileWants(Act::kWait)},
    {"ThirtyAheadPlays", File(3, 1030, 1000), FileWants(Act::kPlay)},
    {"Ahead2Pow32Waits", File(2, 0x1000003E8, 1000), FileWants(Act::kWait)},
    {"FarApartWithoutOverflowWaits", File(2, INT64_MAX, INT64_MIN), FileWants(Act::kWait)},
    {"LateInTheSameSecondPlays", File(3, 1200, 1900), FileWants(Act::kPlay)},
    {"NegativeHeadIsLateNotEarly", File(2, -100, 50), FileWants(Act::kPlay)},
    {"ModeTwoIsFileMode", InMode(File(3, 1031, 1000), 2), FileWants(Act::kWait)},
};
QV_CASES(FileSync, kFileSync);

// Catching up needs a head in an earlier whole second than the reference, a current stamp of 0 and
// more than one frame held. An early head waits even when stopFile is set, while a drain can carry
// the catch-up flag with it.
const Case kFileCatchUp[] = {
    {"EarlierSecondArmedCatchesUp", File(5, 7000, 10000), FileWants(Act::kPlay, true)},
    {"OneFrameLeftIsNotCaughtUp", File(1, 7000, 10000), FileWants(Act::kPlay)},
    {"UnarmedPlaysTheLateFrame", File(5, 7000, 10000, 6000), FileWants(Act::kPlay)},
    // Seconds truncate toward zero: -500 ms lies in second 0.
    {"NegativeHeadInTheReferencesSecond", File(3, -500, 400), FileWants(Act::kPlay)},
    {"NegativeHeadBeforeAPositiveSecond", File(3, -500, 1400), FileWants(Act::kPlay, true)},
    {"NegativeReferenceSecondIsZero", File(3, -1500, -400), FileWants(Act::kPlay, true)},
    {"EarlyHeadWaitsBeforeTheDrain", File(25, 1031, 1000, 0, 1), FileWants(Act::kWait)},
    {"StopFileDrains", File(25, 1000, 1029, 0, 1), FileWants(Act::kDrain)},
    {"StopFileDrainsAfterTheCatchUp", File(5, 7000, 10000, 0, 2), FileWants(Act::kDrain, true)},
    {"StopFileDrainsAnEmptyStore", File(0, 0, 1000, 0, 2), FileWants(Act::kDrain)},
};
QV_CASES(FileCatchUp, kFileCatchUp);

// Both stamps become whole seconds, truncated toward zero. 19999 gives 19 - 10 = 9, below 10, and
// drops; 20000 gives 10 and stays. Taking ten seconds off INT64_MIN before dividing would
// overflow.
TEST(CatchUpDrops, TheHeadsSecondMinusTenBeforeTheReferences) {
    struct Row {
        int64_t head;
        int64_t reference;
        bool drops;
    };
    const Row rows[] = {
        {7000, 10000, true},     {19999, 10000, true},  {20000, 10000, false},
        {-12000, -10500, true},  {-500, -10500, false}, {-1, 0, true},
        {-10999, -20500, false}, {0, 1000, true},       {INT64_MIN, INT64_MAX, true},
        {INT64_MAX, 0, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(CatchUpDrops(r.head, r.reference), r.drops)
            << r.head << " against " << r.reference;
    }
}

// 1005 - 6 = 999 lies below the clock at 1000, 1006 - 6 = 1000 does not. The stamps just above
// 2^32 would be taken against 10 if they were cut to 32 bits, and a plain INT64_MIN - 6 would
// overflow.
TEST(DrainTakes, OnceTheClockPassesTheStampMinusSix) {
    struct Row {
        int64_t head;
        int64_t reference;
        bool takes;
    };
    const Row rows[] = {
        {1005, 1000, true},           {1006, 1000, false},      {-50, 5, true},
        {0x10000000D, 10, false},     {0x100000005, 10, false}, {INT64_MAX, INT64_MIN, false},
        {INT64_MIN, INT64_MAX, true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(DrainTakes(r.head, r.reference), r.takes) << r.head << " against " << r.reference;
    }
}

// The limit is signed: 10 frames with stop 1 give 10 - 20 = -10, which must not wrap to a large
// count.
TEST(DrainLimit, AllWithTwoAndAReserveOfTwentyOtherwise) {
    struct Row {
        uint32_t count;
        int32_t stop;
        int32_t limit;
    };
    const Row rows[] = {{25, 1, 5}, {20, 1, 0}, {10, 1, -10},  {10, 2, 10},
                        {25, 3, 5}, {0, 2, 0},  {499, -1, 479}};
    for (const Row& r : rows) {
        EXPECT_EQ(DrainLimit(r.count, r.stop), r.limit) << r.count << " frames, stop " << r.stop;
    }
}

// A run of calls against a count alone: each call may put one frame first,
// then the decision's skip and take come off the count and its counters
// feed the next snapshot.
PacingDecision Call(PacingSnapshot& store, bool refill) {
    if (refill) {
        ++store.frameCount;
    }
    const PacingDecision d = DecidePacing(store);
    store.buffering = d.buffering;
    store.underrunRun = d.underrunRun;
    store.overrunRun = d.overrunRun;
    if (d.act == Act::kPlay) {
        // frameCount is unsigned, so the skip is held to what is there and the take below is left
        // out at zero; otherwise the count would wrap.
        const uint32_t skip = static_cast<uint32_t>(d.skip);
        store.frameCount -= skip < store.frameCount ? skip : store.frameCount;
        store.frameCount -= store.frameCount != 0 ? 1 : 0;
    }
    return d;
}

// Each call refills to 41 and takes one, so the excess stays at 41 - 8 = 33. The 1001st call skips
// 33 and takes one, leaving 7. Then 7 + 27 and the refill make 35, an excess of 27, which starts a
// new run.
TEST(DecisionRuns, TheOverrunRunSkipsOnItsLastCallAndStartsAgain) {
    PacingSnapshot store = Live(40);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(Call(store, true).skip, 0) << "call " << i;
    }
    EXPECT_EQ(store.overrunRun, 1000);
    EXPECT_EQ(store.frameCount, 40u);
    EXPECT_EQ(Call(store, true).skip, 33);
    EXPECT_EQ(store.overrunRun, 0);
    EXPECT_EQ(store.frameCount, 7u);
    store.frameCount += 27;
    Call(store, true);
    EXPECT_EQ(store.overrunRun, 1);
}

// Nothing is refilled: 11 calls see 20 down to 10 frames, then 500 starved calls bring the run to
// 500, which makes the 511 of the loop.
TEST(DecisionRuns, Threshold20CollectsAgainAfter501StarvedCalls) {
    PacingSnapshot store = Live(20, 20, 1);
    for (int i = 0; i < 511; ++i) {
        Call(store, false);
        ASSERT_EQ(store.buffering, 0) << "call " << i;
    }
    EXPECT_EQ(store.underrunRun, 500);
    EXPECT_EQ(Call(store, false).act, Act::kPlay) << "the last call still takes";
    EXPECT_EQ(store.buffering, 1);
    EXPECT_EQ(store.underrunRun, 0);
    // One short of the threshold, so the handle collects; the refill of the next call makes it 20
    // and play resumes.
    store.frameCount = 19;
    EXPECT_EQ(Call(store, false).act, Act::kCollect);
    EXPECT_EQ(Call(store, true).act, Act::kPlay);
    EXPECT_EQ(store.buffering, 0);
}

}  // namespace
