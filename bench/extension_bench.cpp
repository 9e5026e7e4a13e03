// The extension's costs, each side interleaved with its bare counterpart in
// this one process (support/interleave.h), one JSON line per measure:
//  - G.711 through a decoder handle's QVX_InputAudioFrame, and through a
//    store's InputFrame, against the bare table decode of the same frames;
//  - one output buffer's refill with the handle's counters, queue
//    accounting and level meter (as the device's thread runs them) against
//    the same refill on a device without them.
//
//   extension_bench        QV_RATIO_ROUNDS sets the rounds (default 300).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/stream_stats.h"
#include "device/audio.h"
#include "device/playout_hooks.h"
#include "framebuffer/audio_frame_buffer.h"
#include "framebuffer/g711_decoder.h"
#include "platform/posix/testing/virtual_audio.h"
#include "qvaudio_ext.h"
#include "support/interleave.h"

namespace {

using qvbench::Interleave;
using qvbench::Report;
using qvbench::Side;

constexpr int kFrames = 50;           // one pass: 1 s of 20 ms frames
constexpr int32_t kFrameBytes = 160;  // G.711: 20 ms

volatile int sink;

std::vector<std::vector<uint8_t>> G711Frames() {
    std::vector<std::vector<uint8_t>> frames(kFrames, std::vector<uint8_t>(kFrameBytes));
    uint32_t x = 12345;
    for (auto& frame : frames) {
        for (uint8_t& code : frame) {
            x = x * 1103515245u + 12345u;
            code = static_cast<uint8_t>(x >> 24);
        }
    }
    return frames;
}

void Front(const char* name, int32_t codec, int rounds) {
    const CG711Decoder::Law law =
        codec == QVX_CODEC_PCMU ? CG711Decoder::Law::kMuLaw : CG711Decoder::Law::kALaw;
    const auto frames = G711Frames();
    std::vector<int16_t> pcm(kFrameBytes);
    // Live mode without the re-open, on a device never stepped: the store
    // fills, then drops its oldest frame for each new one.
    platform::UseVirtualAudio();
    QVX_DecoderConfig config{sizeof config, 0, 2, 8000, -1, 0};
    QVHANDLE handle = QVX_OpenAudioDecoder(&config);
    if (handle == nullptr) {
        std::fprintf(stderr, "extension_bench: no decoder handle (%d)\n", QVX_GetLastError());
        std::exit(1);
    }
    CAudioFrameBuffer store;
    store.AlloceBufer(0x100000);
    int64_t pts = 0;
    int64_t storePts = 0;
    std::vector<Side> sides = {
        {"bare",
         [&] {
             for (const auto& f : frames) {
                 CG711Decoder::Decode(law, f.data(), kFrameBytes, pcm.data());
                 sink = pcm[0];
             }
         }},
        {"handle",
         [&] {
             for (const auto& f : frames) {
                 sink = QVX_InputAudioFrame(handle, f.data(), kFrameBytes, codec, 8000, pts += 20);
             }
         }},
        {"store",
         [&] {
             for (const auto& f : frames) {
                 sink =
                     static_cast<int>(store.InputFrame(f.data(), kFrameBytes, codec, storePts += 20,
                                                       CAudioFrameBuffer::CodecSet::kExtended));
             }
         }},
    };
    const auto passes = Interleave(sides, rounds, kFrames);
    Report(std::string("QVX_InputAudioFrame / bare table decode, ") + name, passes, 1, 0);
    Report(std::string("InputFrame / bare table decode, ") + name, passes, 2, 0);
    qvbench::ReportTime(std::string("bare table decode of 20 ms, ") + name + ", ns", passes[0]);
    qvbench::ReportTime(std::string("QVX_InputAudioFrame of 20 ms, ") + name + ", ns", passes[1]);
    QV_CloseAudioDecoder(handle);
    platform::virtual_audio::Reset();
}

// A refill from a live store held level (the puts are made before each
// pass, untimed), as ratio_bench's refill, once on a device with the
// handle's counters and hooks and once on one without.
void Refill(int rounds) {
    constexpr uint32_t kFrame = 320;  // 20 ms of PCM
    constexpr int kSteady = 16;
    struct Rig {
        CAudioFrameBuffer store;
        CAudio device;
        std::vector<uint8_t> buffer = std::vector<uint8_t>(640);
        WAVEHDR header{};
    };
    CStreamStats stats;
    CPlayoutHooks hooks;
    Rig plain;
    Rig counted;
    std::vector<uint8_t> frame(kFrame);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>(i * 7);
    }
    for (Rig* rig : {&plain, &counted}) {
        rig->store.AlloceBufer(0x100000);
        for (int i = 0; i < kSteady; ++i) {
            rig->store.PutFrame(frame.data(), kFrame);
        }
        rig->device.frameBuffer = &rig->store;
        rig->device.fillSize = 640;
        rig->header.lpData = reinterpret_cast<LPSTR>(rig->buffer.data());
        rig->header.dwBufferLength = 640;
    }
    counted.store.SetStats(&stats);
    counted.device.stats = &stats;
    counted.device.hooks = &hooks;
    auto refill = [](Rig& rig) {
        for (int i = 0; i < kFrames; ++i) {
            rig.device.FillBuffer(&rig.header);
        }
    };
    auto topUp = [&frame](Rig& rig) {
        return [&rig, &frame] {
            for (int i = 0; i < kFrames; ++i) {
                rig.store.PutFrame(frame.data(), kFrame);
            }
        };
    };
    std::vector<Side> sides = {
        {"plain", [&] { refill(plain); }, topUp(plain)},
        {"counted",
         [&] {
             for (int i = 0; i < kFrames; ++i) {
                 // What the device's thread adds around the fill: the
                 // finished buffer leaves the queue, the refilled one
                 // passes the hooks and joins it again.
                 stats.Returned(counted.header.dwBufferLength);
                 const bool fresh = counted.device.FillBuffer(&counted.header);
                 hooks.Process(reinterpret_cast<uint8_t*>(counted.header.lpData),
                               counted.header.dwBufferLength, fresh, 0);
                 stats.Queued(counted.header.dwBufferLength);
             }
         },
         topUp(counted)},
    };
    const auto passes = Interleave(sides, rounds, kFrames);
    if (plain.store.GetFrameCount() != kSteady || counted.store.GetFrameCount() != kSteady ||
        stats.Read(CStreamStats::kFramesPlayed) == 0) {
        std::fprintf(stderr, "extension_bench: a refill's store left its steady state\n");
        std::exit(1);
    }
    Report("refill with counters, queue and level / plain refill", passes, 1, 0);
    qvbench::ReportTime("plain refill of a 20 ms buffer, ns", passes[0]);
    qvbench::ReportTime("refill with counters, queue and level, ns", passes[1]);
    plain.device.frameBuffer = nullptr;
    counted.device.frameBuffer = nullptr;
}

}  // namespace

int main() {
    const int rounds = qvbench::Rounds(300);
    Front("mu-law", QVX_CODEC_PCMU, rounds);
    Front("A-law", QVX_CODEC_PCMA, rounds);
    Refill(rounds);
    return 0;
}
