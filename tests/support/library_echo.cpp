/*
 * Runs far-end speech through the library on a stepped device and collects what the talk channel
 * makes of the microphone's sound. RunThroughLibrary sets the echo path and clock, queues the
 * microphone's sound, opens the talk channel and then the decoder. It then alternates one encoded
 * frame in with one Step, which finishes an output buffer and as much input. Packets gathers the
 * channel's output through its callback, and the first failure ends the loop.
 */
#include "library_echo.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "framebuffer/g711_decoder.h"
#include "platform/posix/testing/kernel_test_hooks.h"
#include "platform/posix/testing/virtual_audio.h"
#include "qvaudio.h"
#include "qvaudio_ext.h"
#include "talk/g711_encoder.h"

namespace va = platform::virtual_audio;

namespace qvtest {
namespace {

constexpr int32_t kFrame = 160;  // 20 ms

struct Packets {
    std::mutex mutex;
    std::vector<int16_t> sound;

    static int32_t QVAPI Receive(QVUSER user, const uint8_t* packet, int32_t length, uint32_t,
                                 uint32_t) {
        auto* self = reinterpret_cast<Packets*>(user);
        // Mu-law holds one sample per byte, so the packet's length is also its sample count.
        std::vector<int16_t> pcm(static_cast<size_t>(length));
        CG711Decoder::Decode(CG711Decoder::Law::kMuLaw, packet, length, pcm.data());
        std::lock_guard<std::mutex> hold(self->mutex);
        self->sound.insert(self->sound.end(), pcm.begin(), pcm.end());
        return 0;
    }
};

// Added to the clock's readings while the output is stepped, when its
// notices place what it plays.
std::atomic<int64_t> playLateNs{0};
// Up only while Step finishes an output buffer, so the input's notices read the clock without the
// added lateness.
std::atomic<bool> playing{false};

int64_t DeviceClock() {
    return va::EchoClock() + (playing.load() ? playLateNs.load() : 0);
}

// The echo path and the device's clock, for the run's length only.
struct OnTheDevice {
    OnTheDevice(const EchoPath& path, int playLateSamples) {
        va::SetEchoPath(path.delaySamples, path.Room());
        // One sample at 8000 Hz lasts 125000 ns, so 80 samples make the play-out 10 ms late.
        playLateNs = int64_t{playLateSamples} * 125000;
        platform::SetPerformanceCounterHook(&DeviceClock);
    }
    ~OnTheDevice() {
        platform::SetPerformanceCounterHook(nullptr);
        va::SetEchoClockLateness(0);
        va::SetEchoPath(0, {});
    }
    OnTheDevice(const OnTheDevice&) = delete;
    OnTheDevice& operator=(const OnTheDevice&) = delete;
};

// What the microphone hears besides the echo: its noise and the near voice.
void FeedMicrophone(const EchoPath& path, const std::vector<int16_t>& near, size_t samples) {
    const std::vector<double> noise = path.Noise(samples);
    FeedInput(Microphone(noise, near, samples));
}

// Plays one output buffer, then records as much as it played.
std::string Step() {
    // Cleared first, so that the front of Played() below is the buffer this step finishes.
    va::ClearPlayed();
    playing = true;
    const size_t finished = va::FinishOutput(1);
    playing = false;
    if (finished != 1) {
        return "the output stopped playing";
    }
    const std::vector<std::vector<uint8_t>> played = va::Played();
    // Two bytes a sample: 640 bytes played are 320 samples, so two input buffers of 160 must
    // finish.
    const size_t samples = played.empty() ? 0 : played.front().size() / 2;
    const size_t buffers = samples / kFrame;
    if (samples % kFrame != 0 || va::FinishInput(buffers) != buffers) {
        return "the input did not keep up with the output";
    }
    return {};
}

}  // namespace

void FeedInput(const std::vector<int16_t>& pcm) {
    // The device's bytes are the host's: little-endian here.
    std::vector<uint8_t> bytes(pcm.size() * 2);
    std::memcpy(bytes.data(), pcm.data(), bytes.size());
    va::FeedInput(bytes.data(), bytes.size());
}

LibraryEcho RunThroughLibrary(uint32_t flags, const EchoPath& path,
                              const std::vector<int16_t>& near, double seconds, int lateSamples,
                              int playLateSamples) {
    LibraryEcho run;
    const std::vector<int16_t> far = SpeechLike(seconds, 1);
    OnTheDevice device(path, playLateSamples);
    va::SetEchoClockLateness(lateSamples);
    // A second more than the far end lasts (8000 samples), queued before the channel opens so that
    // `near` starts at its first sample.
    FeedMicrophone(path, near, far.size() + 8000);
    Packets packets;
    const QVX_TalkConfig config = {sizeof(QVX_TalkConfig), QVX_CODEC_PCMU, 8000, -1, 20, flags};
    QVHANDLE talk =
        QVX_OpenTalkEncode(&config, &Packets::Receive, reinterpret_cast<QVUSER>(&packets));
    QVHANDLE decoder = talk != nullptr ? QV_OpenAudioDecoder(0, 2) : nullptr;
    if (decoder == nullptr) {
        run.failure = talk == nullptr ? "the talk channel did not open" : "no decoder handle";
    }
    std::vector<uint8_t> frame(kFrame);
    // A last part shorter than a frame is not played.
    for (size_t at = 0; decoder != nullptr && run.failure.empty() && at + kFrame <= far.size();
         at += kFrame) {
        CG711Encoder::Encode(CG711Encoder::Law::kMuLaw, far.data() + at, kFrame, frame.data());
        // Eight samples a millisecond: the third frame, at sample 320, is stamped 40.
        const auto pts = static_cast<int64_t>(at / 8);
        if (QVX_InputAudioFrame(decoder, frame.data(), kFrame, QVX_CODEC_PCMU, 0, pts) != 1) {
            run.failure = "a frame was refused";
        } else {
            run.failure = Step();
        }
    }
    if (decoder != nullptr) {
        QV_CloseAudioDecoder(decoder);
    }
    // The channel holds a pointer to `packets`, a local, so it is closed before this function
    // returns.
    if (talk != nullptr) {
        QV_CloseTalkEncode(talk);
    }
    std::lock_guard<std::mutex> hold(packets.mutex);
    run.cleaned = packets.sound;
    return run;
}

}  // namespace qvtest
