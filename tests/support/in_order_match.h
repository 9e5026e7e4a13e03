// Whether the sound a device was handed reached the sound card in order,
// judged from a recording of it a quarter second at a time. What the
// decode was is the device tap's to prove (HandedMismatch); this only has
// to tell the right sink playing that stream from a sink that played
// nothing, another stream or another codec. So each piece of the handed
// sound is looked for at a lag that never goes back (past resampling's few
// samples): sound lost or played twice moves it back. A forward move is
// sound the recording gained. Where the tap saw the library hand an
// unbroken run of frames there, that sound is the server's (a busy server
// adds sound of its own in 30-95 ms steps); elsewhere it must be silence,
// as a late buffer leaves. The piece a move falls in is not judged.
// Cross-built with mingw too: the standard library only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "piecewise_match.h"

namespace qvtest {

struct InOrderMatch {
    int piecesFound = 0;   // at a lag no earlier than the last, to the piece limit
    int piecesJudged = 0;  // sounding pieces, less those a lag move falls in
    double weakestFound = 0;
    double correlation = 0;  // over the pieces found, each at its own lag
    long firstLag = 0;
    long gained = 0;      // samples the recording gained, over every move
    int unexplained = 0;  // forward moves where the library's stream broke and no silence fills
    std::string where;    // each move: "at 3.250 s: +40.0 ms (tap unbroken)"
};

namespace inorder {

// How far past the last lag a piece is looked for: more than the largest
// step a busy server was seen to add, twice.
constexpr long kReach = piecewise::kRate / 4;

// Whether every handed sample of [begin, end) came in an unbroken run of frames.
inline bool Unbroken(const std::vector<bool>& unbroken, long begin, long end) {
    for (long i = std::max<long>(begin, 0); i < end && static_cast<size_t>(i) < unbroken.size();
         ++i) {
        if (!unbroken[static_cast<size_t>(i)]) {
            return false;
        }
    }
    return !unbroken.empty();
}

}  // namespace inorder

// `unbroken` marks, sample by sample of `handed`, where the tap saw frames
// handed one after another (empty: no tap, so no gain is the server's).
inline InOrderMatch MatchInOrder(const std::vector<int16_t>& handed,
                                 const std::vector<int16_t>& recording,
                                 const std::vector<bool>& unbroken, double pieceLimit) {
    using namespace piecewise;
    InOrderMatch match;
    const size_t pieces = handed.size() / kPiece;
    size_t first = pieces;
    std::vector<bool> sounding(pieces);
    for (size_t k = 0; k < pieces; ++k) {
        sounding[k] = Rms(handed, k * kPiece, kPiece) >= kQuietPiece;
        first = sounding[k] && first == pieces ? k : first;
    }
    if (first == pieces || recording.size() < kPiece) {
        return match;
    }
    const long firstBegin = static_cast<long>(first * kPiece);
    long lag = BestOffset(handed, first * kPiece, kPiece, recording, -firstBegin,
                          static_cast<long>(recording.size()) - firstBegin, 0);
    match.firstLag = lag;
    const Sums head = SumsAt(handed, first * kPiece, kPiece, recording, lag);
    const double gain = head.refEnergy > 0 && head.dot > 0 ? head.dot / head.refEnergy : 1.0;

    long furthest = lag;       // the lag may sway by resampling's samples, not go back
    size_t lastFound = first;  // the piece the lag was last found at
    bool anyFound = false;
    int straddling = 0;  // pieces not found since lastFound
    match.weakestFound = 1;
    Sums whole;
    for (size_t k = first; k < pieces; ++k) {
        if (!sounding[k]) {
            continue;
        }
        ++match.piecesJudged;
        const long low = k == first ? lag : furthest - kResampling;
        const long high = k == first ? lag : furthest + inorder::kReach;
        long found = BestOffset(handed, k * kPiece, kPiece, recording, low, high, lag);
        Sums piece = Fits(recording, k * kPiece, kPiece, found)
                         ? RefinedSums(handed, k * kPiece, kPiece, recording, found)
                         : Sums{};
        if (piece.Correlation() < pieceLimit) {
            const FineFit fit = FineSums(handed, k * kPiece, kPiece, recording, found, low, high);
            if (fit.sums.Correlation() > piece.Correlation()) {
                piece = fit.sums;
                found = fit.offset;
            }
        }
        const double c = piece.Correlation();
        if (c < pieceLimit) {
            ++straddling;
            continue;
        }
        const long moved = found - lag;
        if (anyFound && moved > kResampling) {
            // One piece the move falls in is not judged.
            if (straddling > 0) {
                --match.piecesJudged;
                --straddling;
            }
            const long begin = static_cast<long>(lastFound * kPiece);
            const long end = static_cast<long>((k + 1) * kPiece);
            const long split = SplitPoint(handed, begin, end, recording, lag, found, gain);
            const bool tapUnbroken = inorder::Unbroken(unbroken, split - kPiece, split + kPiece);
            const long inner = moved - 2 * kEdge;
            const double between =
                inner > 0
                    ? Rms(recording, static_cast<size_t>(std::max<long>(split + lag + kEdge, 0)),
                          static_cast<size_t>(inner))
                    : 0;
            const bool silent = between < kQuietWindow;
            match.gained += moved;
            match.unexplained += tapUnbroken || silent ? 0 : 1;
            char text[112];
            std::snprintf(text, sizeof text, "%sat %.3f s: %+.1f ms (%s)",
                          match.where.empty() ? "" : ", ", static_cast<double>(split) / kRate,
                          1000.0 * static_cast<double>(moved) / kRate,
                          tapUnbroken ? "tap unbroken"
                          : silent    ? "silence"
                                      : "sound where the library's stream broke");
            match.where += text;
        }
        anyFound = true;
        straddling = 0;
        lag = found;
        furthest = std::max(furthest, found);
        lastFound = k;
        ++match.piecesFound;
        whole.Add(piece);
        match.weakestFound = std::min(match.weakestFound, c);
    }
    if (match.piecesFound == 0) {
        match.weakestFound = 0;
    }
    match.correlation = whole.Correlation();
    return match;
}

// Most pieces must be found: a busy server's own sound costs the pieces it
// falls in (excused above) and at times a smeared piece next to them, far
// from a quarter; a sink that played nothing or something else has none.
constexpr double kFoundShare = 0.75;

// Empty when the handed sound reached the recording in order, and the
// pieces found hold it as closely as a recording of it does (another codec's
// sound of the same stream has most pieces over the piece limit, but not all
// of them together over the whole signal's).
inline std::string InOrderMismatch(const InOrderMatch& match, const MatchLimits& limits) {
    std::string why;
    auto add = [&why](const std::string& text) { why += (why.empty() ? "" : "; ") + text; };
    if (match.correlation < limits.correlation) {
        char text[80];
        std::snprintf(text, sizeof text, "correlation of the pieces found %.4f under %.4f",
                      match.correlation, limits.correlation);
        add(text);
    }
    if (match.piecesFound < kFoundShare * match.piecesJudged || match.piecesJudged == 0) {
        add(std::to_string(match.piecesFound) + " of " + std::to_string(match.piecesJudged) +
            " pieces found in order");
    }
    if (match.unexplained > 0) {
        add(std::to_string(match.unexplained) +
            " gain(s) neither the server's nor silence: " + match.where);
    }
    return why;
}

}  // namespace qvtest
