#pragma once

#include <cstdint>
#include <memory>

#include "platform/win32.h"
#include "qvaudio.h"
#include "talk/talk_packet.h"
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
    static constexpr int kBufferCount = 10;
    static constexpr DWORD kBufferBytes = 640;
    static constexpr int32_t kPacketBytes = kTalkPacketBufferSize;
    static constexpr DWORD kAckWaitMs = 2000;
    static constexpr uint64_t kTimestampStep = 20;

    CTalkEncoder();
    virtual ~CTalkEncoder();
    CTalkEncoder(const CTalkEncoder&) = delete;
    CTalkEncoder& operator=(const CTalkEncoder&) = delete;

    // 16-bit mono at 8000 Hz whatever the record says (it may be null). 0.
    int32_t SetFormat(const TalkEncodeConfig* config);
    // -1 when it refuses (no packet buffer, no callback), else Start's 0.
    int32_t Init(TalkPacketCallback packetCallback, QVUSER userValue);
    // 0 on every path; whether recording runs shows in IsRunning().
    int32_t Start();
    // 0 on every path. Returns only when no callback is in the path.
    int32_t Stop();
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

    bool IsRunning();
    const WAVEFORMATEX& Format() const { return format; }
    bool HasDevice() const { return deviceOpen != 0; }
    bool HasPacketBuffer() const { return packet != nullptr; }
    CVoiceEncoder& Encoder() { return encoder; }

private:
    void OnData(HWAVEIN device, WAVEHDR* header);
    // Encodes one buffer and delivers its packet; exceptions of the host
    // are swallowed here so that recording goes on.
    void Deliver(WAVEHDR* header);
    void LeavePath();
    void WaitForEmptyPath();

    int32_t deviceOpen = 0;
    int32_t deviceStarted = 0;
    int32_t buffersQueued = 0;
    HWAVEIN hWaveIn = nullptr;
    std::unique_ptr<WAVEHDR[]> headers;
    WAVEFORMATEX format{};
    int32_t running = 0;
    int32_t inPath = 0;
    HANDLE ackEvent = nullptr;
    CRITICAL_SECTION lock;
    CVoiceEncoder encoder;
    TalkPacketCallback callback = nullptr;
    QVUSER user = 0;
    uint64_t timestamp = 0;
    std::unique_ptr<uint8_t[]> packet;
    uint8_t packetHeader[kTalkHeaderSize] = {};
};
