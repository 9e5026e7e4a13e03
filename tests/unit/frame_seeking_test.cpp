// ClearAudioFrames by mode and direction, its result codes and reports, and
// the time-stamp setters and readers around it.
#include <gtest/gtest.h>

#include "store_fixture.h"
#include "store_scenario.h"

namespace {

// One row of a scenario table. The name becomes the last part of the test's name, so within a
// table it must be unique and made of letters and digits only.
struct Case {
    const char* name;
    const char* script;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name;
// without it, a failure would show the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Seeking : public ::testing::TestWithParam<Case> {};

TEST_P(Seeking, Scenario) {
    qvtest::RunScenario(GetParam().script);
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// Each table is bound to the same fixture under its own prefix, which gives names such as
// ByCount/Seeking.Scenario/SkipForwardByTwo. A new table runs only once it has such a line.
#define QV_CASES(suite, table) \
    INSTANTIATE_TEST_SUITE_P(suite, Seeking, ::testing::ValuesIn(table), CaseName)

// Outputs the driver presets to -1: an error leaves them so.
const Case kResetRuleAndCodes[] = {
    {"Mode0Dir1Amount0Resets",
     "mode 0 0; put 25 at=40 by=40; take -> cur=40 nxt=80; clock 500;"
     "clear 0 1 0 -> rc=0 n=0 cout=0 nout=0 cur=0 nxt=0 ref=0 used=0"},
    {"Mode1Dir1Amount0Resets", "put 5; clear 1 1 0 -> rc=0 n=0 cout=0 nout=0"},
    {"Mode2Dir1Amount0Resets", "put 5; clear 2 1 0 -> rc=0 n=0"},
    {"Mode4Dir1Amount0Resets", "put 5; clear 4 1 0 -> rc=0 n=0"},
    {"ResetRuleWithNullOutputs", "put 5; clear 0 1 0 null -> rc=0 n=0"},
    {"Mode1Dir0IsRefused", "put 5; clear 1 0 0 -> rc=0x80F0000E n=5 cout=-1 nout=-1"},
    {"Mode1Dir1WithAmountIsRefused", "put 5; clear 1 1 3 -> rc=0x80F0000E n=5"},
    {"Mode4IsRefused", "put 5; clear 4 0 0 -> rc=0x80F00002 n=5 cout=-1 nout=-1"},
    {"Mode4WithAmountIsRefused", "put 5; clear 4 1 1 -> rc=0x80F00002 n=5"},
    {"HugeModeIsRefused", "put 5; clear 0xFFFFFFFF 2 7 -> rc=0x80F00002 n=5"},
    {"Mode0Dir2IsRefused", "put 5; clear 0 2 1 -> rc=0x80F0000E n=5 cout=-1"},
    {"Mode2Dir2IsRefused", "put 5; clear 2 2 0 -> rc=0x80F0000E n=5"},
    {"Mode3Amount0Dir1IsNoReset",
     "put 3 at=100 by=20; put 2 at=20 by=20; clock 700; clear 3 1 0 -> rc=0 n=2 nout=20 ref=700"},
};
// Direction 1 with amount 0 resets the store in modes 0, 1, 2 and 4, even though mode 4 is
// otherwise refused, so this rule comes before the mode check. Mode 3 is exempt: there the same
// arguments still search for a break and leave the reference stamp alone.
QV_CASES(ResetRuleAndCodes, kResetRuleAndCodes);

// In mode 0, direction 0 skips that many frames but spares the last, while direction 1 keeps that
// many of the newest: 25 frames cut to 10 lose 15, so the head is stamped 16 * 40 = 640. Amounts
// of 2^32 show that the amount is not cut to 32 bits, where it would become 0.
const Case kByCount[] = {
    {"SkipForwardKeepsTheLastFrame",
     "put 3 at=40 by=40; clear 0 0 5 -> rc=0 n=1 head=120 nout=120"},
    {"SkipForwardByTwo", "put 5 at=40 by=40; clear 0 0 2 -> rc=0 n=3 nout=120 cout=0"},
    {"SkipForwardByZero", "put 3 at=40 by=40; clear 0 0 0 -> rc=0 n=3 nout=40"},
    {"KeepNewestTen", "put 25 at=40 by=40; clear 0 1 10 -> rc=0 n=10 head=640 nout=640"},
    {"KeepMoreThanHeld", "put 3 at=40 by=40; clear 0 1 7 -> rc=0 n=3"},
    {"KeepAmountOf2Pow32DropsNothing", "put 5 at=40 by=40; clear 0 1 0x100000000 -> rc=0 n=5"},
    {"NullOutputs", "put 3 at=40 by=40; clear 0 0 1 null -> rc=0 n=2 cout=-1 nout=-1"},
    {"EmptyStoreReportsZero", "clear 0 0 4 -> rc=0 n=0 cout=0 nout=0"},
    {"SkipForwardBy2Pow32KeepsTheLastFrame",
     "put 5 at=40 by=40; clear 0 0 0x100000000 -> rc=0 n=1 head=200 nout=200"},
};
QV_CASES(ByCount, kByCount);

// In mode 2, direction 0 measures the head against the reference clock, direction 1 against the
// last input. The results fit an unsigned 32-bit difference: a head at 6000 with the clock at 5000
// gives a huge value, above 100000, and goes. For direction 1 the difference must be below the
// amount: 1200 - 1000 = 200 passes 201 but not 200. One frame stays in either direction.
const Case kByTimeStamp[] = {
    {"HeadAtTheReferenceStays", "put 3 at=5000 by=40; clock 5000; clear 2 0 0 -> rc=0 n=3"},
    {"Exactly100000BelowGoes", "put 3 at=0 by=1; clock 100000; clear 2 0 0 -> rc=0 n=2 head=1"},
    {"StaleFramesGo",
     "put 3 at=1000 by=100000; put 2 at=250000 by=40; clock 260000;"
     "clear 2 0 0 -> rc=0 n=3 nout=201000"},
    {"FramesAheadGoButOne", "put 4 at=6000 by=40; clock 5000; clear 2 0 0 -> rc=0 n=1 nout=6120"},
    // Only the low 32 bits of the difference count: 2^32 + 5 looks like 5.
    {"DifferenceWrapsAt32Bits", "put 2 at=0 by=1; clock 4294967301; clear 2 0 0 -> rc=0 n=2"},
    {"AheadOfLastInputWithinAmountGoes",
     "put 3 at=1200 by=-100; clear 2 1 201 -> rc=0 n=1 nout=1000"},
    {"AheadOfLastInputBeyondAmountStays", "put 3 at=1200 by=-100; clear 2 1 200 -> rc=0 n=3"},
    {"OlderThanLastInputStops", "put 4 at=40 by=40; clear 2 1 1000 -> rc=0 n=4"},
    {"Amount2Pow32DropsToOne", "put 4 at=40 by=40; clear 2 1 0x100000000 -> rc=0 n=1 nout=160"},
};
QV_CASES(ByTimeStamp, kByTimeStamp);

// Mode 3 drops frames until a stamp is lower than the one before it: 100, 120, 140, 20, 40 leaves
// 20 and 40. Unlike modes 0 and 2 it may drop the last frame too. Emptying the store this way is
// no reset, as the current and next stamps keep their values.
const Case kToBreak[] = {
    {"StopsAtTheFirstFall",
     "put 3 at=100 by=20; put 2 at=20 by=20; clear 3 0 0 -> rc=0 n=2 nout=20 head=20"},
    {"AnyDirectionIsAccepted",
     "put 3 at=100 by=20; put 2 at=20 by=20; clear 3 2 99 -> rc=0 n=2 nout=20"},
    {"EqualStampsAreNoBreak", "put 2 at=100; put 1 at=50; clear 3 0 0 -> rc=0 n=1 nout=50"},
    {"NeverFallingEmptiesTheStore",
     "mode 0 0; put 6 at=40 by=40; take -> cur=40 nxt=80;"
     "clear 3 0 0 -> rc=0 n=0 cout=40 nout=0 cur=40 nxt=80 used=0"},
    {"SingleFrameIsDropped", "put 1 at=40; clear 3 0 0 -> rc=0 n=0 nout=0"},
    {"EmptyStoreChangesNothing", "clear 3 0 0 -> rc=0 n=0 cout=0 nout=0"},
    // Signed 64-bit: a fall in the high half counts, and so does one below 0.
    {"FallInTheHighHalfIsABreak",
     "put 1 at=0x10000000A; put 2 at=20 by=20; clear 3 0 0 -> rc=0 n=2 head=20 nout=20"},
    {"NegativeStampIsABreak",
     "put 1 at=100; put 2 at=-50 by=10; clear 3 0 0 -> rc=0 n=2 head=-50 nout=-50"},
};
QV_CASES(ToBreak, kToBreak);

// Clearing reports the new head's stamp through its own output without storing it: after a skip to
// 160, GetPts still gives the 80 noted by the last take.
const Case kTimeStamps[] = {
    {"GetPtsAfterClearReportsTheLastTake",
     "mode 0 0; put 5 at=40 by=40; take -> cur=40 nxt=80; clear 0 0 2 -> cout=40 nout=160;"
     "pts -> cout=40 nout=80"},
    {"GetPtsAfterReset", "mode 0 0; put 5 at=40 by=40; take; reset; pts -> cout=0 nout=0"},
    {"GetPtsOfTheLastFrame", "mode 0 0; put 1 at=40; take -> rc=1; pts -> cout=40 nout=0"},
    {"SetRateEmptiesAndRefusesInput",
     "put 5 at=40 by=40; clock 1000; rate 1 -> rc=0 n=0 ref=0 cur=0 used=0;"
     "put 3 -> n=0 used=0; rate 0 -> rc=0 n=0; put 2 -> n=2"},
    {"SetRateZeroKeepsFrames", "put 3 at=40 by=40; clock 1000; rate 0 -> rc=0 n=3 ref=1000"},
};
QV_CASES(TimeStamps, kTimeStamps);

TEST(SetPts, SecondStampHasNoEffect) {
    auto store = qvtest::MakeStore();
    // The value needs more than 32 bits, so a narrowed reference stamp would be noticed.
    store->SetPts(0x123456789LL, 77);
    EXPECT_EQ(store->referencePts.load(), 0x123456789LL);
    store->SetPts(-5, 0x7FFFFFFFFFFFFFFFLL);
    EXPECT_EQ(store->referencePts.load(), -5);
}

TEST(GetPts, NullOutputsAreSkipped) {
    auto store = qvtest::MakeStore();
    store->currentPts.store(11);
    store->nextPts.store(22);
    int64_t next = 0;
    // Each output is optional by itself, and the different values 11 and 22 would reveal swapped
    // outputs.
    store->GetPts(nullptr, &next);
    EXPECT_EQ(next, 22);
    int64_t current = 0;
    store->GetPts(&current, nullptr);
    EXPECT_EQ(current, 11);
}

}  // namespace
