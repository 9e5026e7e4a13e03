// The in-order piece count the tools' tests judge recordings by: what it
// finds, and what a sample a step apart, a wrong sample, a lost or a
// moved piece do to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raw_samples.h"

namespace {

using qvtest::RawSamples;

constexpr size_t kPiece = 100;
constexpr size_t kPieces = 6;

// Silence, then the reference's pieces with what a case does to them.
struct Recording {
    RawSamples reference = qvtest::FarNoise(kPiece * kPieces, 7);
    RawSamples played = RawSamples(37, 0);

    void Append(size_t piece) {
        played.insert(played.end(), reference.begin() + long(piece * kPiece),
                      reference.begin() + long((piece + 1) * kPiece));
    }
};

TEST(PiecesInOrder, CountsWhatARecordingHoldsAndNoStepMoreThanAllowed) {
    struct Case {
        const char* name;
        std::vector<size_t> order;                   // the pieces played, in this order
        std::vector<std::pair<size_t, int>> nudges;  // (sample of the recording, steps added)
        size_t offByOne;
        size_t found;
    };
    // The recording's sample i is at 37 + i while every piece is played in order.
    const Case cases[] = {
        {"all of it", {0, 1, 2, 3, 4, 5}, {}, 0, 6},
        {"a lost piece", {0, 1, 3, 4, 5}, {}, 2, 5},
        {"a piece played late", {0, 2, 3, 1, 4, 5}, {}, 2, 4},
        {"a step apart, not allowed", {0, 1, 2, 3, 4, 5}, {{37 + 150, 1}}, 0, 5},
        {"a step apart, allowed", {0, 1, 2, 3, 4, 5}, {{37 + 150, 1}}, 2, 6},
        {"a step down, allowed", {0, 1, 2, 3, 4, 5}, {{37 + 150, -1}}, 2, 6},
        {"two steps apart", {0, 1, 2, 3, 4, 5}, {{37 + 150, 2}}, 2, 5},
        {"more samples a step apart than allowed",
         {0, 1, 2, 3, 4, 5},
         {{37 + 110, 1}, {37 + 120, 1}, {37 + 130, -1}},
         2,
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording r;
        for (size_t piece : c.order)
            r.Append(piece);
        for (const auto& nudge : c.nudges)
            r.played[nudge.first] = int16_t(r.played[nudge.first] + nudge.second);
        EXPECT_EQ(qvtest::PiecesInOrder(r.reference, r.played, kPiece, c.offByOne), c.found);
    }
}

}  // namespace
