#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "aac/aac_encoder.h"
#include "base/critical_section.h"
#include "base/far_end_placer.h"
#include "base/thread_annotations.h"
#include "platform/win32.h"
#include "qvaudio.h"
#include "talk/data_buffer.h"
#include "talk/talk_packet.h"
#include "talk/voice_cleaner.h"
#include "talk/voice_encoder.h"

// The talk channel: records the microphone through ten 40 ms buffers and
// hands the host one "03wb" packet per recorded buffer, on the wave-input
// callback thread. Open and close run on the host's thread.
//
// Stop handshake: `lock` guards `running` and `inPath`, the number of
// callbacks inside the encode-and-deliver path. Stop clears `running`; from
// then on no callback enters the path, and one that is inside acknowledges
// through ackEvent as it leaves. The device is reset and the buffers go only
// once the path is empty.
class CTalkEncoder {
public:
    // What a packet holds: the "03wb" voice packet, a bare G.711 frame, or
    // one ADTS frame of AAC.
    enum class Codec { kVoice, kMuLaw, kALaw, kAac };
    // The device step at which the last Start gave up.
    enum class StartFailure { kNone, kEvent, kOpen, kQueue, kStart };

    // An extension channel's choices; the defaults are QV_OpenTalkEncode's.
    struct Setup {
        Codec codec = Codec::kVoice;
        // Of the microphone's sound: 8000, or 16000 for AAC.
        DWORD sampleRate = 8000;
        DWORD bufferBytes = 640;
        UINT deviceId = WAVE_MAPPER;
        uint64_t timestampStep = 20;
        // QV_OpenTalkEncode's channel delivers nothing for a user value of 0.
        bool deliverWithoutUser = false;
        std::unique_ptr<CVoiceCleaner> cleaner;
        // Codec::kAac's encoder, at sampleRate.
        std::unique_ptr<CAacEncoder> aac;
    };

    static constexpr int kBufferCount = 10;
    static constexpr DWORD kBufferBytes = 640;
    static constexpr int32_t kPacketBytes = kTalkPacketBufferSize;
    static constexpr DWORD kAckWaitMs = 2000;
    static constexpr uint64_t kTimestampStep = 20;

    // How far the device's set-up has come, one step each; Stop undoes them
    // in the opposite order.
    enum class Device : int32_t { kClosed = 0, kOpen = 1 };
    enum class Buffers : int32_t { kOut = 0, kQueued = 1 };
    enum class Recording : int32_t { kStopped = 0, kStarted = 1 };
    // The channel: running from a successful start until Stop.
    enum class Channel : int32_t { kStopped = 0, kRunning = 1 };

    CTalkEncoder();
    virtual ~CTalkEncoder();
    CTalkEncoder(const CTalkEncoder&) = delete;
    CTalkEncoder& operator=(const CTalkEncoder&) = delete;

    // 16-bit mono at 8000 Hz whatever the record says (it may be null). 0.
    int32_t SetFormat(const TalkEncodeConfig* config);
    // Before Init: the extension's choices. False when memory for them
    // could not be had (nothing changed).
    bool Configure(Setup wanted);
    // -1 when it refuses (no packet buffer, no callback), else Start's 0.
    int32_t Init(TalkPacketCallback packetCallback, QVUSER userValue);
    // 0 on every path; whether recording runs shows in IsRunning().
    int32_t Start() QV_EXCLUDES(lock);
    // 0 on every path. Returns only when no callback is in the path.
    int32_t Stop() QV_EXCLUDES(lock);
    // Stop, then the packet buffer goes. Stop's result.
    int32_t Close();

    int OpenDevice();
    int QueueBuffers();
    int StartDevice();
    int ResetDevice();
    void UnprepareBuffers();
    void CloseDevice();
    void FreeBuffers();
    uint64_t NextTimestamp();

    static void CALLBACK talkWaveInProc(HWAVEIN device, UINT message, DWORD_PTR instance,
                                        DWORD_PTR param1, DWORD_PTR param2);

    bool IsRunning() QV_EXCLUDES(lock);
    StartFailure LastStartFailure() const { return startFailure; }
    const WAVEFORMATEX& Format() const { return format; }
    bool HasDevice() const { return deviceOpen == Device::kOpen; }
    bool HasPacketBuffer() const { return packet != nullptr; }
    CVoiceEncoder& Encoder() { return encoder; }

private:
    void OnData(HWAVEIN device, WAVEHDR* header) QV_EXCLUDES(lock);
    // Encodes one buffer and delivers its packet; exceptions of the host
    // are swallowed here so that recording goes on.
    void Deliver(WAVEHDR* header);
    void LeavePath() QV_EXCLUDES(lock);
    void WaitForEmptyPath() QV_EXCLUDES(lock);
    void AbandonBuffers();
    // Runs the cleaner over a recorded buffer that ended just now.
    void Clean(int16_t* pcm, int32_t count);
    bool EncodeInto(const WAVEHDR* header, int32_t* length);
    // Hands the host the packet of `length` bytes with the next time stamp.
    void Hand(int32_t length);
    // Gathers the buffer's sound into the encoder's blocks and hands over
    // each ADTS frame they give.
    void DeliverAac(WAVEHDR* header);

    Device deviceOpen = Device::kClosed;
    Recording deviceStarted = Recording::kStopped;
    Buffers buffersQueued = Buffers::kOut;
    HWAVEIN hWaveIn = nullptr;
    std::unique_ptr<WAVEHDR[]> headers;
    // Each header's bytes (setup.bufferBytes), released with the headers.
    CDataBuffer blocks[kBufferCount];
    WAVEFORMATEX format{};
    Channel running QV_GUARDED_BY(lock) = Channel::kStopped;
    int32_t inPath QV_GUARDED_BY(lock) = 0;
    HANDLE ackEvent = nullptr;
    CCriticalSection lock;
    CVoiceEncoder encoder;
    TalkPacketCallback callback = nullptr;
    QVUSER user = 0;
    uint64_t timestamp = 0;
    std::unique_ptr<uint8_t[]> packet;
    uint8_t packetHeader[kTalkHeaderSize] = {};
    Setup setup;
    bool listening = false;  // to the far end, for the echo canceller
    std::vector<int16_t> farEnd;
    // Recorded buffers follow each other too: a notice that comes late must
    // not shift the far end against the sound (device thread only).
    CFarEndPlacer recordPlacer;
    // Sound waiting for a whole AAC block (CAacEncoder::kFrameSamples).
    std::vector<int16_t> aacBlock;
    size_t aacFill = 0;
    StartFailure startFailure = StartFailure::kNone;
};
