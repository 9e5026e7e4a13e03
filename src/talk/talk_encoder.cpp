/*
 * Records from a wave-in device and hands encoded packets to a callback. Start opens the device,
 * queues a ring of buffers and sets it recording; the device then returns each filled buffer
 * through talkWaveInProc to OnData, which cleans, encodes and delivers it and queues it again. The
 * lock guards `running` and `inPath`, through which Stop shuts callbacks out and waits for those
 * inside before it takes the buffers back. Configure and SetFormat set up what the next opening
 * uses, and belong before Start.
 */
#include "talk/talk_encoder.h"

#include <algorithm>
#include <new>

#include "base/auto_lock.h"
#include "base/far_end.h"
#include "talk/data_buffer.h"
#include "talk/echo_aligner.h"
#include "talk/g711_encoder.h"
#include "talk/talk_packet.h"

namespace {

constexpr DWORD kHeaderBytes = sizeof(WAVEHDR);

}  // namespace

CTalkEncoder::CTalkEncoder() {
    InitTalkHeader(packetHeader);
}

// If the device is still open after Stop, the buffers are left to it instead of freed. Exceptions
// are swallowed because one leaving a destructor would end the program.
CTalkEncoder::~CTalkEncoder() {
    Stop();
    try {
        if (ackEvent != nullptr) {
            CloseHandle(ackEvent);
            ackEvent = nullptr;
        }
        packet.reset();
        if (deviceOpen == Device::kClosed) {
            FreeBuffers();
        } else {
            AbandonBuffers();
        }
        if (listening) {
            CFarEnd::Instance().Unlisten();
        }
    } catch (...) {
    }
}

