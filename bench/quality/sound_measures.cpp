#include "sound_measures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qvquality {
namespace {

// Clicks: the running median is of the 20 ms before, refreshed every 5 ms.
constexpr size_t kMedianSpan = 160;
constexpr size_t kMedianRefresh = 40;
constexpr double kClickRatio = 8.0;
// Above the largest second difference of the -6 dBFS, 400 Hz tone (about
// 1,600), below that of a cut of it anywhere but near a zero crossing.
constexpr int kClickFloor = 4000;
constexpr size_t kClickMerge = 80;
// A 10 ms piece of the tone below this RMS (about -50 dBFS) is silent.
constexpr size_t kTonePiece = 80;
constexpr double kSilentRms = 100.0;
// Speech is lined up in 40 ms pieces.
constexpr size_t kPiece = 320;
constexpr double kQuietRms = 150.0;     // played pieces below this are not lined up
constexpr double kSpeakingRms = 300.0;  // reference pieces above this speak
// A piece follows the last match at this correlation; a jump elsewhere (or
// the first match) needs more, and the next piece must follow it.
constexpr double kFollowCorrelation = 0.6;
constexpr double kJumpCorrelation = 0.8;
constexpr long kNear = 80;    // 10 ms either side of where the last match leads
constexpr long kWide = 9600;  // 1.2 s either side: a stall's backlog
constexpr double kSnrLow = -10.0;
constexpr double kSnrHigh = 35.0;

double Rms(const int16_t* x, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += double(x[i]) * x[i];
    }
    return n == 0 ? 0.0 : std::sqrt(sum / double(n));
}

