#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "amr_dec.h"
#include "framebuffer/concealer.h"
#include "framebuffer/decoder_set.h"
#include "framebuffer/frame_ring.h"
#include "framebuffer/jitter_estimator.h"
#include "framebuffer/pacing_decision.h"
#include "framebuffer/stretch_pacer.h"
#include "base/thread_annotations.h"
#include "platform/win32.h"

class CVoiceDecoder;

// The frame store: decoded PCM frames with their time stamps between the
// thread that puts (the host's) and the thread that takes (the output
// callback's). Three parts behind it: the rings that hold the frames
// oldest first (CFrameRing; when either is full the oldest frames are
// dropped), the pacing rules that decide each take (DecidePacing), and the
// decoders that fill it (CDecoderSet).
class CAudioFrameBuffer {
public:
    static constexpr int kNodeCount = CFrameRing::kNodeCount;
    static constexpr uint32_t kMaxFrames = CFrameRing::kMaxFrames;
    static constexpr int32_t kDecodeBufferSize = CDecoderSet::kDecodeBufferSize;
    static constexpr int32_t kReleaseBlock = CFrameRing::kReleaseBlock;

    CAudioFrameBuffer();
    // A store whose decoders come from `count` entries of `table`, which
    // outlives it (the library's own stores use the library's codecs).
    CAudioFrameBuffer(const CodecEntry* const* table, size_t count);
    virtual ~CAudioFrameBuffer();
    CAudioFrameBuffer(const CAudioFrameBuffer&) = delete;
    CAudioFrameBuffer& operator=(const CAudioFrameBuffer&) = delete;

    // Storage. ---------------------------------------------------------------

    // Allocates a byte ring of `size` bytes, emptying the store. 1 on
    // success; 0 leaves the store without a ring: it refuses puts and
    // delivers nothing.
    int AlloceBufer(int32_t size) QV_EXCLUDES(ring.lock);
    // Stores one frame stamped with inputPts. Always 0; stores nothing while
    // rateFlag is set, without a ring, or for a frame that can never fit.
    int PutFrame(const uint8_t* data, int32_t length) QV_EXCLUDES(ring.lock) {
        if (rateFlag.load(std::memory_order_relaxed) != 0) {
            return IgnoreFrame();
        }
        ring.Put(data, length, inputPts.load(std::memory_order_relaxed));
        return 0;
    }
    void DropOldestFrame() QV_EXCLUDES(ring.lock);
    void WriteBytes(const uint8_t* data, int32_t length) QV_EXCLUDES(ring.lock);
    // Takes `length` bytes from readOffset; copies at most `outSize` of them.
    // The caller holds lock and moves head.
    void ReadBytes(uint8_t* out, int32_t length, uint32_t outSize) QV_REQUIRES(ring.lock);
    // Skips n frames from the head; scratch receives what fits of each.
    void SkipFrames(uint8_t* scratch, int32_t n, uint32_t scratchSize) QV_EXCLUDES(ring.lock);
    // Empties both rings and clears the reference, current and next stamps.
    void Reset() QV_EXCLUDES(ring.lock);
    uint32_t GetFrameCount() const { return ring.Count(); }
    int32_t GetUsedBytes() const { return ring.UsedBytes(); }

    // Play-out. --------------------------------------------------------------

    // Delivers the next frame for play-out: 1 with the frame in out and its
    // byte count in *length (at most the size passed in), 0 when nothing
    // playable is delivered.
    int32_t GetFrame(uint8_t* out, uint32_t* length) QV_EXCLUDES(ring.lock);
    void SetMode(uint32_t selector, uint32_t newMode);
    void SetMute(int32_t value) { mute.store(value); }
    void SetStopFileAudio(int32_t value) { stopFile.store(value); }

    // Concealment (device thread; used only on a handle that conceals). ----

    // Set once, before the first input. A handle that conceals takes a gap
    // in the input's stamps as lost frames: before the frame after it, the
    // codec makes up the frames missing, stored at their own stamps, so
    // the decoder's state and the time line follow the loss.
    void SetConcealing(bool on) { concealing = on; }
    // The rate the store's frames play at: the decoders bring every frame's
    // PCM to it, and concealment works at it. 8000 (the default) or 16000;
    // set once, before the first input. False, the rate unchanged, when
    // concealment's room for 16 kHz was not had.
    bool SetPlayRate(int32_t rate);
    int32_t PlayRate() const { return decoders.PlayRate(); }
    // Fills `count` samples for a buffer that found no frame, as the codec
    // of the last input conceals; true when they hold sound.
    bool ConcealMiss(int16_t* out, int32_t count);
    // A frame taken for play-out: faded in after a loss, then remembered.
    void NotePlayed(int16_t* pcm, int32_t count);

    // Stretching and the adaptive target (live mode). ----------------------

