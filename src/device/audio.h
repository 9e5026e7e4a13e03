#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/critical_section.h"
#include "base/far_end.h"
#include "base/resampler.h"
#include "base/thread_annotations.h"
#include "platform/win32.h"

class CAudioFrameBuffer;
class CPlayoutHooks;
class CStreamStats;

// The device object: a wave-output half that plays the frame store through
// ten circulating buffers, a wave-input half that keeps a microphone running
// (its samples go nowhere), and the speakers' mixer volume.
//
// Threads: the owner's thread constructs, opens, closes, pauses, sets the
// volume and destroys; the platform's notice threads run waveOutProc and
// waveInProc (and through them WaveOutWrite, FillBuffer and the store's
// GetFrame). The owner attaches the store before WaveOutOpen and keeps it
// alive until WaveOutClose has returned.
class CAudio {
public:
    static constexpr int kBufferCount = 10;
    // Where each half stands; the values are the device's state bytes.
    enum class HalfState : uint8_t { kOpen = 0, kClosing = 1, kClosed = 2 };
    static constexpr HalfState kOpen = HalfState::kOpen;
    static constexpr HalfState kClosing = HalfState::kClosing;
    static constexpr HalfState kClosed = HalfState::kClosed;
    // The speakers line, as the volume operations name it.
    static constexpr uint32_t kSpeakersSelector = 4;

    CAudio();
    // Closes both halves and frees every buffer.
    ~CAudio();
    CAudio(const CAudio&) = delete;
    CAudio& operator=(const CAudio&) = delete;

    // Output half. -------------------------------------------------------------

    // Opens the output in format 0 to 3 (3: 8 kHz 16-bit mono, 640-byte
    // buffers) and queues the ten buffers. 1 when open and playing; 0 when
    // already open, for another format number, or when the device or a
    // header could not be opened or prepared (nothing stays open then).
    uint32_t WaveOutOpen(uint32_t format);
    // Opens the output for 16-bit mono PCM at `sampleRate` Hz, with buffers
    // of 40 ms (format 3's at 8 kHz), as WaveOutOpen does. The sound shared
    // with the talk channels is brought to their rate.
    uint32_t WaveOutOpenPcm(int32_t sampleRate);
    // Stops play-out and waits up to 2 s for the close notice; frees the
    // output buffers either way. Does nothing unless the output is open.
    void WaveOutClose();
    // Nonzero: buffers keep circulating but play silence. 0: empties the
    // frame store (whether or not the output was paused).
    void Pause(uint32_t flag) QV_EXCLUDES(deviceLock);
    static void CALLBACK waveOutProc(HWAVEOUT device, UINT message, DWORD_PTR instance,
                                     DWORD_PTR param1, DWORD_PTR param2);
    // Refills one finished header and queues it again (notice thread only).
    void WaveOutWrite(WAVEHDR* header) QV_EXCLUDES(deviceLock);
    // Fills the header's buffer from the frame store and sets the length it
    // is queued at: a delivered frame's own length; after a miss the
    // previous length for the first two misses of a run, then silence at
    // the last delivered frame's length (fillSize before the first frame).
    // With conceal set, every miss is made up by the store at that length
    // instead. True when it holds a frame just taken or sound made up.
    bool FillBuffer(WAVEHDR* header) QV_EXCLUDES(deviceLock);

    // The store the output plays (null: none; each finished buffer then
    // drops out of circulation).
    void AttachStore(CAudioFrameBuffer* store) QV_EXCLUDES(deviceLock);
    CAudioFrameBuffer* AttachedStore() QV_EXCLUDES(deviceLock);

    // Input half. --------------------------------------------------------------