int Median(std::vector<int> values) {
    if (values.empty()) {
        return 0;
    }
    auto middle = values.begin() + long(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The span from the first sample above silence to the last.
bool SoundSpan(const std::vector<int16_t>& x, size_t* first, size_t* last) {
    auto loud = [](int16_t v) { return std::abs(int(v)) > int(kSilentRms); };
    auto begin = std::find_if(x.begin(), x.end(), loud);
    if (begin == x.end()) {
        return false;
    }
    auto end = std::find_if(x.rbegin(), x.rend(), loud);
    *first = size_t(begin - x.begin());
    *last = x.size() - 1 - size_t(end - x.rbegin());
    return true;
}

// Reference sample energies summed, for a correlation at any lag.
std::vector<double> SquareSums(const std::vector<int16_t>& x) {
    std::vector<double> sums(x.size() + 1, 0.0);
    for (size_t i = 0; i < x.size(); ++i) {
        sums[i + 1] = sums[i] + double(x[i]) * x[i];
    }
    return sums;
}

struct Search {
    const std::vector<int16_t>& played;
    const std::vector<int16_t>& ref;
    const std::vector<double>& refSums;
};

// The best normalised correlation of played[at..] with ref over [low, high].
Match Best(const Search& s, size_t at, long low, long high) {
    Match best;
    best.at = at;
    const int16_t* p = s.played.data() + at;
    const double playedEnergy = Rms(p, kPiece) * Rms(p, kPiece) * double(kPiece);
    // Played sound starts no later than the sender (a device plays from its
    // open, before the first packet), so it never leads the reference:
    // speech repeats its words, and a later "the" must not be taken.
    low = std::max(low, 0L);
    high = std::min({high, long(at), long(s.ref.size()) - long(kPiece)});
    for (long r = low; r <= high; ++r) {
        const int16_t* q = s.ref.data() + r;
        double dot = 0;
        for (size_t i = 0; i < kPiece; ++i) {
            dot += double(p[i]) * q[i];
        }
        const double refEnergy = s.refSums[size_t(r) + kPiece] - s.refSums[size_t(r)];
        if (refEnergy <= 0) {
            continue;
        }
        const double c = dot / std::sqrt(playedEnergy * refEnergy);
        if (c > best.correlation) {
            best.correlation = c;
            best.ref = r;
        }
    }
    return best;
}

// The best match of played[at..] near where `last` leads.
Match Follow(const Search& s, size_t at, const Match& last) {
    const long expect = last.ref + long(at - last.at);
    return Best(s, at, expect - kNear, expect + kNear);
}

// A jump is taken only when the next piece follows it.
bool Confirmed(const Search& s, const Match& m) {
    const size_t next = m.at + kPiece;
    return next + kPiece <= s.played.size() && Follow(s, next, m).correlation >= kFollowCorrelation;
}

double TimeOf(const Played& played, size_t at) {
    auto after = std::upper_bound(played.markAt.begin(), played.markAt.end(), at);
    const size_t k = size_t(after - played.markAt.begin()) - 1;
    return played.markTime[k] + double(at - played.markAt[k]) / kRate;
}

double SegmentSnr(const int16_t* ref, const int16_t* out) {
    double signal = 0;
    double noise = 0;
    for (size_t i = 0; i < kPiece; ++i) {
        const double e = double(ref[i]) - out[i];
        signal += double(ref[i]) * ref[i];
        noise += e * e;
    }
    if (noise <= 0) {
        return kSnrHigh;
    }
    return std::clamp(10.0 * std::log10(signal / noise), kSnrLow, kSnrHigh);
}

}  // namespace

int CountClicks(const std::vector<int16_t>& tone) {
    size_t first = 0;
    size_t last = 0;
    if (!SoundSpan(tone, &first, &last) || last - first < 2 * kMedianSpan) {
        return 0;
    }
    std::vector<int> curvature(tone.size(), 0);
    for (size_t i = 2; i < tone.size(); ++i) {
        curvature[i] = std::abs(int(tone[i]) - 2 * int(tone[i - 1]) + int(tone[i - 2]));
    }
    // The stream's own start and end are not clicks of the pacing.
    int clicks = 0;
    size_t lastClick = 0;
    double threshold = kClickFloor;
    for (size_t i = first + kMedianSpan; i + kMedianSpan < last; ++i) {
        if ((i - first) % kMedianRefresh == 0) {
            const std::vector<int> before(curvature.begin() + long(i - kMedianSpan),
                                          curvature.begin() + long(i));
            threshold = std::max(kClickRatio * Median(before), double(kClickFloor));
        }
        if (curvature[i] > threshold) {
            if (clicks == 0 || i - lastClick > kClickMerge) {
                ++clicks;
            }
            lastClick = i;
        }
    }
    return clicks;
}

double SilentShareOfTone(const std::vector<int16_t>& tone) {
    size_t first = 0;
    size_t last = 0;
    if (!SoundSpan(tone, &first, &last)) {
        return 1.0;
    }
    size_t pieces = 0;
    size_t silent = 0;
    for (size_t at = first; at + kTonePiece <= last; at += kTonePiece) {
        ++pieces;
        silent += Rms(tone.data() + at, kTonePiece) < kSilentRms ? 1 : 0;
    }
    return pieces == 0 ? 1.0 : double(silent) / double(pieces);
}

std::vector<Match> LineUp(const std::vector<int16_t>& played, const std::vector<int16_t>& ref) {
    const std::vector<double> sums = SquareSums(ref);
    const Search search{played, ref, sums};
    std::vector<Match> matches;
    Match last;  // the latest piece lined up (ref -1: none yet)
    for (size_t at = 0; at + kPiece <= played.size(); at += kPiece) {
        if (Rms(played.data() + at, kPiece) < kQuietRms) {
            continue;
        }
        Match m;
        if (last.ref >= 0) {
            m = Follow(search, at, last);
        }
        if (m.correlation < kFollowCorrelation) {
            m = last.ref < 0 ? Best(search, at, 0, long(ref.size()))
                             : Best(search, at, last.ref + long(at - last.at) - kWide,
                                    last.ref + long(at - last.at) + kWide);
            if (m.correlation < kJumpCorrelation || !Confirmed(search, m)) {
                m.ref = -1;
            }
        }
        if (m.ref >= 0) {
            last = m;
        }
        matches.push_back(m);
    }
    return matches;
}

SpeechJudgement JudgeSpeech(const Played& played, const std::vector<int16_t>& ref,
                            const std::vector<Match>& matches, double sendStart) {
    SpeechJudgement j;
    std::vector<const Match*> lined;
    for (const Match& m : matches) {
        if (m.ref >= 0) {
            lined.push_back(&m);
        }
    }
    if (lined.empty()) {
        j.silentShare = 1.0;
        return j;
    }
    j.matched = lined.size();
    size_t next = 0;
    long offset = lined.front()->ref - long(lined.front()->at);
    size_t speaking = 0;
    size_t silent = 0;
    double snrSum = 0;
    for (size_t at = lined.front()->at; at <= lined.back()->at; at += kPiece) {
        long r = long(at) + offset;
        if (next < lined.size() && lined[next]->at == at) {
            r = lined[next]->ref;
            offset = r - long(at);
            ++next;
            if (!played.markAt.empty()) {
                const double playedAt = TimeOf(played, at);
                j.delay.push_back(playedAt - (sendStart + double(r) / kRate));
                j.delayAt.push_back(playedAt - sendStart);
            }
        }
        if (r < 0 || size_t(r) + kPiece > ref.size() ||
            Rms(ref.data() + r, kPiece) < kSpeakingRms) {
            continue;
        }
        ++speaking;
        silent += Rms(played.samples.data() + at, kPiece) < kSilentRms ? 1 : 0;
        snrSum += SegmentSnr(ref.data() + r, played.samples.data() + at);
    }
    j.silentShare = speaking == 0 ? 1.0 : double(silent) / double(speaking);
    j.segmentalSnr = speaking == 0 ? 0.0 : snrSum / double(speaking);
    return j;
}

}  // namespace qvquality
