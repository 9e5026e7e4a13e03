// Whether a recording of what a sound card played holds the reference,
// judged a quarter second at a time, so that the sound server's own late
// buffers do not count against the decode while a wrong decode still does.
// Shared by the sound tests here and the Windows suite (cross-built with
// mingw, so this header needs nothing but the standard library).
//
// A late buffer of the server puts silence into the recording, and what
// follows is later by as much. Each piece of the reference finds its own
// lag within 100 ms of the one before; a lag that moves is a slip. A slip
// of a few milliseconds either way is the server's resampling, and every
// piece is judged at its own lag; a longer one must be silence the
// recording gained over that stretch, and the pieces around it are not
// judged. A lost, repeated or moved frame makes a slip that
// no silence explains (what the recording holds where it moved is sound); a garbled or silenced
// frame leaves its piece short of the piece limit; another codec or another stream, the whole
// signal short of the correlation limit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qvtest {

struct PiecewiseMatch {
    double correlation = 0;         // over the pieces judged, each at its own lag
    double weakestCorrelation = 0;  // of the weakest piece judged
    long firstLag = 0;              // recording index minus reference index, at the start
    int piecesJudged = 0;
    int slips = 0;             // late buffers: lag moves that silence in the recording accounts for
    int unexplainedSlips = 0;  // lag moves past resampling's that it does not
    std::string where;         // each slip: "at 3.25 s: +40.0 ms (silence +39.9 ms)"
};

