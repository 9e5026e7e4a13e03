#pragma once

#include <cstdint>
#include <memory>

class CDecoderSet;

// Sound made up for buffers that found no frame, from what played before
// them: the last pitch period repeated (one, then two, then three periods
// as the loss goes on, each seam overlap-added over a quarter period),
// faded to silence between 10 and 60 ms into the loss; the first frame after
// it is cross-faded in from the continuing repetition. Mono, at 8 kHz (the
// lengths below) or 16 kHz (each twice as many samples, the same time).
//
// Device thread only: no allocation after SetRate, no lock.
class CConcealer {
public:
    static constexpr int32_t kMinPeriod = 40;   // 200 Hz
    static constexpr int32_t kMaxPeriod = 120;  // 66.7 Hz
    static constexpr int32_t kMaxPeriods = 3;
    static constexpr int32_t kFullUntil = 80;    // 10 ms at full level
    static constexpr int32_t kSilentFrom = 480;  // 60 ms: faded out
    static constexpr int32_t kHistory = 2 * kMaxPeriods * kMaxPeriod + kMaxPeriod;
    static constexpr int32_t kBaseRate = 8000;
    static constexpr int32_t kMaxScale = 2;

    CConcealer() = default;
    CConcealer(const CConcealer&) = delete;
    CConcealer& operator=(const CConcealer&) = delete;

    // The rate of the sound it hears and makes: kBaseRate (the default) or
    // twice it. Set before the first sound; forgets what was heard. False
    // (the rate unchanged) when the room for twice the rate was not had.
    bool SetRate(int32_t rate);

    // A frame that plays. After a loss its head is cross-faded in place with
    // the repetition's continuation; then it joins the history.
    void Played(int16_t* pcm, int32_t count);
    // Fills `count` samples for a loss; true when they hold sound (false once
    // faded out, or with too little history to repeat).
    bool Conceal(int16_t* out, int32_t count);
    // Sound made up elsewhere that played (a decoder's own concealment):
    // history, and the end of any repetition, without a fade.
    void Heard(const int16_t* pcm, int32_t count);
    // Starts over without history (the stream was emptied).
    void Forget();

    // The period the current or last loss repeats, in samples at its
    // rate; 0 before any.
    int32_t Period() const { return period; }

    // For a codec entry that conceals by repetition.
    static bool ByRepetition(CDecoderSet& set, CConcealer& concealer, int16_t* out, int32_t count);

private:
    // A length of the 8 kHz scale, in samples at this rate.
    int32_t At(int32_t samples) const { return samples * scale; }
    void Begin();
    // One sample of repetition at the loss's current position, unfaded.
    int32_t Repeated() const;
    // The sample `at` into the last `span` periods, its seam overlap-added.
    int32_t RawAt(int32_t span, int32_t at) const;
    int32_t NextSample();
    void Remember(const int16_t* pcm, int32_t count);

    int32_t scale = 1;
    // The history and the source at 8 kHz, where most handles play; twice
    // their room is allocated for a 16 kHz one, so that every handle does
    // not carry (and fault in) room that only a few use.
    int16_t narrow[2 * kHistory] = {};
    std::unique_ptr<int16_t[]> wide;
    // The last At(kHistory) samples played, oldest first; `filled` of them real.
    int16_t* history = narrow;
    int32_t filled = 0;
    // How much of the history was real as the loss began.
    int32_t heard = 0;
    // The loss: its length in samples, the period found at its start, the
    // periods being repeated, and the place within them.
    bool losing = false;
    int32_t lost = 0;
    int32_t period = 0;
    int32_t periods = 1;
    int32_t offset = 0;
    // The source before the last widening, faded out over a quarter period.
    int32_t widenFrom = 0;
    int32_t widenLeft = 0;
    // A copy of the history as the loss began: repetition reads it.
    int16_t* source = narrow + kHistory;
};
