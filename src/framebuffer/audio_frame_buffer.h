#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "amr_dec.h"
#include "base/stream_stats.h"
#include "framebuffer/g711_decoder.h"
#include "platform/win32.h"

class CVoiceDecoder;

// One frame's descriptor in the circle. Written by the put on the tail
// descriptor and read by the taker's lock-free decisions on the head, so
// both values are atomic.
struct FrameNode {
    std::atomic<int32_t> length{0};
    std::atomic<int64_t> pts{0};
    FrameNode* next = nullptr;
};

// The frame store: decoded PCM frames with their time stamps between the
// thread that puts (the host's) and the thread that takes (the output
// callback's). A circle of kNodeCount descriptors and a byte ring hold the
// frames oldest first; when either is full the oldest frames are dropped.
class CAudioFrameBuffer {
public:
    static constexpr int kNodeCount = 500;
    static constexpr uint32_t kMaxFrames = kNodeCount - 1;
    static constexpr int32_t kDecodeBufferSize = 26624;
    // The ring goes back to the system in aligned blocks of this many bytes
    // (a multiple of the page on every platform), each once its bytes have
    // been taken or emptied. Bytes dropped by a put stay: the put's thread
    // would pay for the pages it then walks into again. Each hand-back
    // costs a system call and, with the process's threads on other cores, a
    // flush of their address translations: a live 8 kHz stream of 16-bit
    // samples makes one every two seconds at this size.
    static constexpr int32_t kReleaseBlock = 32768;

    CAudioFrameBuffer();
    virtual ~CAudioFrameBuffer();
    CAudioFrameBuffer(const CAudioFrameBuffer&) = delete;
    CAudioFrameBuffer& operator=(const CAudioFrameBuffer&) = delete;

    // Storage. ---------------------------------------------------------------

    // Allocates a byte ring of `size` bytes, emptying the store. 1 on
    // success; 0 leaves the store without a ring: it refuses puts and
    // delivers nothing.
    int AlloceBufer(int32_t size);
    // Stores one frame stamped with inputPts. Always 0; stores nothing while
    // rateFlag is set, without a ring, or for a frame that can never fit.
    int PutFrame(const uint8_t* data, int32_t length);
    void DropOldestFrame();
    void WriteBytes(const uint8_t* data, int32_t length);
    // Takes `length` bytes from readOffset; copies at most `outSize` of them.
    // The caller holds lock and moves head.
    void ReadBytes(uint8_t* out, int32_t length, uint32_t outSize);
    // Skips n frames from the head; scratch receives what fits of each.
    void SkipFrames(uint8_t* scratch, int32_t n, uint32_t scratchSize);
    // Empties both rings and clears the reference, current and next stamps.
    void Reset();
    uint32_t GetFrameCount() const { return frameCount.load(); }
    int32_t GetUsedBytes() const { return capacity - freeBytes.load(); }

    // Play-out. --------------------------------------------------------------

    // Delivers the next frame for play-out: 1 with the frame in out and its
    // byte count in *length (at most the size passed in), 0 when nothing
    // playable is delivered.
    int32_t GetFrame(uint8_t* out, uint32_t* length);
    void SetMode(uint32_t selector, uint32_t newMode);
    void SetMute(int32_t value) { mute.store(value); }
    void SetStopFileAudio(int32_t value) { stopFile.store(value); }

    // Seeking and time stamps. -----------------------------------------------

    uint32_t ClearAudioFrames(uint32_t clearMode, uint32_t direction, uint64_t amount,
                              int64_t* currentOut, int64_t* nextOut);
    void GetPts(int64_t* currentOut, int64_t* nextOut) const;
    void SetPts(int64_t reference, int64_t second);
    int32_t SetRate(int32_t flag);

    // Decoding front. --------------------------------------------------------
    // Host's thread only; calls on one store must not overlap.

    // The codecs an input may use: the three of the 21 exports, or those
    // and G.711 (types 16 mu-law, 17 A-law) for the extension's input.
    enum class CodecSet { kCore, kExtended };
    // Samples of one stored G.711 piece: a longer frame is stored as 20 ms
    // pieces, so none is cut by the device's buffer and pacing counts sound.
    static constexpr int32_t kG711PieceSamples = 160;