namespace piecewise {

constexpr int kRate = 8000;
constexpr size_t kPiece = kRate / 4;
constexpr long kReach = kRate / 10;    // how far a piece's lag may move from the last
constexpr long kSteady = 4;            // lag moves up to this are no slip
constexpr long kResampling = 40;       // 5 ms: moves up to this need no silence
constexpr double kQuietPiece = 100.0;  // RMS under which a reference piece is a pause
constexpr double kQuietWindow = 50.0;  // RMS under which what a slip put in is silence
constexpr double kQuietShare = 0.1;    // or, -20 dB under the sound around it
constexpr long kEdge = 8;              // 1 ms
constexpr double kPi = 3.14159265358979323846;

struct Sums {
    double dot = 0;
    double refEnergy = 0;
    double recEnergy = 0;
    double Correlation() const {
        return refEnergy > 0 && recEnergy > 0 ? dot / std::sqrt(refEnergy * recEnergy) : 0;
    }
    void Add(const Sums& other) {
        dot += other.dot;
        refEnergy += other.refEnergy;
        recEnergy += other.recEnergy;
    }
};

// The recording at a time between its samples, by windowed sinc.
inline double SampleAt(const std::vector<int16_t>& recording, long index, double fraction) {
    if (fraction == 0) {
        return index >= 0 && static_cast<size_t>(index) < recording.size()
                   ? recording[static_cast<size_t>(index)]
                   : 0.0;
    }
    constexpr int kTaps = 8;
    double value = 0;
    for (int k = -kTaps + 1; k <= kTaps; ++k) {
        const long n = index + k;
        if (n < 0 || static_cast<size_t>(n) >= recording.size()) {
            continue;
        }
        const double t = fraction - k;
        const double window = 0.5 + 0.5 * std::cos(kPi * t / kTaps);
        value += recording[static_cast<size_t>(n)] * std::sin(kPi * t) / (kPi * t) * window;
    }
    return value;
}

// The reference's piece [begin, begin + length) against the recording at
// offset (+ fraction of a sample).
inline Sums SumsAt(const std::vector<int16_t>& reference, size_t begin, size_t length,
                   const std::vector<int16_t>& recording, long offset, double fraction = 0) {
    Sums s;
    for (size_t i = 0; i < length; ++i) {
        const double r = reference[begin + i];
        const double x = SampleAt(recording, static_cast<long>(begin + i) + offset, fraction);
        s.dot += r * x;
        s.refEnergy += r * r;
        s.recEnergy += x * x;
    }
    return s;
}

inline bool Fits(const std::vector<int16_t>& recording, size_t begin, size_t length, long offset) {
    const long at = static_cast<long>(begin) + offset;
    return at >= 0 && static_cast<size_t>(at) + length <= recording.size();
}

// The offset within [low, high] where the piece matches best (integer).
inline long BestOffset(const std::vector<int16_t>& reference, size_t begin, size_t length,
                       const std::vector<int16_t>& recording, long low, long high, long fallback) {
    double best = -2;
    long bestOffset = fallback;
    for (long offset = low; offset <= high; ++offset) {
        if (!Fits(recording, begin, length, offset)) {
            continue;
        }
        const double c = SumsAt(reference, begin, length, recording, offset).Correlation();
        if (c > best) {
            best = c;
            bestOffset = offset;
        }
    }
    return bestOffset;
}

// The piece at its best quarter sample around offset: the server
// resamples, so the recording may sit between the reference's samples.
inline Sums RefinedSums(const std::vector<int16_t>& reference, size_t begin, size_t length,
                        const std::vector<int16_t>& recording, long offset) {
    Sums best = SumsAt(reference, begin, length, recording, offset);
    for (double fraction : {-0.5, -0.25, 0.25, 0.5}) {
        const Sums s = SumsAt(reference, begin, length, recording, offset, fraction);
        if (s.Correlation() > best.Correlation()) {
            best = s;
        }
    }
    return best;
}

// A narrow-band piece (the top of a chirp) correlates almost as well a few
// periods off as at its lag, and a whole-sample search can miss its true
// peak by half a sample, where a 3 kHz tone is down to 0.4. So around the
// coarse offset, each offset within a lobe's reach is tried at eighths of a
// sample; `low` and `high` bound it as they bound the coarse search. Only
// for a piece the coarse search left under the limit: it costs 200 times one.
// Pieces at this or over it pass every piece limit the suites use.
constexpr double kFineBelow = 0.95;
constexpr long kLobeReach = 12;  // 1.5 ms, the width of the peak of a quarter second's chirp
constexpr int kFineSteps = 8;

struct FineFit {
    Sums sums;
    long offset = 0;  // the whole sample the best fraction is counted from
};

inline FineFit FineSums(const std::vector<int16_t>& reference, size_t begin, size_t length,
                        const std::vector<int16_t>& recording, long coarse, long low, long high) {
    FineFit best;
    best.offset = coarse;
    double bestCorrelation = -2;
    // From a sample before, so a fraction reaches just under `low` too.
    for (long offset = std::max(low, coarse - kLobeReach) - 1;
         offset <= std::min(high, coarse + kLobeReach); ++offset) {
        if (!Fits(recording, begin, length, offset) ||
            !Fits(recording, begin, length, offset + 1)) {
            continue;
        }
        for (int step = 0; step < kFineSteps; ++step) {
            const Sums s = SumsAt(reference, begin, length, recording, offset,
                                  static_cast<double>(step) / kFineSteps);
            if (s.Correlation() > bestCorrelation) {
                bestCorrelation = s.Correlation();
                best = {s, offset};
            }
        }
    }
    return best;
}

inline double Rms(const std::vector<int16_t>& pcm, size_t begin, size_t length) {
    double energy = 0;
    for (size_t i = begin; i < begin + length && i < pcm.size(); ++i) {
        energy += static_cast<double>(pcm[i]) * pcm[i];
    }
    return length > 0 ? std::sqrt(energy / static_cast<double>(length)) : 0;
}

// Where in the reference's [begin, end) the recording moves from offset
// `before` to offset `after`: the split that leaves the least squared
// difference, the recording scaled by `gain`.
inline long SplitPoint(const std::vector<int16_t>& reference, long begin, long end,
                       const std::vector<int16_t>& recording, long before, long after,
                       double gain) {
    auto error = [&](long i, long offset) {
        const double d =
            SampleAt(recording, i + offset, 0) / gain - reference[static_cast<size_t>(i)];
        return d * d;
    };
    // All of it at `after`, then one sample at a time moved to `before`.
    double cost = 0;
    for (long i = begin; i < end; ++i) {
        cost += error(i, after);
    }
    double best = cost;
    long split = begin;
    for (long i = begin; i < end; ++i) {
        cost += error(i, before) - error(i, after);
        if (cost < best) {
            best = cost;
            split = i + 1;
        }
    }
    return split;
}

// The piece from begin, split where the lag moves from `before` to
// `after` (by no more than resampling does), each side at its own lag;
// nothing when the lag does not move or the recording is too short.
inline Sums SplitSums(const std::vector<int16_t>& reference, size_t begin,
                      const std::vector<int16_t>& recording, long before, long after, double gain) {
    Sums sides;
    if (before == after || std::labs(after - before) > kResampling ||
        !Fits(recording, begin, kPiece, before) || !Fits(recording, begin, kPiece, after)) {
        return sides;
    }
    const long end = static_cast<long>(begin + kPiece);
    const size_t split = static_cast<size_t>(
        SplitPoint(reference, static_cast<long>(begin), end, recording, before, after, gain));
    if (split > begin) {
        sides.Add(RefinedSums(reference, begin, split - begin, recording, before));
    }
    if (split < begin + kPiece) {
        sides.Add(RefinedSums(reference, split, begin + kPiece - split, recording, after));
    }
    return sides;
}

}  // namespace piecewise