    // Fills *format with 8 kHz 16-bit mono, opens the input and queues ten
    // buffers of bufferSize bytes. True when opened and started. inState is
    // 0 afterwards even when the open failed (WaveInClose then takes its
    // full wait). An input already open is left as it is (false).
    bool WaveInOpen(WAVEFORMATEX* format, uint32_t bufferSize);
    // Stops recording and waits up to 2.2 s for the close notice; frees the
    // input buffers either way. Does nothing unless inState is 0.
    void WaveInClose();
    static void CALLBACK waveInProc(HWAVEIN device, UINT message, DWORD_PTR instance,
                                    DWORD_PTR param1, DWORD_PTR param2);

    // Volume (mixer device 0; none of these keep a mixer open). ---------------

    // Sets the output device to the low 16 bits on both channels and the
    // speakers volume of mixer 0 to the whole value; 1 when the mixer took it.
    uint32_t SetVolume(uint32_t value);
    // The speakers volume of mixer 0; 0 without a mixer or control, -1 when
    // the value cannot be read.
    int32_t GetVolume();
    // The same for any line selector (1 wave-out, 2 synthesizer,
    // 3 microphone, any other speakers).
    static int32_t GetMixerVolume(uint32_t selector);
    static uint32_t SetMixerVolume(uint32_t selector, uint32_t value);

    // Fields, in the device object's order. -----------------------------------

    WAVEHDR outHeaders[kBufferCount];
    WAVEHDR inHeaders[kBufferCount];
    std::atomic<HalfState> outState{kClosed};
    std::atomic<HalfState> inState{kClosed};
    HWAVEOUT hWaveOut = nullptr;
    // The device WaveOutOpen opens, set before it: WAVE_MAPPER or an id
    // below waveOutGetNumDevs().
    UINT outputDevice = WAVE_MAPPER;
    HWAVEIN hWaveIn = nullptr;
    int32_t emptyRun = 0;  // notice thread only
    std::unique_ptr<uint8_t[]> outBuffers[kBufferCount];
    std::unique_ptr<uint8_t[]> inBuffers[kBufferCount];
    uint32_t outBufferSize = 0;
    uint32_t inBufferSize = 0;
    uint32_t fillSize = 0;
    uint32_t deliveredLength = 0;  // notice thread only; 0 until a frame is delivered
    // Reached only through framebuffer/frame_source.h: take a frame, reset.
    CAudioFrameBuffer* frameBuffer QV_GUARDED_BY(deviceLock) = nullptr;
    std::atomic<uint32_t> paused{0};
    // Guards frameBuffer: the owner attaches under it, the refill and a
    // resume read it under it. Never held with the store's lock.
    CCriticalSection deviceLock;
    // Fills that found no frame, over the object's life, for whoever
    // watches the output keep up (the scale benchmark); the library itself
    // never reads it.
    std::atomic<uint64_t> missedBuffers{0};
    // The owning handle's counters and per-buffer hooks, set like
    // frameBuffer before WaveOutOpen; null for a device on its own.
    CStreamStats* stats = nullptr;
    CPlayoutHooks* hooks = nullptr;
    // Set like frameBuffer: misses play concealment, not silence.
    bool conceal = false;

private:
    uint32_t OpenOutput(const WAVEFORMATEX& format, uint32_t bufferBytes);
    // The output's rate, and what brings its sound to the talk channels'
    // rate when it is another (notice thread, once open).
    int32_t outRate = CFarEnd::kRate;
    CResampler farEndResampler;
    std::unique_ptr<int16_t[]> farEndPcm;
    int32_t farEndRoom = 0;
    // A miss on a handle that conceals: the store makes the buffer up.
    void MakeUp(CAudioFrameBuffer* store, WAVEHDR* header);
    // Notice thread only: the last fill was made up, so it has no frame's pts.
    bool madeUp = false;
    bool FillFrom(CAudioFrameBuffer* store, WAVEHDR* header);
    // Hands a buffer about to be queued to the talk channels that cancel
    // its echo, placed at the instant it will play.
    void ShareWithTalk(const WAVEHDR* header);
    // Queues one output header, counting its bytes as queued in the device.
    void QueueOutput(WAVEHDR* header);
    void FreeOutBuffers();
    void FreeInBuffers();
};