    // Set once, after SetMode and before the first input; rate is the
    // handle's. Stretching sheds the held sound above the target (and
    // adds what is missing below it) by time-stretching the frames played,
    // where the pacing would skip frames. Adaptive: the target, and the
    // fill level the pacing collects to, follow the arrival jitter
    // (CJitterEstimator) instead of the set threshold. False: neither.
    bool SetPlayoutControl(bool stretch, bool adapt, int32_t rate);
    // Host's thread: a frame stamped `pts` arrived when the device had
    // played `clock` samples (on a handle that stretches or adapts).
    void NoteArrival(int64_t pts, int64_t clock);
    // Device thread: the frame taken, `count` samples in room for
    // `room`, stretched toward the target; its new length. The device's
    // queue ahead of it (in samples) counts as held where it holds more
    // or less than its buffers would at this frame's length: a stretched
    // buffer shortens the queue as much as the store. played: the
    // device's clock, all it has played.
    struct Queue {
        int64_t samples;
        int32_t buffers;
        int64_t played;
    };
    int32_t StretchPlayed(int16_t* pcm, int32_t count, int32_t room, Queue ahead);
    // What the held sound aims at and the arrival jitter, in samples; 0
    // on a handle that does not adapt.
    int32_t TargetSamples() const { return adaptive ? estimator->TargetSamples() : 0; }
    int32_t JitterSamples() const { return adaptive ? estimator->JitterSamples() : 0; }

    // Seeking and time stamps. -----------------------------------------------

    uint32_t ClearAudioFrames(uint32_t clearMode, uint32_t direction, uint64_t amount,
                              int64_t* currentOut, int64_t* nextOut) QV_EXCLUDES(ring.lock);
    void GetPts(int64_t* currentOut, int64_t* nextOut) const;
    void SetPts(int64_t reference, int64_t second);
    int32_t SetRate(int32_t flag);

    // Decoding front. --------------------------------------------------------
    // Host's thread only; calls on one store must not overlap.

    // Which codecs an input may name (the decoder set's entries say).
    using CodecSet = ::CodecSet;

    // Decodes one frame of `length` bytes with the codec of `type` (in the
    // core set: 1 AMR, 2 G.726-16, 3 DVI4) and stores its PCM stamped `pts`.
    // inputPts and codecType take the call's values first, whatever follows.
    // 0 when stored, and also when the decode failed or the store ignores
    // input (nothing stored then); 0x80FF0000 for a null or empty frame, or
    // one shorter than it announces (an AMR frame's toc); 0x80F00002 for a
    // type that `from` does not hold. `givenRate` is the rate the host gave
    // with the frame (0: none); the PCM is stored at the decoders' play rate.
    uint32_t InputFrame(const uint8_t* data, int32_t length, int32_t type, int64_t pts,
                        CodecSet from = CodecSet::kCore, int32_t givenRate = 0);
    // Type 1; obtains the store's own AMR state on its first frame.
    uint32_t DecodeAmrFrame(const uint8_t* data, int32_t length, int format);
    // Types 2 and 3, with the decoder of that type, created on first use.
    uint32_t DecodeVoiceFrame(std::unique_ptr<CVoiceDecoder>& decoder, int codecId,
                              const uint8_t* data, int32_t length);
    // Allocates decodeBuffer once; a failure leaves it null.
    void EnsureDecodeBuffer();

    // Consistency. -----------------------------------------------------------

    // Checks the four invariants of the rings under the lock; on failure
    // says which one broke in *why (when given).
    bool CheckInvariants(std::string* why = nullptr) { return ring.CheckInvariants(why); }

    // The rings and the decoders own what the fields below name of them;
    // first, so that they exist before the names refer to them. The store's
    // own code uses them directly, which costs no load of a name.
    CFrameRing ring;
    CDecoderSet decoders;

    // The fields, in the order of the store's data model. The taker reads
    // the atomics without the lock; everything else is guarded by lock or
    // used by one thread only.
    std::unique_ptr<uint8_t[], CFrameRing::RingDelete>& ringData = ring.ringData;
    FrameNode (&nodes)[kNodeCount] = ring.nodes;
    std::atomic<FrameNode*>& head = ring.head;
    std::atomic<FrameNode*>& tail = ring.tail;
    int32_t& capacity = ring.capacity;
    int32_t& readOffset = ring.readOffset;
    int32_t& writeOffset = ring.writeOffset;
    std::atomic<int32_t>& freeBytes = ring.freeBytes;
    CRITICAL_SECTION& lock = ring.lock;
    std::atomic<uint32_t>& frameCount = ring.frameCount;
    std::atomic<int32_t> codecType{3};
    std::atomic<int64_t> currentPts{0};
    std::atomic<int64_t> nextPts{0};
    std::atomic<int64_t> referencePts{0};
    std::atomic<int64_t> inputPts{0};
    std::unique_ptr<CVoiceDecoder>& decoderId3 = decoders.decoderId3;
    std::unique_ptr<CVoiceDecoder>& decoderId36 = decoders.decoderId36;
    std::unique_ptr<uint8_t[]>& decodeBuffer = decoders.decodeBuffer;
    AmrHandle& amrHandle = decoders.amrHandle;
    std::atomic<int32_t> mute{0};
    std::atomic<uint32_t> startThreshold{8};
    std::atomic<int32_t> buffering{1};
    std::atomic<int32_t> mode{1};
    std::atomic<int32_t> underrunRun{0};
    std::atomic<int32_t> overrunRun{0};
    std::atomic<int32_t> stopFile{0};
    std::atomic<int32_t> rateFlag{0};