inline PiecewiseMatch MatchPiecewise(const std::vector<int16_t>& reference,
                                     const std::vector<int16_t>& recording) {
    using namespace piecewise;
    PiecewiseMatch match;
    const size_t pieces = reference.size() / kPiece;
    std::vector<bool> sounding(pieces);
    size_t first = pieces;
    for (size_t k = 0; k < pieces; ++k) {
        sounding[k] = Rms(reference, k * kPiece, kPiece) >= kQuietPiece;
        if (sounding[k] && first == pieces) {
            first = k;
        }
    }
    if (first == pieces || recording.size() < kPiece) {
        return match;
    }
    // The first piece that sounds, anywhere in the recording.
    const long firstBegin = static_cast<long>(first * kPiece);
    long offset = BestOffset(reference, first * kPiece, kPiece, recording, -firstBegin,
                             static_cast<long>(recording.size()) - firstBegin, 0);
    match.firstLag = offset;
    // The recording's scale (the volume), from that piece.
    const Sums head = SumsAt(reference, first * kPiece, kPiece, recording, offset);
    const double gain = head.refEnergy > 0 && head.dot > 0 ? head.dot / head.refEnergy : 1.0;

    // Each piece at its own lag; a slip is a move of the lag that stays.
    std::vector<long> offsets(pieces, offset);
    std::vector<bool> slipped(pieces);
    for (size_t k = first; k < pieces; ++k) {
        if (sounding[k]) {
            const long found = BestOffset(reference, k * kPiece, kPiece, recording, offset - kReach,
                                          offset + kReach, offset);
            slipped[k] = k > first && std::labs(found - offset) > kSteady;
            offset = found;
        }
        offsets[k] = offset;
    }

    // Slips in neighbouring pieces are one event; it and the piece before
    // it are not judged. A long one must be silence the recording gained
    // over the stretch: a late buffer, not a frame too many.
    std::vector<bool> excused(pieces);
    for (size_t k = first; k < pieces; ++k) {
        if (!slipped[k]) {
            continue;
        }
        size_t last = k;
        while (last + 1 < pieces && slipped[last + 1]) {
            ++last;
        }
        const size_t from = k - 1;
        const long before = offsets[from];
        const long after = offsets[last];
        const long moved = after - before;
        k = last;
        const long refBegin = static_cast<long>(from * kPiece);
        const long refEnd = static_cast<long>((last + 1) * kPiece);
        if (std::labs(moved) <= kResampling) {
            continue;  // resampling's: each piece is judged where it moved (below)
        }
        const long split = SplitPoint(reference, refBegin, refEnd, recording, before, after, gain);
        for (size_t e = from; e <= last; ++e) {
            excused[e] = true;
        }
        // What the recording holds in between, less a millisecond at each
        // edge that resampling smears: silence when the server was late,
        // or what is left of the resampler's ringing, far under the sound
        // around it. A frame played again is as loud as its neighbours.
        const long inner = moved - 2 * kEdge;
        const double between =
            inner > 0
                ? Rms(recording, static_cast<size_t>(std::max<long>(split + before + kEdge, 0)),
                      static_cast<size_t>(inner))
                : 0;
        const double around = gain * Rms(reference, static_cast<size_t>(refBegin),
                                         static_cast<size_t>(refEnd - refBegin));
        const bool explained =
            moved > 0 && (between < kQuietWindow || between < kQuietShare * around);
        if (explained) {
            ++match.slips;
        } else {
            ++match.unexplainedSlips;
        }
        char text[112];
        std::snprintf(text, sizeof text,
                      "%sat %.3f s: %+.1f ms (level %.0f in between, %.0f around)%s",
                      match.where.empty() ? "" : ", ", static_cast<double>(split) / kRate,
                      1000.0 * static_cast<double>(moved) / kRate, between, around,
                      explained ? "" : ", unexplained");
        match.where += text;
    }

    Sums whole;
    match.weakestCorrelation = 1;
    for (size_t k = first; k < pieces; ++k) {
        if (!sounding[k] || excused[k]) {
            continue;
        }
        const size_t begin = k * kPiece;
        if (!Fits(recording, begin, kPiece, offsets[k])) {
            match.weakestCorrelation = 0;  // the recording ends before the reference does
            continue;
        }
        Sums piece = RefinedSums(reference, begin, kPiece, recording, offsets[k]);
        // Where the lag moves by a few samples within the piece (resampling,
        // or a few samples the server put in), the piece is also judged on
        // either side of the move: its first half at the lag of the piece
        // before or of its own first half, its second at the lag of the
        // piece after or of its own second half.
        const size_t half = kPiece / 2;
        const long own = offsets[k];
        const long firstHalf = BestOffset(reference, begin, half, recording, own - kResampling,
                                          own + kResampling, own);
        const long secondHalf = BestOffset(reference, begin + half, half, recording,
                                           own - kResampling, own + kResampling, own);
        for (long before : {k > first ? offsets[k - 1] : firstHalf, firstHalf}) {
            for (long after : {k + 1 < pieces ? offsets[k + 1] : secondHalf, secondHalf}) {
                const Sums sides = SplitSums(reference, begin, recording, before, after, gain);
                if (sides.Correlation() > piece.Correlation()) {
                    piece = sides;
                }
            }
        }
        if (piece.Correlation() < kFineBelow) {
            const FineFit fit = FineSums(reference, begin, kPiece, recording, own,
                                         own - kResampling, own + kResampling);
            piece = fit.sums.Correlation() > piece.Correlation() ? fit.sums : piece;
        }
        whole.Add(piece);
        match.weakestCorrelation = std::min(match.weakestCorrelation, piece.Correlation());
        ++match.piecesJudged;
    }
    match.correlation = whole.Correlation();
    if (match.piecesJudged == 0) {
        match.weakestCorrelation = 0;
    }
    return match;
}

