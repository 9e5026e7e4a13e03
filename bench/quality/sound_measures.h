// What a listener would notice in played sound, judged against the clean
// sound it was made from: clicks and silences on a steady tone, and on
// speech the delay, its drift, the silences and the segmental SNR, once the
// played sound is lined up with the reference piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvquality {

constexpr int kRate = 8000;

// Sound as a device was handed it: the samples, and for each buffer the
// index of its first sample and the time (s) it was handed over. A capture
// without times (a file written by another program) has no marks.
struct Played {
    std::vector<int16_t> samples;
    std::vector<size_t> markAt;
    std::vector<double> markTime;
};

// Second-difference peaks far above their running median (or above a floor
// where the median is that of silence), peaks within 10 ms counted once.
int CountClicks(const std::vector<int16_t>& tone);

// The share of 10 ms pieces that are silent, from the first piece with
// sound to the last (the tone never pauses).
double SilentShareOfTone(const std::vector<int16_t>& tone);

// One piece of played sound lined up with the reference: played sample
// `at` is reference sample `ref` (-1: no match), with this correlation.
struct Match {
    size_t at = 0;
    long ref = -1;
    double correlation = 0;
};

// Lines the played speech up with its reference, 40 ms piece by piece:
// near where the last match leads first, then within 1.2 s of it, the whole
// reference only until the first match. Quiet pieces are left unmatched.
std::vector<Match> LineUp(const std::vector<int16_t>& played, const std::vector<int16_t>& ref);

struct SpeechJudgement {
    size_t matched = 0;           // pieces lined up
    double silentShare = 0;       // of pieces where the reference speaks, silent ones
    double segmentalSnr = 0;      // dB, each piece clamped to -10..35, over speaking pieces
    std::vector<double> delay;    // s, of each matched piece (played with times only)
    std::vector<double> delayAt;  // s after the sender's start, for each delay
};

// sendStart: when the sender's clock had reference sample 0 (same clock as
// the marks).
SpeechJudgement JudgeSpeech(const Played& played, const std::vector<int16_t>& ref,
                            const std::vector<Match>& matches, double sendStart);

}  // namespace qvquality