// Everything that can fail is done on locals first, so a false return leaves the earlier setup,
// buffers and listening as they were.
bool CTalkEncoder::Configure(Setup wanted) {
    std::vector<int16_t> played;
    std::vector<int16_t> block;
    if (wanted.aac) {
        try {
            block.resize(CAacEncoder::kFrameSamples);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    const bool cancels = wanted.cleaner && wanted.cleaner->CancelsEcho();
    if (cancels) {
        try {
            // One far-end sample for each 16-bit microphone sample in a buffer.
            played.resize(wanted.bufferBytes / 2);
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (!CFarEnd::Instance().Listen()) {
            return false;
        }
    }
    if (listening) {
        CFarEnd::Instance().Unlisten();
    }
    listening = cancels;
    farEnd.swap(played);
    aacBlock.swap(block);
    aacFill = 0;
    setup = std::move(wanted);
    format.nSamplesPerSec = setup.sampleRate;
    // Uses the nBlockAlign that SetFormat filled in, so SetFormat comes first; called afterwards,
    // it would put the rate back to 8000.
    format.nAvgBytesPerSec = setup.sampleRate * format.nBlockAlign;
    return true;
}

int32_t CTalkEncoder::SetFormat(const TalkEncodeConfig*) {
    // The record's sample width is not honoured: the encoder takes 16-bit
    // samples only.
    format = WAVEFORMATEX{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 8000;
    format.nAvgBytesPerSec = 16000;
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    return 0;
}

// Gives -1 only for a missing packet buffer or callback. A device that fails to start still gives
// 0, and startFailure tells why.
int32_t CTalkEncoder::Init(TalkPacketCallback packetCallback, QVUSER userValue) {
    encoder.ResetEncoder();
    if (!packet) {
        packet.reset(new (std::nothrow) uint8_t[kPacketBytes]);
        if (!packet) {
            return -1;
        }
    }
    if (packetCallback == nullptr) {
        return -1;
    }
    callback = packetCallback;
    user = userValue;
    return Start();
}

int32_t CTalkEncoder::Start() {
    if (IsRunning()) {
        return 0;
    }
    // The event exists before any callback can need it.
    if (ackEvent == nullptr) {
        // A manual-reset event: once set it stays set until ResetEvent, so an acknowledgement that
        // comes before the wait is not lost.
        ackEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (ackEvent == nullptr) {
            startFailure = StartFailure::kEvent;
            return 0;
        }
    }
    if (OpenDevice() == 0) {
        startFailure = StartFailure::kOpen;
        return 0;
    }
    if (QueueBuffers() == 0) {
        startFailure = StartFailure::kQueue;
        CloseDevice();
        return 0;
    }
    // Running before the device starts, so that its first buffer counts.
    {
        CAutoLock hold(lock);
        running = Channel::kRunning;
    }
    startFailure = StartFailure::kNone;
    if (StartDevice() != 0) {
        startFailure = StartFailure::kStart;
        {
            // Cleared before the reset below, which returns the queued buffers through OnData;
            // while running, OnData would queue them again.
            CAutoLock hold(lock);
            running = Channel::kStopped;
        }
        // The queued buffers come back first: a device refuses to close
        // while it holds any, and the channel would leak it.
        waveInReset(hWaveIn);
        UnprepareBuffers();
        CloseDevice();
        if (deviceOpen == Device::kClosed) {
            FreeBuffers();
        }
    }
    return 0;
}

// Must not be called from the packet callback: that runs inside the path, and Stop would wait for
// itself without end.
int32_t CTalkEncoder::Stop() {
    {
        CAutoLock hold(lock);
        if (running == Channel::kStopped) {
            return 0;
        }
        running = Channel::kStopped;
    }
    // Comes before the reset, because a callback still inside may queue its buffer once more, and
    // the reset then brings that one back too.
    WaitForEmptyPath();
    ResetEvent(ackEvent);
    ResetDevice();
    Sleep(30);
    UnprepareBuffers();
    Sleep(10);
    CloseDevice();
    Sleep(10);
    // A device that would not close may still hold the blocks.
    if (deviceOpen == Device::kClosed) {
        FreeBuffers();
    }
    // The next recording counts its stamps from 0 again, and samples left over from an unfinished
    // AAC block are dropped.
    timestamp = 0;
    aacFill = 0;
    return 0;
}

int32_t CTalkEncoder::Close() {
    int32_t result = Stop();
    // Freed after Stop, since a callback inside the path writes its packet here.
    packet.reset();
    return result;
}

void CTalkEncoder::WaitForEmptyPath() {
    // With `running` cleared no callback enters the path, so an empty path
    // stays empty. One that is inside acknowledges as it leaves; waiting for
    // it never ends early, since freeing under it is never safe.
    for (;;) {
        {
            CAutoLock hold(lock);
            if (inPath == 0) {
                return;
            }
            // Done under the lock that LeavePath holds while it sets the event, so the last
            // callback's signal cannot fall between the check and this reset. A wake-up for any
            // other reason just repeats the check.
            ResetEvent(ackEvent);
        }
        WaitForSingleObject(ackEvent, kAckWaitMs);
    }
}

bool CTalkEncoder::IsRunning() {
    CAutoLock hold(lock);
    return running == Channel::kRunning;
}

// Returns 1 when the device was opened. One left open by a failed close gives 0, which keeps Start
// from replacing buffers that device may still use.
int CTalkEncoder::OpenDevice() {
    if (deviceOpen == Device::kOpen) {
        return 0;
    }
    // The query asks whether the device takes the format and opens nothing.
    if (waveInOpen(nullptr, setup.deviceId, &format, 0, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR) {
        return 0;
    }
    if (waveInOpen(&hWaveIn, setup.deviceId, &format, reinterpret_cast<DWORD_PTR>(&talkWaveInProc),
                   0, CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        hWaveIn = nullptr;
        return 0;
    }
    deviceOpen = Device::kOpen;
    return 1;
}

// Returns 1 once the buffers are queued. All blocks are allocated before the first is prepared, so
// running out of memory halfway needs no undoing at the device.
int CTalkEncoder::QueueBuffers() {
    if (buffersQueued == Buffers::kQueued) {
        return 0;
    }
    if (waveInReset(hWaveIn) != MMSYSERR_NOERROR) {
        return 0;
    }
    headers.reset(new (std::nothrow) WAVEHDR[kBufferCount]);
    if (!headers) {
        return 0;
    }
    for (int i = 0; i < kBufferCount; ++i) {
        headers[i] = WAVEHDR{};
    }
    for (int i = 0; i < kBufferCount; ++i) {
        blocks[i] = CDataBuffer(static_cast<int32_t>(setup.bufferBytes));
        if (blocks[i].data == nullptr) {
            // Nothing is queued yet, so the blocks go before the device sees any.
            FreeBuffers();
            return 0;
        }
        headers[i].lpData = reinterpret_cast<LPSTR>(blocks[i].data);
    }
    for (int i = 0; i < kBufferCount; ++i) {
        WAVEHDR& header = headers[i];
        header.dwBufferLength = setup.bufferBytes;
        header.dwFlags = 0;
        // The device is opened without instance data, so this is how talkWaveInProc finds its
        // channel.
        header.dwUser = reinterpret_cast<DWORD_PTR>(this);
        waveInPrepareHeader(hWaveIn, &header, kHeaderBytes);
        waveInAddBuffer(hWaveIn, &header, kHeaderBytes);
    }
    buffersQueued = Buffers::kQueued;
    return 1;
}

// Returns 0 for success, unlike OpenDevice and QueueBuffers, which return 1.
int CTalkEncoder::StartDevice() {
    if (deviceStarted == Recording::kStarted || hWaveIn == nullptr) {
        return -1;
    }
    if (waveInStart(hWaveIn) != MMSYSERR_NOERROR) {
        return -1;
    }
    deviceStarted = Recording::kStarted;
    return 0;
}

int CTalkEncoder::ResetDevice() {
    if (deviceStarted == Recording::kStopped || hWaveIn == nullptr) {
        return -1;
    }
    deviceStarted = Recording::kStopped;
    return waveInReset(hWaveIn) == MMSYSERR_NOERROR ? 0 : -1;
}

// Belongs after a reset, because WinMM refuses to unprepare a header that is still queued.
void CTalkEncoder::UnprepareBuffers() {
    if (buffersQueued == Buffers::kOut || !headers) {
        return;
    }
    for (int i = 0; i < kBufferCount; ++i) {
        waveInUnprepareHeader(hWaveIn, &headers[i], kHeaderBytes);
    }
    buffersQueued = Buffers::kOut;
}

void CTalkEncoder::CloseDevice() {
    if (deviceOpen == Device::kClosed || hWaveIn == nullptr) {
        return;
    }
    // The handle and state change only when the close succeeds, so callers can read deviceOpen to
    // decide whether the buffers may be freed.
    if (waveInClose(hWaveIn) == MMSYSERR_NOERROR) {
        hWaveIn = nullptr;
        deviceOpen = Device::kClosed;
    }
}

void CTalkEncoder::AbandonBuffers() {
    // A device that would not close may still write into the headers and
    // their blocks: they are left to it rather than freed under it.
    static_cast<void>(headers.release());
    for (CDataBuffer& block : blocks) {
        static_cast<void>(block.Release());
    }
}

void CTalkEncoder::FreeBuffers() {
    if (!headers) {
        return;
    }
    for (int i = 0; i < kBufferCount; ++i) {
        // Assigning an empty holder frees the block's bytes.
        blocks[i] = CDataBuffer();
        headers[i].lpData = nullptr;
    }
    headers.reset();
}

// Gives the stamp before the step: with a step of 160 the packets get 0, 160, 320.
uint64_t CTalkEncoder::NextTimestamp() {
    uint64_t stamp = timestamp;
    timestamp += setup.timestampStep;
    return stamp;
}

void CALLBACK CTalkEncoder::talkWaveInProc(HWAVEIN device, UINT message, DWORD_PTR,
                                           DWORD_PTR param1, DWORD_PTR) {
    if (message != WIM_DATA) {
        return;
    }
    auto* header = reinterpret_cast<WAVEHDR*>(param1);
    if (header == nullptr) {
        return;
    }
    auto* self = reinterpret_cast<CTalkEncoder*>(header->dwUser);
    if (self == nullptr) {
        return;
    }
    self->OnData(device, header);
}

void CTalkEncoder::OnData(HWAVEIN device, WAVEHDR* header) {
    {
        CAutoLock hold(lock);
        if (running != Channel::kRunning) {
            // Stopping: the buffer stays out, and the stop learns that the
            // device still delivers.
            hold.Unlock();
            SetEvent(ackEvent);
            return;
        }
        // Counted under the same lock as the check of `running`, so once Stop has cleared that
        // flag it sees every callback that got in. Each way out from here must go through
        // LeavePath, or Stop would wait forever.
        ++inPath;
    }
    // A buffer the device did not finish, or that recorded nothing, drops
    // out of the cycle.
    if (device == nullptr || (header->dwFlags & WHDR_DONE) == 0 ||
        waveInUnprepareHeader(device, header, kHeaderBytes) != MMSYSERR_NOERROR ||
        header->dwBytesRecorded == 0) {
        LeavePath();
        return;
    }
    // A buffer that is not delivered is still queued again below, so recording goes on.
    if (callback != nullptr && (user != 0 || setup.deliverWithoutUser) && packet) {
        Deliver(header);
    }
    // Clears WHDR_DONE from the last round before the header is used again. Since this callback
    // still counts as inside the path, Stop cannot free the header meanwhile.
    header->dwFlags = 0;
    waveInPrepareHeader(device, header, kHeaderBytes);
    waveInAddBuffer(device, header, kHeaderBytes);
    LeavePath();
}

// Cleans the samples in place in the device's buffer, then encodes them into `packet`. False means
// there is no packet to hand on.
bool CTalkEncoder::EncodeInto(const WAVEHDR* header, int32_t* length) {
    // The whole buffer is encoded, whatever the device recorded into it.
    auto* pcm = reinterpret_cast<int16_t*>(header->lpData);
    const auto bytes = static_cast<int32_t>(header->dwBufferLength);
    if (setup.cleaner) {
        Clean(pcm, bytes / 2);
    }
    if (setup.codec == Codec::kVoice) {
        *length = BuildTalkPacket(encoder, pcm, bytes, packetHeader, packet.get());
        return *length > 0;
    }
    // AAC has been taken out by Deliver, and kVoice just above.
    const auto law =
        setup.codec == Codec::kMuLaw ? CG711Encoder::Law::kMuLaw : CG711Encoder::Law::kALaw;
    // One byte a sample, so a buffer of 320 bytes gives a packet of 160; `packet` must have room
    // for half of setup.bufferBytes.
    CG711Encoder::Encode(law, pcm, bytes / 2, packet.get());
    *length = bytes / 2;
    return true;
}

void CTalkEncoder::Clean(int16_t* pcm, int32_t count) {
    if (listening) {
        // The buffer's last sample was recorded a moment ago.
        const int64_t at = recordPlacer.Place(CFarEnd::Now() - count, count);
        // Reads kLead samples ahead of the recording's place, the same amount that a new
        // CEchoAligner holds the far end back by.
        CFarEnd::Instance().Take(at + CEchoAligner::kLead, farEnd.data(), count);
    }
    // When the cleaner does not cancel echo, farEnd is empty and its pointer must not be read.
    setup.cleaner->Process(pcm, farEnd.data(), count);
}

void CTalkEncoder::Deliver(WAVEHDR* header) {
    if (setup.codec == Codec::kAac) {
        DeliverAac(header);
        return;
    }
    int32_t length = 0;
    if (!EncodeInto(header, &length)) {
        return;
    }
    Hand(length);
}

// Gathers samples into blocks of the encoder's size, carrying a partial block over in aacFill. If
// a block were 1024 samples and buffers 400, the third buffer would give 224 to finish the first
// block and its other 176 would begin the next.
void CTalkEncoder::DeliverAac(WAVEHDR* header) {
    auto* pcm = reinterpret_cast<int16_t*>(header->lpData);
    const auto count = static_cast<size_t>(header->dwBufferLength / 2);
    if (setup.cleaner) {
        Clean(pcm, static_cast<int32_t>(count));
    }
    for (size_t used = 0; used < count;) {
        const size_t take = std::min(count - used, aacBlock.size() - aacFill);
        std::copy(pcm + used, pcm + used + take, aacBlock.begin() + static_cast<long>(aacFill));
        used += take;
        aacFill += take;
        if (aacFill < aacBlock.size()) {
            break;
        }
        aacFill = 0;
        // A block the library fails on is lost; the stamps still count it.
        if (!setup.aac->Encode(aacBlock.data())) {
            static_cast<void>(NextTimestamp());
            continue;
        }
        // One block may yield no frame or several. Each overwrites `packet`, so it is handed on
        // before the next is fetched.
        for (int32_t length; (length = setup.aac->NextFrame(packet.get())) > 0;) {
            Hand(length);
        }
    }
}

void CTalkEncoder::Hand(int32_t length) {
    try {
        // Taken before the call, so a callback that throws still uses up its stamp. The 64-bit
        // value goes over as its low half, then its high half: 0x1000000A0 becomes 0xA0 and 1.
        uint64_t stamp = NextTimestamp();
        callback(user, packet.get(), length, static_cast<uint32_t>(stamp),
                 static_cast<uint32_t>(stamp >> 32));
    } catch (...) {
        // The host's fault must not end recording.
    }
}

// The callback's last use of the channel, as Stop may free the buffers once the count is 0. The
// event is set under the lock, which pairs it with the check in WaitForEmptyPath.
void CTalkEncoder::LeavePath() {
    CAutoLock hold(lock);
    --inPath;
    if (running == Channel::kStopped && inPath == 0) {
        SetEvent(ackEvent);
    }
}