// What a recording of a decode must reach, whole and in each piece.
struct MatchLimits {
    double correlation;
    double piece;
};
// Speech at the codec's own rate, played and recorded through a sound
// server that resamples it.
constexpr MatchLimits kSameDecode{0.99, 0.95};

// At most this many late buffers in one recording; more is not a busy
// machine but a broken stream.
constexpr int kMostSlips = 3;

// Empty when the recording plays the reference: the whole signal and each
// piece judged reach their limits, and every slip is the server's.
// Otherwise what fell short.
inline std::string Mismatch(const PiecewiseMatch& match, const MatchLimits& limits) {
    const double minCorrelation = limits.correlation;
    const double minPiece = limits.piece;
    std::string why;
    auto add = [&why](const std::string& text) { why += (why.empty() ? "" : "; ") + text; };
    char text[128];
    if (match.correlation < minCorrelation) {
        std::snprintf(text, sizeof text, "correlation %.4f under %.4f", match.correlation,
                      minCorrelation);
        add(text);
    }
    if (match.weakestCorrelation < minPiece) {
        std::snprintf(text, sizeof text, "weakest piece %.4f under %.4f", match.weakestCorrelation,
                      minPiece);
        add(text);
    }
    if (match.unexplainedSlips > 0) {
        add(std::to_string(match.unexplainedSlips) +
            " slip(s) no silence explains: " + match.where);
    }
    if (match.slips > kMostSlips) {
        add(std::to_string(match.slips) + " slips, more than " + std::to_string(kMostSlips) + ": " +
            match.where);
    }
    return why;
}

// The reference as decodes that went wrong would play it, each fault at the
// loudest frame of its middle second, where it is plainly heard: a frame
// lost, one played twice, two swapped, one garbled, one silenced.
struct WrongDecode {
    const char* name;
    std::vector<int16_t> pcm;
};
inline std::vector<WrongDecode> WrongDecodes(const std::vector<int16_t>& reference, size_t frame) {
    const size_t frames = reference.size() / frame;
    size_t loud = frames / 2;
    double most = -1;
    for (size_t f = frames / 2 > 25 ? frames / 2 - 25 : 0; f + 1 < frames && f < frames / 2 + 25;
         ++f) {
        const double level = piecewise::Rms(reference, f * frame, frame);
        if (level > most) {
            most = level;
            loud = f;
        }
    }
    const auto at = [&](size_t f) { return static_cast<long>(f * frame); };
    std::vector<WrongDecode> wrong;
    wrong.push_back({"a frame lost", reference});
    wrong.back().pcm.erase(wrong.back().pcm.begin() + at(loud),
                           wrong.back().pcm.begin() + at(loud + 1));
    wrong.push_back({"a frame played twice", reference});
    wrong.back().pcm.insert(wrong.back().pcm.begin() + at(loud), reference.begin() + at(loud),
                            reference.begin() + at(loud + 1));
    wrong.push_back({"two frames swapped", reference});
    std::copy(reference.begin() + at(loud + 1), reference.begin() + at(loud + 2),
              wrong.back().pcm.begin() + at(loud));
    std::copy(reference.begin() + at(loud), reference.begin() + at(loud + 1),
              wrong.back().pcm.begin() + at(loud + 1));
    wrong.push_back({"a frame garbled", reference});
    uint32_t noise = 12345;
    for (size_t i = loud * frame; i < (loud + 1) * frame; ++i) {
        noise = noise * 1103515245u + 12345u;
        wrong.back().pcm[i] = static_cast<int16_t>(static_cast<int>((noise >> 16) % 16001) - 8000);
    }
    wrong.push_back({"a frame silenced", reference});
    std::fill(wrong.back().pcm.begin() + at(loud), wrong.back().pcm.begin() + at(loud + 1), 0);
    return wrong;
}

}  // namespace qvtest
