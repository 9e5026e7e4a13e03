// The extension's costs, each side interleaved with its bare counterpart in
// this one process (support/interleave.h), one JSON line per measure:
//  - G.711 through a decoder handle's QVX_InputAudioFrame, and through a
//    store's InputFrame, against the bare table decode of the same frames;
//    16 kHz L16 and AMR-WB through a 16000 handle's against the bare byte
//    swap and decoder call;
//  - one output buffer's refill with the handle's counters, queue
//    accounting and level meter (as the device's thread runs them), with a
//    gain and with the PCM tap, against the same refill on a device
//    without them;
//  - one stream's input and refill over a seeded bursty loss, concealing
//    against plain.
//
//   extension_bench        QV_RATIO_ROUNDS sets the rounds (default 300).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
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

#ifdef QV_BENCH_AMR_WB
#include <opencore-amrwb/dec_if.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "amr_wb_frames.h"
#endif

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

// 20 ms of 16 kHz L16: 320 samples in network order.
std::vector<std::vector<uint8_t>> L16Frames() {
    std::vector<std::vector<uint8_t>> frames(kFrames, std::vector<uint8_t>(640));
    uint32_t x = 4321;
    for (auto& frame : frames) {
        for (uint8_t& byte : frame) {
            x = x * 1103515245u + 12345u;
            byte = static_cast<uint8_t>(x >> 24);
        }
    }
    return frames;
}

// The frames through a handle at `rate`'s QVX_InputAudioFrame (and, for
// G.711, a store's InputFrame) against `bare`, the decode the library
// makes of each frame.
void Front(const std::string& name, int32_t codec, int32_t rate,
           const std::vector<std::vector<uint8_t>>& frames,
           const std::function<void(const std::vector<uint8_t>&)>& bare, int rounds) {
    // Live mode without the re-open, on a device never stepped: the store
    // fills, then drops its oldest frame for each new one.
    platform::UseVirtualAudio();
    QVX_DecoderConfig config{sizeof config, 0, 2, rate, -1, 0};
    QVHANDLE handle = QVX_OpenAudioDecoder(&config);
    if (handle == nullptr) {
        std::fprintf(stderr, "extension_bench: no decoder handle (%d)\n", QVX_GetLastError());
        std::exit(1);
    }
    const bool g711 = codec == QVX_CODEC_PCMU || codec == QVX_CODEC_PCMA;
    CAudioFrameBuffer store;
    store.AlloceBufer(0x100000);
    int64_t pts = 0;
    int64_t storePts = 0;
    int refused = 0;
    std::vector<Side> sides = {
        {"bare",
         [&] {
             for (const auto& f : frames) {
                 bare(f);
             }
         }},
        {"handle",
         [&] {
             for (const auto& f : frames) {
                 refused += QVX_InputAudioFrame(handle, f.data(), static_cast<int32_t>(f.size()),
                                                codec, 0, pts += 20) != 1;
             }
         }},
    };
    if (g711) {
        sides.push_back({"store", [&] {
                             for (const auto& f : frames) {
                                 sink = static_cast<int>(
                                     store.InputFrame(f.data(), kFrameBytes, codec, storePts += 20,
                                                      CAudioFrameBuffer::CodecSet::kExtended));
                             }
                         }});
    }
    const auto passes = Interleave(sides, rounds, kFrames);
    QVX_DecoderStats stats{};
    stats.size = sizeof stats;
    if (refused != 0 || QVX_GetStats(handle, &stats) != 1 || stats.framesUndecodable != 0) {
        std::fprintf(stderr, "extension_bench: the handle took %s frames badly\n", name.c_str());
        std::exit(1);
    }
    Report("QVX_InputAudioFrame / bare decode, " + name, passes, 1, 0);
    if (g711) {
        Report("InputFrame / bare table decode, " + name, passes, 2, 0);
    }
    qvbench::ReportTime("bare decode of 20 ms, " + name + ", ns", passes[0]);
    qvbench::ReportTime("QVX_InputAudioFrame of 20 ms, " + name + ", ns", passes[1]);
    QV_CloseAudioDecoder(handle);
    platform::virtual_audio::Reset();
}

void G711Front(const char* name, int32_t codec, int rounds) {
    const CG711Decoder::Law law =
        codec == QVX_CODEC_PCMU ? CG711Decoder::Law::kMuLaw : CG711Decoder::Law::kALaw;
    std::vector<int16_t> pcm(kFrameBytes);
    Front(
        name, codec, 8000, G711Frames(),
        [&](const std::vector<uint8_t>& f) {
            CG711Decoder::Decode(law, f.data(), kFrameBytes, pcm.data());
            sink = pcm[0];
        },
        rounds);
}

// L16 on a 16000 handle against the byte swap its entry makes.
void L16Front(int rounds) {
    std::vector<int16_t> pcm(320);
    Front(
        "L16 16 kHz, 16000 handle", QVX_CODEC_L16, 16000, L16Frames(),
        [&](const std::vector<uint8_t>& f) {
            for (size_t i = 0; i < pcm.size(); ++i) {
                pcm[i] = static_cast<int16_t>(static_cast<uint16_t>(f[2 * i] << 8 | f[2 * i + 1]));
            }
            sink = pcm[7];
        },
        rounds);
}