    // Counts this store's events on the owning handle's counters (null:
    // none), the ring's drops and skips with them.
    void SetStats(CStreamStats* counters) {
        stats = counters;
        ring.stats = counters;
    }

private:
    // An input while rateFlag is set: counted as dropped, under the lock
    // like every other drop. 0.
    int IgnoreFrame() QV_EXCLUDES(ring.lock);
    // Counts one event on the owner's counters, if any.
    void Count(CStreamStats::Counter counter, uint64_t amount = 1) {
        if (stats != nullptr) {
            stats->Add(counter, amount);
        }
    }

    CStreamStats* stats = nullptr;
    // Device thread only; Reset asks it through forgetHeard to start over.
    CConcealer concealer;
    std::atomic<bool> forgetHeard{false};
    // The input's side of concealment (host's thread): its own repetition,
    // where the next input's stamp is due and the last frame's duration.
    bool concealing = false;
    CConcealer inputConcealer;
    bool inputDue = false;
    // Set by Reset, from any host thread: the next input starts a new line.
    std::atomic<bool> forgetInput{false};
    // Set by Reset too: the resampler's history belongs to the old line.
    std::atomic<bool> forgetResampled{false};
    uint64_t duePts = 0;
    int32_t lastSamples = 0;
    uint64_t samplesPerMs = 8;
    // How the codec at `place` conceals on this store: its own way at its
    // own rate, by repetition at another.
    CodecEntry::Conceal ConcealerOf(int32_t place) const;
    // Stretching and adapting: set before play-out starts, then read only.
    bool stretching = false;
    bool adaptive = false;
    std::unique_ptr<CStretchPacer> pacer;         // device thread
    std::unique_ptr<CJitterEstimator> estimator;  // Arrived on the host's thread
    // The length of the frames the device takes, in samples (it sizes the
    // target's frames); 20 ms until the first.
    std::atomic<int32_t> frameSamples{0};
    // The device's clock at the last input; -1 before the first.
    std::atomic<int64_t> arrivedAt{-1};
    uint32_t FillLevel() const {
        return adaptive ? static_cast<uint32_t>(
                              estimator->TargetFrames(frameSamples.load(std::memory_order_relaxed)))
                        : startThreshold.load();
    }
    void FillGap(int32_t place, int64_t pts);
    void NoteInput(int32_t place, const CDecoderSet::Decoded& decoded, int64_t pts);
    void ForgetIfAsked();
    // GetFrame's steps, all under lock; size is the caller's buffer size.
    // Inline: the refill would otherwise read it back from memory.
    PacingSnapshot Snapshot() const {
        const uint32_t count = ring.frameCount.load();
        return {mode.load(),
                FillLevel(),
                buffering.load(),
                underrunRun.load(),
                overrunRun.load(),
                stopFile.load(),
                count,
                count != 0 ? ring.head.load()->pts.load() : 0,
                referencePts.load(),
                currentPts.load(),
                stretching,
                adaptive};
    }
    // Stores a counter the decision changed; an unchanged one is not
    // written, as the refill runs on every buffer.
    static void Keep(std::atomic<int32_t>& field, int32_t was, int32_t now) {
        if (now != was) {
            field.store(now);
        }
    }
    int32_t Drain(uint8_t* out, uint32_t* length, uint32_t size) QV_REQUIRES(ring.lock);
    int32_t Take(uint8_t* out, uint32_t* length, uint32_t size) QV_REQUIRES(ring.lock);
    void TakeHead(uint8_t* out, uint32_t* length, uint32_t size) QV_REQUIRES(ring.lock);
    // ClearAudioFrames mode 3, under lock.
    void ClearToBreak() QV_REQUIRES(ring.lock);
    // Stores what the decoder set made of a frame stamped `pts`.
    uint32_t StoreDecoded(const CDecoderSet::Decoded& decoded, int64_t pts);
};

static_assert(std::atomic<int64_t>::is_always_lock_free,
              "time stamps cross threads and must be read whole without a lock");