    // Decodes one frame of `length` bytes (type 1 AMR, 2 G.726-16, 3 DVI4)
    // and stores its PCM stamped `pts`. inputPts and codecType take the
    // call's values first, whatever follows. 0 when stored, and also when
    // the decode failed or the store ignores input (nothing stored then);
    // 0x80FF0000 for a null or empty frame, or an AMR frame shorter than
    // its toc announces; 0x80F00002 for any other type (G.711 only in the
    // extended set).
    uint32_t InputFrame(const uint8_t* data, int32_t length, int32_t type, int64_t pts,
                        CodecSet set = CodecSet::kCore);
    // Types 16 and 17: every byte is a sample, so nothing is undecodable.
    uint32_t DecodeG711Frame(CG711Decoder::Law law, const uint8_t* data, int32_t length,
                             int64_t pts);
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
    bool CheckInvariants(std::string* why = nullptr);

    // The fields, in the order of the store's data model. The taker reads
    // the atomics without the lock; everything else is guarded by lock or
    // used by one thread only. Only holders of lock change the rings'
    // counters, so they are loaded and stored, never read-modify-written:
    // a locked instruction after the copy would wait for the copy's stores.
    // The ring starts on a cache line, so a frame of whole lines is
    // written in whole lines (the allocator's own alignment splits each).
    static constexpr size_t kRingAlignment = 64;
    struct RingDelete {
        void operator()(uint8_t* ring) const {
            ::operator delete[](ring, std::align_val_t(kRingAlignment));
        }
    };
    std::unique_ptr<uint8_t[], RingDelete> ringData;
    FrameNode nodes[kNodeCount];
    std::atomic<FrameNode*> head{nullptr};
    std::atomic<FrameNode*> tail{nullptr};
    int32_t capacity = 0;
    int32_t readOffset = 0;
    int32_t writeOffset = 0;
    std::atomic<int32_t> freeBytes{0};
    CRITICAL_SECTION lock;
    std::atomic<uint32_t> frameCount{0};
    std::atomic<int32_t> codecType{3};
    std::atomic<int64_t> currentPts{0};
    std::atomic<int64_t> nextPts{0};
    std::atomic<int64_t> referencePts{0};
    std::atomic<int64_t> inputPts{0};
    std::unique_ptr<CVoiceDecoder> decoderId3;
    std::unique_ptr<CVoiceDecoder> decoderId36;
    std::unique_ptr<uint8_t[]> decodeBuffer;
    AmrHandle amrHandle = 0;
    std::atomic<int32_t> mute{0};
    std::atomic<uint32_t> startThreshold{8};
    std::atomic<int32_t> buffering{1};
    std::atomic<int32_t> mode{1};
    std::atomic<int32_t> underrunRun{0};
    std::atomic<int32_t> overrunRun{0};
    std::atomic<int32_t> stopFile{0};
    std::atomic<int32_t> rateFlag{0};
    // The owning handle's counters; null for a store on its own.
    CStreamStats* stats = nullptr;

private:
    // A frame taken but not decoded: counted, and taken as the 21 say.
    uint32_t Undecodable();
    // Counts one event on the owner's counters, if any.
    void Count(CStreamStats::Counter counter, uint64_t amount = 1) {
        if (stats != nullptr && amount != 0) {
            stats->Add(counter, amount);
        }
    }

    static constexpr int32_t kCacheLine = 64;
    static constexpr int32_t kPrefetchBytes = 2048;

    // The steps of PutFrame, WriteBytes and DropOldestFrame, under lock.
    void MakeRoom(int32_t length);
    void CopyIn(const uint8_t* data, int32_t length);
    void DropHead();
    // The ring offset `length` bytes after `offset`.
    int32_t OffsetAfter(int32_t offset, int32_t length) const;
    // Both rings empty, without touching any time stamp.
    void EmptyRings();
    // Hands back the blocks that the `count` bytes from ring offset `from`
    // touch and that now lie wholly in the free part, except the one the
    // next put writes into. Under lock.
    void ReleaseFreeBlocks(int32_t from, int32_t count);
    void ReleaseFreeBlocksIn(int32_t begin, int32_t end);
    // Hands back ring bytes [begin, end), whole blocks; nothing for begin < 0.
    void ReleaseRun(int32_t begin, int32_t end);
    // GetFrame's steps, all under lock; size is the caller's buffer size.
    bool PaceLive(uint8_t* out, uint32_t* length, uint32_t size);
    bool PaceFile();
    int32_t Drain(uint8_t* out, uint32_t* length, uint32_t size);
    int32_t Take(uint8_t* out, uint32_t* length, uint32_t size);
    void TakeHead(uint8_t* out, uint32_t* length, uint32_t size);
    // ClearAudioFrames mode 3, under lock.
    void ClearToBreak();
};

static_assert(std::atomic<int64_t>::is_always_lock_free,
              "time stamps cross threads and must be read whole without a lock");