#ifdef QV_BENCH_AMR_WB
// AMR-WB 12.65 kbit/s of a voice-like tone on a 16000 handle against the
// decoder call its entry makes, from the same padded copy.
void AmrWbFront(int rounds) {
    constexpr size_t kSamples = 320;
    constexpr size_t kLongest = 62;
    std::vector<int16_t> voice(kSamples * kFrames);
    for (size_t i = 0; i < voice.size(); ++i) {
        const double t = static_cast<double>(i) / 16000;
        voice[i] = static_cast<int16_t>(std::lround(
            4000 * (std::sin(2 * 3.14159265358979 * 180 * t) +
                    0.5 * std::sin(2 * 3.14159265358979 * 540 * t + 0.3 * std::sin(9 * t)))));
    }
    const qvtest::AmrWbFrames frames = qvtest::EncodeAmrWb(voice, 2);
    std::unique_ptr<void, void (*)(void*)> decoder(D_IF_init(), D_IF_exit);
    std::vector<int16_t> pcm(kSamples);
    Front(
        "AMR-WB 12.65 kbit/s, 16000 handle", QVX_CODEC_AMR_WB, 16000, frames,
        [&](const std::vector<uint8_t>& f) {
            uint8_t padded[kLongest] = {};
            std::memcpy(padded, f.data(), std::min(f.size(), kLongest));
            D_IF_decode(decoder.get(), padded, pcm.data(), 0);
            sink = pcm[11];
        },
        rounds);
}
#endif

// A refill from a live store held level (the puts are made before each
// pass, untimed), as ratio_bench's refill: on a device without the
// handle's counters and hooks, on one with them (unity gain, no tap), with
// a gain of 150% and with the host's PCM tap.
void Refill(int rounds) {
    constexpr uint32_t kFrame = 320;  // 20 ms of PCM
    constexpr int kSteady = 16;
    struct Rig {
        CAudioFrameBuffer store;
        CAudio device;
        std::vector<uint8_t> buffer = std::vector<uint8_t>(640);
        WAVEHDR header{};
        CStreamStats stats;
        CPlayoutHooks hooks;
        bool counted = false;  // the handle's counters and hooks run
    };
    enum { kPlain, kCounted, kGained, kTapped, kRigs };
    std::vector<std::unique_ptr<Rig>> rigs;
    std::vector<uint8_t> frame(kFrame);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>(i * 7);
    }
    for (int r = 0; r < kRigs; ++r) {
        rigs.push_back(std::make_unique<Rig>());
        Rig& rig = *rigs.back();
        rig.store.AlloceBufer(0x100000);
        for (int i = 0; i < kSteady; ++i) {
            rig.store.PutFrame(frame.data(), kFrame);
        }
        rig.device.frameBuffer = &rig.store;
        rig.device.fillSize = 640;
        rig.header.lpData = reinterpret_cast<LPSTR>(rig.buffer.data());
        rig.header.dwBufferLength = 640;
        if (r != kPlain) {
            rig.counted = true;
            rig.store.SetStats(&rig.stats);
            rig.device.stats = &rig.stats;
            rig.device.hooks = &rig.hooks;
        }
    }
    rigs[kGained]->hooks.SetGain(150);
    static uint64_t tapped = 0;  // what the tap saw, so that it is not optimised out
    rigs[kTapped]->hooks.SetTap(
        [](QVUSER, const uint8_t* pcm, int32_t length, int64_t) {
            tapped += static_cast<uint64_t>(length) + pcm[length - 1];
        },
        0);
    auto refill = [](Rig& rig) {
        return [&rig] {
            for (int i = 0; i < kFrames; ++i) {
                if (!rig.counted) {
                    rig.device.FillBuffer(&rig.header);
                    continue;
                }
                // What the device's thread adds around the fill: the
                // finished buffer leaves the queue, the refilled one
                // passes the hooks and joins it again.
                rig.stats.Returned(rig.header.dwBufferLength);
                const bool fresh = rig.device.FillBuffer(&rig.header);
                rig.hooks.Process(reinterpret_cast<uint8_t*>(rig.header.lpData),
                                  rig.header.dwBufferLength, fresh, 0);
                rig.stats.Queued(rig.header.dwBufferLength);
            }
        };
    };
    auto topUp = [&frame](Rig& rig) {
        return [&rig, &frame] {
            for (int i = 0; i < kFrames; ++i) {
                rig.store.PutFrame(frame.data(), kFrame);
            }
        };
    };
    std::vector<Side> sides;
    for (const char* name : {"plain", "counted", "gained", "tapped"}) {
        Rig& rig = *rigs[sides.size()];
        sides.push_back({name, refill(rig), topUp(rig)});
    }
    const auto passes = Interleave(sides, rounds, kFrames);
    for (const auto& rig : rigs) {
        if (rig->store.GetFrameCount() != kSteady ||
            (rig->counted && rig->stats.Read(CStreamStats::kFramesPlayed) == 0)) {
            std::fprintf(stderr, "extension_bench: a refill's store left its steady state\n");
            std::exit(1);
        }
    }
    if (tapped == 0) {
        std::fprintf(stderr, "extension_bench: the PCM tap saw nothing\n");
        std::exit(1);
    }
    Report("refill with counters, queue and level / plain refill", passes, kCounted, kPlain);
    Report("refill with a gain of 150% / plain refill", passes, kGained, kPlain);
    Report("refill with a gain of 150% / refill with counters (unity gain)", passes, kGained,
           kCounted);
    Report("refill with the PCM tap / plain refill", passes, kTapped, kPlain);
    Report("refill with the PCM tap / refill with counters (no tap)", passes, kTapped, kCounted);
    qvbench::ReportTime("plain refill of a 20 ms buffer, ns", passes[kPlain]);
    qvbench::ReportTime("refill with counters, queue and level, ns", passes[kCounted]);
    qvbench::ReportTime("refill with a gain of 150%, ns", passes[kGained]);
    qvbench::ReportTime("refill with the PCM tap, ns", passes[kTapped]);
    for (const auto& rig : rigs) {
        rig->device.frameBuffer = nullptr;
    }
}

