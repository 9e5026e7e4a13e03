// GetFrame's rules, one table per rule, each case a scenario of puts, takes
// and settings with the state expected after every step.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "store_fixture.h"
#include "store_scenario.h"

namespace {

struct Case {
    const char* name;
    // Semicolons separate the steps, and what follows an arrow is checked once that step has run.
    // Adjacent string literals are joined as they stand, so a line that breaks inside a step must
    // keep its trailing space.
    const char* script;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing case would be printed as the raw bytes of two pointers.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// One fixture and one test body serve all the tables; a rule is added by writing a table and
// instantiating it, not by writing another TEST_P.
class Pacing : public ::testing::TestWithParam<Case> {};

TEST_P(Pacing, Scenario) {
    qvtest::RunScenario(GetParam().script);
}

// GoogleTest accepts only letters, digits and underscores here, and the names must be unique
// within one table.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// The first argument becomes the instantiation prefix, giving names such as
// LiveStart/Pacing.Scenario/IgnoresStopFile, so it must not repeat within this fixture. The caller
// writes the closing semicolon.
#define QV_CASES(suite, table) \
    INSTANTIATE_TEST_SUITE_P(suite, Pacing, ::testing::ValuesIn(table), CaseName)

// Scripts without a mode step run live with a threshold of 8. While collecting, a take reports
// length 0 and leaves the buffer alone; once playing, an empty store yields a buffer full of zeros
// instead. cur is the stamp of the frame taken and nxt that of the new head, or 0 when none is
// left: eight frames from 40 by 40 end with cur=320 nxt=0.
const Case kLiveStart[] = {
    {"Threshold8CollectsSevenThenPlaysAtEight",
     "put 7 at=40 by=40; take -> rc=0 len=0 n=7 buf=1 out=keep;"
     "put 1; take -> rc=1 len=320 n=7 buf=0 cur=40 nxt=80 out=frame"},
    {"Threshold20CollectsNineteenThenPlays",
     "mode 1 1; put 19 at=40 by=40; take -> rc=0 len=0 buf=1;"
     "put 1; take -> rc=1 n=19 buf=0 cur=40 nxt=80 out=frame"},
    {"ResetKeepsPlayingState",
     "put 8 at=40 by=40; take -> rc=1 buf=0; reset -> n=0 buf=0 cur=0 nxt=0;"
     "put 1 at=1000; take -> rc=1 n=0 cur=1000 nxt=0 out=frame"},
    {"EmptyStoreFillsTheWholeBufferWithZeros",
     "put 8 at=40 by=40; take times=8 -> rc=1 n=0 cur=320 nxt=0;"
     "take -> rc=0 len=640 zeros=640 cur=0 nxt=0;"
     "take size=100 -> rc=0 len=100 zeros=100"},
    {"IgnoresStopFile", "stop 1; put 8 at=40 by=40; take -> rc=1 len=320 cur=40 out=frame"},
    {"Mute1SilencesAndConsumes",
     "mute 1; put 8 at=40 by=40; take -> rc=1 len=320 zeros=320 n=7 cur=40 nxt=80"},
    {"Mute2DoesNotSilence", "mute 2; put 8 at=40 by=40; take -> rc=1 len=320 out=frame"},
};
QV_CASES(LiveStart, kLiveStart);

// The skip needs more than 60 frames above the threshold: 69 - 8 and 81 - 20 are both 61, while 68
// - 8 is 60 and skips nothing. Of 69 frames 60 are dropped and the next is delivered, stamped 40 +
// 60 * 40 = 2440, which leaves 8.
const Case kLiveSurplus[] = {
    {"SixtyNineFramesSkipSixty",
     "put 69 at=40 by=40; take -> rc=1 n=8 cur=2440 nxt=2480 out=frame"},
    {"SixtyEightFramesSkipNothing", "put 68 at=40 by=40; take -> rc=1 n=67 cur=40"},
    {"Threshold20EightyOneFramesSkipSixty",
     "mode 1 1; put 81 at=40 by=40; take -> rc=1 n=20 cur=2440 out=frame"},
};
QV_CASES(LiveSurplus, kLiveSurplus);

// The run is judged by the count before the take: ten frames end it, nine extend it. Twenty takes
// from twenty frames thus give under=9, and 491 more on the empty store bring it to 500.
// Collecting again means waiting for the full 20 frames, so 19 are not enough. With a threshold of
// 8 the counter stays at 0.
const Case kLiveUnderrun[] = {
    // Counts 9..1 start the run; the 501st call collects again, yet still
    // delivers what the store holds (here the zero fill).
    {"Threshold20CollectsAgainAfter501Calls",
     "mode 1 1; put 20 at=40 by=40; take times=20 -> n=0 buf=0 under=9;"
     "take times=491 -> rc=0 under=500 buf=0;"
     "take -> rc=0 len=640 zeros=640 under=0 buf=1;"
     "put 19; take -> rc=0 len=0 buf=1 n=19; put 1; take -> rc=1 buf=0 n=19"},
    {"Threshold20RunEndsAtTenFrames",
     "mode 1 1; put 20 at=40 by=40; take times=20 -> under=9; take times=400 -> under=409;"
     "put 10; take -> rc=1 under=0 n=9; take -> under=1"},
    {"Threshold8NeverCollectsAgain",
     "put 8 at=40 by=40; take times=600 -> rc=0 buf=0 under=0; put 1; take -> rc=1"},
};
QV_CASES(LiveUnderrun, kLiveUnderrun);

// The excess is the count before the take less the threshold, and it must be above 20 to count: 28
// - 8 is 20 and does not, 29 - 8 is 21 and does. In the first case 1000 frames have been played
// when 33 more are skipped, so the frame delivered is stamped 40 + 1033 * 40 = 41360, and 41 - 33
// - 1 = 7 remain.
const Case kLiveOverrun[] = {
    // 41 frames before each call: excess 33; the 1001st call skips it.
    {"SkipsExcessOnThe1001stCall",
     "put 40 at=40 by=40; take times=1000 refill -> rc=1 n=40 over=1000;"
     "take refill -> rc=1 n=7 over=0 cur=41360 out=frame"},
    {"ExcessOfTwentyDoesNotCount", "put 27 at=40 by=40; take times=5 refill -> n=27 over=0"},
    {"ExcessOfTwentyOneCounts", "put 28 at=40 by=40; take times=5 refill -> n=28 over=5"},
    // Below the threshold the excess wraps: the run grows, but its skip is
    // negative and skips nothing.
    {"CountBelowThresholdWrapsAndSkipsNothing",
     "put 8 at=40 by=40; take times=3 -> n=5 over=2; take times=998 refill -> n=5 over=1000;"
     "take refill -> rc=1 n=5 over=0 out=frame"},
    {"EmptyStoreRunEndsWithoutSkip",
     "put 8 at=40 by=40; take times=8 -> n=0 over=7; take times=993 -> over=1000;"
     "take -> rc=0 len=640 zeros=640 over=0"},
    // 46 frames before each call against a threshold of 20: excess 26.
    {"Threshold20SkipsItsOwnExcess",
     "mode 1 1; put 45 at=40 by=40; take times=1000 refill -> rc=1 n=45 over=1000;"
     "take refill -> rc=1 n=19 over=0 cur=41080 out=frame"},
    {"RunStartsAgainAfterTheSkip",
     "put 40 at=40 by=40; take times=1001 refill -> n=7 over=0; put 27;"
     "take refill -> rc=1 n=34 over=1"},
    // The excess is what the surplus skip left: 100 - 60 - 8 = 32.
    {"ExcessCountsAfterTheSurplusSkip",
     "put 100 at=40 by=40; set buf=0 over=1000; take -> rc=1 n=7 over=0 cur=3720 out=frame"},
    {"WrappedExcessSkipsNothingOnTheRunsLastCall",
     "put 8 at=40 by=40; take times=2 -> n=6; set over=1000;"
     "take -> rc=1 n=5 over=0 cur=120 nxt=160 out=frame"},
};
// Some cases set over=1000 directly to stand one call before the skip without playing a thousand
// frames first.
QV_CASES(LiveOverrun, kLiveOverrun);

// The clock step sets the reference that head stamps are held against, and 0 on either side
// switches the comparison off. A frame that must wait stays in the store, and the caller's buffer
// and length are left as they were. In the head-stamp case the second take waits because 50000 is
// far ahead of 1000.
const Case kFileSync[] = {
    {"ThirtyOneAheadWaits",
     "mode 0 0; put 3 at=1031 by=40; clock 1000; take -> rc=0 len=640 out=keep n=3 cur=0"},
    {"ThirtyAheadPlays",
     "mode 0 0; put 3 at=1030 by=40; clock 1000; take -> rc=1 len=320 cur=1030 nxt=1070 out=frame"},
    {"ReferenceZeroPlaysRegardless", "mode 0 0; put 3 at=50000 by=40; take -> rc=1 cur=50000 n=2"},
    {"HeadStampZeroPlaysRegardless",
     "mode 0 0; put 2 at=0 by=50000; clock 1000; take -> rc=1 cur=0 nxt=50000 out=frame;"
     "take -> rc=0 n=1 out=keep"},
    {"SetPtsZeroSwitchesSyncOff",
     "mode 0 0; put 2 at=5000 by=40; clock 1000; take -> rc=0 out=keep; clock 0;"
     "take -> rc=1 cur=5000 ref=0"},
    {"LateInTheSameSecondPlays",
     "mode 0 0; put 3 at=1200 by=40; clock 1900; take -> rc=1 cur=1200 n=2"},
    {"Mute1Silences", "mode 0 0; mute 1; put 2 at=40 by=40; take -> rc=1 len=320 zeros=320"},
    {"EmptyStoreFillsZeros", "mode 0 0; take -> rc=0 len=640 zeros=640 cur=0"},
};
QV_CASES(FileSync, kFileSync);

// Whole seconds come from signed division, which truncates toward zero:
// -500 ms lies in second 0, as 400 ms does, and -1500 ms in second -1.
const Case kFileSeconds[] = {
    {"NegativeHeadInTheReferencesSecondPlays",
     "mode 0 0; put 3 at=-500 by=40; clock 400; take -> rc=1 n=2 cur=-500 nxt=-460 out=frame"},
    {"NegativeHeadBeforeAPositiveSecondCatchesUp",
     "mode 0 0; put 3 at=-500 by=40; clock 1400; take -> rc=1 n=0 cur=-420 out=frame"},
    {"NegativeReferenceSecondIsZero",
     "mode 0 0; put 3 at=-1500 by=40; clock -400; take -> rc=1 n=0 cur=-1420 out=frame"},
    // -500 ms minus ten seconds is second -10, not below the reference's.
    {"CatchUpTruncatesTheHeadsSecond",
     "mode 0 0; put 1 at=-12000; put 2 at=-500 by=100; clock -10500;"
     "take -> rc=1 n=1 cur=-500 nxt=-400 out=frame"},
};
// In the last case the head's second, -12, is before the reference's, -10, so catching up starts
// and drops it. For the next frame -500 - 10000 = -10500 gives second -10, which is not below -10,
// so that frame stays and plays.
QV_CASES(FileSeconds, kFileSeconds);

// Time stamps compare as signed 64-bit values: neither their low halves
// nor their unsigned values decide.
const Case kFileStamps64[] = {
    {"Ahead2Pow32Waits",
     "mode 0 0; put 2 at=0x1000003E8 by=40; clock 1000; take -> rc=0 len=640 out=keep n=2 cur=0"},
    {"NegativeHeadIsLateNotEarly",
     "mode 0 0; put 2 at=-100 by=40; clock 50; take -> rc=1 cur=-100 nxt=-60 out=frame"},
    {"DrainKeepsAFrame2Pow32PlusThreeAhead",
     "mode 0 0; stop 2; put 1 at=10; put 1 at=0x10000000D; clock 10;"
     "take -> rc=0 n=1 len=320 cur=10 nxt=0x10000000D head=0x10000000D out=frame"},
    {"DrainKeepsAFrameWhoseLowHalfIsBehind",
     "mode 0 0; stop 2; put 1 at=10; put 1 at=0x100000005; clock 10;"
     "take -> rc=0 n=1 cur=10 head=0x100000005"},
    {"DrainTakesNegativeStamps",
     "mode 0 0; stop 2; put 2 at=-50 by=10; clock 5; take -> rc=0 len=0 n=0 cur=0"},
    {"StampsKeepTheirHighHalves",
     "put 8 at=-0x123456789AB by=0x100000000;"
     "take -> rc=1 cur=-0x123456789AB nxt=-0x122456789AB out=frame;"
     "pts -> cout=-0x123456789AB nout=-0x122456789AB"},
};
// The high stamps are picked so that a 32-bit comparison would give the other answer: 0x1000003E8
// has 1000 as its low half, equal to the reference, and would play at once instead of waiting.
QV_CASES(FileStamps64, kFileStamps64);

// Catching up starts when the head's second is before the reference's, and only while armed. A new
// store is armed, playing a frame disarms it, and a take that finds the store empty arms it again.
// The newest frame is never dropped, so there is always one to play.
const Case kFileCatchUp[] = {
    // Frames from 7 s to 11 s against 10 s: all but the newest are dropped,
    // and that one plays although it is ahead.
    {"ArmedDropsAllButNewest",
     "mode 0 0; put 5 at=7000 by=1000; clock 10000; take -> rc=1 n=0 cur=11000 nxt=0 out=frame"},
    // The head's second minus ten: frames up to 19.999 s go, 20 s stays.
    {"ArmedStopsTenSecondsPastTheReference",
     "mode 0 0; put 1 at=7000; put 1 at=19999; put 1 at=20000; put 1 at=30000; clock 10000;"
     "take -> rc=1 n=1 cur=20000 nxt=30000 out=frame"},
    {"UnarmedPlaysTheLateFrame",
     "mode 0 0; put 1 at=6000; put 5 at=7000 by=1000; take -> rc=1 cur=6000; clock 10000;"
     "take -> rc=1 n=4 cur=7000 nxt=8000 out=frame"},
    {"RunningEmptyArmsAgain",
     "mode 0 0; put 1 at=6000; take -> cur=6000; take -> rc=0 cur=0;"
     "put 5 at=7000 by=1000; clock 10000; take -> rc=1 n=0 cur=11000"},
    {"ClearingKeepsItArmed",
     "mode 0 0; put 5 at=7000 by=1000; clear 0 0 1 -> n=4 cur=0; clock 10000;"
     "take -> rc=1 n=0 cur=11000"},
};
QV_CASES(FileCatchUp, kFileCatchUp);

// With stop 1 the limit is the count less 20 and is inclusive: 25 frames lose six, 21 lose two, 20
// lose none. With stop 2 the stamps alone decide: at clock 1000 a frame at 1005 goes and one at
// 1006 stays until 1001. The return value is 0 even when the last frame taken is in the buffer,
// but a drain that empties the store reports length 0 as well.
const Case kFileDrain[] = {
    // Limit 25 - 20 = 5: passes 0 to 5 take six frames, unmuted, unplayed.
    {"StopFile1TakesSixOfTwentyFive",
     "mode 0 0; mute 1; stop 1; put 25 at=1000 by=1; clock 1029;"
     "take -> rc=0 n=19 len=320 cur=1005 nxt=1006 out=frame"},
    {"StopFile1TwentyOneTakesTwo",
     "mode 0 0; stop 1; put 21 at=1000 by=1; clock 1029; take -> rc=0 n=19 cur=1001"},
    {"StopFile1TwentyLeavesAll",
     "mode 0 0; stop 1; put 20 at=1000 by=1; clock 1029; take -> rc=0 n=20 len=640 out=keep cur=0"},
    {"StopFile2TakesAllThenEmpties",
     "mode 0 0; stop 2; put 10 at=1000 by=1; clock 1500; take -> rc=0 len=0 n=0 cur=0 nxt=0 "
     "used=0"},
    {"FrameStaysUntilClockPassesStampMinusSix",
     "mode 0 0; stop 2; put 1 at=1005; put 1 at=1006; clock 1000;"
     "take -> rc=0 n=1 len=320 cur=1005 nxt=1006 head=1006 out=frame;"
     "clock 1001; take -> rc=0 len=0 n=0 cur=0"},
    {"StopFile2EmptyStoreTouchesNothing", "mode 0 0; stop 2; take -> rc=0 len=640 out=keep"},
    {"StopFile3ActsLikeOne",
     "mode 0 0; stop 3; put 25 at=1000 by=1; clock 1029; take -> rc=0 n=19 cur=1005"},
    {"ClearedFlagPlaysAgain",
     "mode 0 0; stop 1; put 22 at=1000 by=1; clock 1029; take -> rc=0 n=19; stop 0;"
     "take -> rc=1 cur=1003 n=18 out=frame"},
};
QV_CASES(FileDrain, kFileDrain);

// After corrupt a take delivers nothing and leaves the store empty but usable. In file mode the
// reference and the next stamp survive, which is why the frame at 510 then plays against the kept
// reference of 500.
const Case kInconsistentCircle[] = {
    {"LiveTakeEmptiesTheRings",
     "put 8 at=40 by=40; corrupt; take -> rc=0 len=0 n=0 cur=0 used=0 buf=0"},
    {"FileTakeKeepsReferenceAndNext",
     "mode 0 0; put 3 at=40 by=40; take -> rc=1 cur=40 nxt=80; clock 500; corrupt;"
     "take -> rc=0 len=0 n=0 cur=0 nxt=80 ref=500 used=0; put 1 at=510; take -> rc=1 cur=510"},
    {"DrainEmptiesTheRings",
     "mode 0 0; stop 2; put 3 at=40 by=40; corrupt; take -> rc=0 len=0 n=0 cur=0 used=0"},
};
QV_CASES(InconsistentCircle, kInconsistentCircle);

// The two arguments are independent: the first picks the threshold, 0 for 8 and 1 for 20, and the
// second the mode. So mode 1 0 gives file mode with a threshold of 20.
const Case kSetMode[] = {
    {"Defaults", "take -> mode=1 thr=8"},
    {"FileModeThreshold8", "mode 1 1; mode 0 0 -> mode=0 thr=8"},
    {"LiveModeThreshold20", "mode 0 0; mode 1 1 -> mode=1 thr=20"},
    {"UnknownValuesChangeNothing", "mode 5 7 -> mode=1 thr=8; mode 1 0; mode 5 7 -> mode=0 thr=20"},
};
QV_CASES(SetMode, kSetMode);

// A frame longer than the caller's buffer is cut to the buffer; skipped
// frames never write past it either. The driver's buffer is exactly the
// size passed, so AddressSanitizer sees any write past it.
const Case kNeverPastLength[] = {
    {"TakeCutsToTheBuffer",
     "put 8 at=40 by=40 len=1000; take -> rc=1 len=640 cur=40 out=frame used=7000"},
    {"TakeIntoAnEmptyBuffer", "put 8 at=40 by=40 len=1000; take size=0 -> rc=1 len=0 n=7"},
    {"MutedTakeZerosOnlyTheBuffer",
     "mute 1; put 8 at=40 by=40 len=1000; take -> rc=1 len=640 zeros=640"},
    {"SurplusSkip", "put 69 at=40 by=40 len=1000; take -> rc=1 len=640 n=8 cur=2440 out=frame"},
    {"OverrunSkip",
     "put 40 at=40 by=40 len=1000; take times=1001 refill -> rc=1 n=7 len=640 out=frame"},
    {"Drain",
     "mode 0 0; stop 1; put 25 at=1000 by=1 len=1000; clock 1029;"
     "take -> rc=0 len=640 n=19 cur=1005 out=frame"},
    {"DrainThenShortFrame",
     "mode 0 0; stop 1; put 21 at=1000 by=1 len=1000; put 1 len=100; clock 1029;"
     "take size=64 -> rc=0 len=64 n=19 cur=1002 out=frame"},
};
// A cut frame is still consumed whole: after one of eight 1000-byte frames is taken, used is 7000
// although only 640 bytes came out. Even a buffer of size 0 uses up a frame.
QV_CASES(NeverPastLength, kNeverPastLength);

// A small ring: the third frame straddles the end and comes back whole.
TEST(PacingRing, FrameAcrossTheRingEndIsDeliveredInOrder) {
    // Three frames of 700 bytes need 2100, so the third put pushes out the oldest, leaving two
    // with the head at 80. The third starts at 1400 and continues at the ring's start after 600
    // bytes.
    auto store = qvtest::MakeStore(2000);
    // The first take uses the default 640 bytes and cuts its frame; the later ones ask for 700 so
    // that a whole frame is compared, including the part past the ring's end.
    qvtest::RunScenario(*store,
                        "mode 0 0; put 3 at=40 by=40 len=700 -> n=2 head=80;"
                        "take -> rc=1 len=640 cur=80 out=frame;"
                        "take size=700 -> rc=1 len=700 cur=120 out=frame used=0;"
                        "put 2 len=700; take size=700 -> rc=1 cur=160 out=frame;"
                        "take size=700 -> rc=1 cur=200 out=frame n=0");
}

// A misspelt key or flag would silently test something else: the driver
// fails the step instead, and takes what its grammar allows.
TEST(ScenarioDriver, RejectsUnknownKeysFlagsAndCommands) {
    struct Step {
        const char* script;
        size_t failures;
    };
    // Each of the first seven scripts holds a single mistake and must give exactly one failure.
    // The last one is well formed and guards against a driver that rejects too much.
    const Step steps[] = {
        {"take sizee=100", 1},
        {"put 3 lenn=10", 1},
        {"take refil", 1},
        {"clear 0 1 0 nul", 1},
        {"put 3 4", 1},
        {"set cur=1 base=2", 1},
        {"tak", 1},
        {"put 3 at=0 by=40 len=100 -> n=3; take size=640 times=2 refill; clear 0 1 0 null", 0},
    };
    for (const Step& step : steps) {
        ::testing::TestPartResultArray failures;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                &failures);
            // The failures provoked here are collected in the array instead of failing this test.
            // The enclosing block ends the interception before the checks below, whose own
            // failures would otherwise be swallowed too.
            qvtest::RunScenario(step.script);
        }
        // Stops the test on a mismatch, since the message of failure 0 is read next and must
        // exist.
        ASSERT_EQ(static_cast<size_t>(failures.size()), step.failures) << step.script;
        if (step.failures != 0) {
            // The wording is checked as well, so that a step failing for some unrelated reason
            // does not pass as a rejection.
            EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("unknown"),
                      std::string::npos)
                << failures.GetTestPartResult(0).message();
        }
    }
}

}  // namespace