// One stream's 20 ms steps over a seeded bursty loss of 12.5% (mean burst
// 3): each step inputs its frame, if not lost, and refills one buffer, on a
// store and device that conceal against a plain pair. Each pass starts from
// the same held level (restored untimed), so both sides see the same loss.
void Concealment(int rounds) {
    constexpr int kSteady = 8;
    struct Rig {
        CAudioFrameBuffer store;
        CAudio device;
        std::vector<uint8_t> buffer = std::vector<uint8_t>(640);
        WAVEHDR header{};
        int64_t pts = 0;
    };
    const auto frames = G711Frames();
    std::vector<bool> lost(kFrames, false);
    uint32_t x = 2026;
    bool bad = false;
    for (size_t i = 0; i < lost.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        const double draw = static_cast<double>(x >> 8) / 16777216.0;
        bad = bad ? draw >= 1.0 / 3.0 : draw < 0.125 / 3.0 / 0.875;
        lost[i] = bad;
    }
    CStreamStats stats;
    Rig plain;
    Rig concealing;
    for (Rig* rig : {&plain, &concealing}) {
        rig->store.AlloceBufer(0x100000);
        rig->store.SetMode(0, 1);
        rig->device.frameBuffer = &rig->store;
        rig->device.fillSize = 640;
        rig->header.lpData = reinterpret_cast<LPSTR>(rig->buffer.data());
        rig->header.dwBufferLength = 640;
    }
    concealing.store.SetStats(&stats);
    concealing.store.SetConcealing(true);
    concealing.device.conceal = true;
    auto steps = [&frames, &lost](Rig& rig) {
        return [&rig, &frames, &lost] {
            for (int i = 0; i < kFrames; ++i) {
                rig.pts += 20;
                if (!lost[static_cast<size_t>(i)]) {
                    sink = static_cast<int>(rig.store.InputFrame(
                        frames[static_cast<size_t>(i)].data(), kFrameBytes, QVX_CODEC_PCMU, rig.pts,
                        CAudioFrameBuffer::CodecSet::kExtended));
                }
                rig.device.FillBuffer(&rig.header);
            }
        };
    };
    auto level = [&frames](Rig& rig) {
        return [&rig, &frames] {
            while (rig.store.GetFrameCount() < kSteady) {
                rig.store.InputFrame(frames[0].data(), kFrameBytes, QVX_CODEC_PCMU, rig.pts += 20,
                                     CAudioFrameBuffer::CodecSet::kExtended);
            }
        };
    };
    std::vector<Side> sides = {
        {"plain", steps(plain), level(plain)},
        {"concealing", steps(concealing), level(concealing)},
    };
    const auto passes = Interleave(sides, rounds, kFrames);
    if (stats.Read(CStreamStats::kFilledSamples) == 0) {
        std::fprintf(stderr, "extension_bench: the concealing stream concealed nothing\n");
        std::exit(1);
    }
    Report("20 ms step (input and refill) concealing / plain, 12.5% bursty loss", passes, 1, 0);
    qvbench::ReportTime("plain 20 ms step, 12.5% bursty loss, ns", passes[0]);
    qvbench::ReportTime("concealing 20 ms step, 12.5% bursty loss, ns", passes[1]);
    plain.device.frameBuffer = nullptr;
    concealing.device.frameBuffer = nullptr;
}

}  // namespace

int main() {
    const int rounds = qvbench::Rounds(300);
    G711Front("mu-law", QVX_CODEC_PCMU, rounds);
    G711Front("A-law", QVX_CODEC_PCMA, rounds);
    L16Front(rounds);
#ifdef QV_BENCH_AMR_WB
    AmrWbFront(rounds);
#endif
    Refill(rounds);
    Concealment(rounds);
    return 0;
}
