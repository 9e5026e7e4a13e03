// Every ratio the library is held to, each measured with both sides
// interleaved in this one process (support/interleave.h): rounds alternate
// the sides over the same frames, and a run prints one JSON line per
// measure with the median and quartiles of the per-round ratios.
//
//   ratio_bench [SPANDSP_O3_LIBRARY]
//
// The library path (or QV_SPANDSP_O3) is spandsp rebuilt at -O3
// (bench/spandsp_o3.sh); Debian's build is loaded beside it. Without it the
// -O3 rows are missing and the run fails. QV_RATIO_ROUNDS sets the rounds.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "amr_dec.h"
#include "device/audio.h"
#include "framebuffer/audio_frame_buffer.h"
#include "hi_voice.h"
#include "platform/posix/testing/virtual_audio.h"
#include "qvaudio.h"
#include "support/amr_frames.h"
#include "support/interleave.h"
#include "support/spandsp_peer.h"
#include "talk/talk_packet.h"
#include "talk/voice_encoder.h"

namespace {

using qvbench::Interleave;
using qvbench::Report;
using qvbench::Side;

constexpr int kSamples = 320;
constexpr int kFrames = 50;  // one pass: 2 s of voice-engine frames, 1 s of AMR

// Two seconds of a voiced sound: a gliding pitch with its harmonics, a
// syllable envelope and a little noise.
std::vector<int16_t> SpeechLike() {
    std::vector<int16_t> pcm(kSamples * kFrames);
    std::mt19937 rng(12345);
    std::normal_distribution<double> noise(0.0, 300.0);
    double phase = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        double t = static_cast<double>(i) / 8000.0;
        double pitch = 120.0 + 40.0 * std::sin(2 * M_PI * 0.7 * t);
        phase += 2 * M_PI * pitch / 8000.0;
        double voiced = 0;
        for (int h = 1; h <= 12; ++h) {
            voiced += std::sin(h * phase) / h;
        }
        double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * t);
        double value = 9000.0 * envelope * voiced + noise(rng);
        pcm[i] = static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, value)));
    }
    return pcm;
}

const std::vector<int16_t> kSignal = SpeechLike();

const int16_t* FrameAt(int i) {
    return &kSignal[static_cast<size_t>(i) * kSamples];
}

// The engine's frames of the signal for codecId.
std::vector<std::vector<uint8_t>> EngineFrames(int codecId) {
    alignas(8) uint8_t state[HI_VOICE_STATE_SIZE_G726] = {};
    HI_VOICE_EncReset(state, codecId);
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < kFrames; ++i) {
        uint8_t out[HI_VOICE_MAX_FRAME_BYTES];
        if (HI_VOICE_EncodeFrame(state, FrameAt(i), out, kSamples) != 0) {
            std::fprintf(stderr, "ratio_bench: the engine did not encode\n");
            std::exit(1);
        }
        frames.emplace_back(out, out + 4 + 2 * out[2]);
    }
    return frames;
}

volatile int sink;

// Our engine against spandsp (Debian's build and the -O3 one) on one codec.
void Codecs(const char* codec, int codecId, bool g726, qvbench::SpandspPeer& debian,
            qvbench::SpandspPeer* o3, int rounds, const char* op, double limit) {
    const auto frames = EngineFrames(codecId);
    std::vector<int16_t> pcm(HI_VOICE_MAX_PCM_BYTES / 2);
    uint8_t out[HI_VOICE_MAX_FRAME_BYTES];

    alignas(8) uint8_t ourDec[HI_VOICE_STATE_SIZE_G726] = {};
    alignas(8) uint8_t ourEnc[HI_VOICE_STATE_SIZE_G726] = {};
    HI_VOICE_DecReset(ourDec, codecId);
    HI_VOICE_EncReset(ourEnc, codecId);
    struct Peer {
        qvbench::SpandspPeer* lib;
        g726_state_t* g726Dec;
        g726_state_t* g726Enc;
        ima_adpcm_state_t* imaDec;
        ima_adpcm_state_t* imaEnc;
    };
    std::vector<Peer> peers;
    for (qvbench::SpandspPeer* lib : {&debian, o3}) {
        if (lib == nullptr) {
            continue;
        }
        peers.push_back(
            {lib, lib->g726Init(nullptr, 16000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT),
             lib->g726Init(nullptr, 16000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT),
             lib->imaInit(nullptr, IMA_ADPCM_DVI4, 0), lib->imaInit(nullptr, IMA_ADPCM_DVI4, 0)});
    }

    // Decode: ours takes the whole engine frame; spandsp the payload behind
    // its four header bytes.
    std::vector<Side> decode = {{"ours", [&] {
                                     int16_t count = 0;
                                     for (const auto& f : frames) {
                                         sink = HI_VOICE_DecodeFrame(ourDec, f.data(), pcm.data(),
                                                                     &count);
                                     }
                                 }}};
    std::vector<Side> encode = {{"ours", [&] {
                                     for (int i = 0; i < kFrames; ++i) {
                                         sink = HI_VOICE_EncodeFrame(ourEnc, FrameAt(i), out,
                                                                     kSamples);
                                     }
                                 }}};
    for (Peer& p : peers) {
        decode.push_back(
            {"peer", [&p, &frames, &pcm, g726] {
                 for (const auto& f : frames) {
                     const int bytes = static_cast<int>(f.size() - 4);
                     sink = g726 ? p.lib->g726Decode(p.g726Dec, pcm.data(), f.data() + 4, bytes)
                                 : p.lib->imaDecode(p.imaDec, pcm.data(), f.data() + 4, bytes);
                 }
             }});
        encode.push_back({"peer", [&p, &out, g726] {
                              for (int i = 0; i < kFrames; ++i) {
                                  sink =
                                      g726 ? p.lib->g726Encode(p.g726Enc, out, FrameAt(i), kSamples)
                                           : p.lib->imaEncode(p.imaEnc, out, FrameAt(i), kSamples);
                              }
                          }});
    }
    for (auto* sides : {&decode, &encode}) {
        const char* what = sides == &decode ? "decode" : "encode";
        const auto passes = Interleave(*sides, rounds, kFrames);
        Report(std::string(codec) + " " + what + ", ours / spandsp (Debian)", passes, 0, 1);
        if (o3 != nullptr) {
            Report(std::string(codec) + " " + what + ", ours / spandsp -O3", passes, 0, 2, op,
                   limit);
        }
    }
    for (Peer& p : peers) {
        p.lib->g726Free(p.g726Dec);
        p.lib->g726Free(p.g726Enc);
        p.lib->imaFree(p.imaDec);
        p.lib->imaFree(p.imaEnc);
    }
}

// One codec's frames through a decoder handle's QV_InputAudioBuffer, and
// through a store's InputFrame, against the bare decoder call.
void Fronts(const char* codec, int32_t type, const std::vector<std::vector<uint8_t>>& frames,
            int rounds) {
    const int codecId = type == 2 ? HI_VOICE_CODEC_G726_16 : HI_VOICE_CODEC_DVI4;
    alignas(8) uint8_t voice[HI_VOICE_STATE_SIZE_G726] = {};
    AmrHandle amr = 0;
    if (type == 1) {
        AMR_Decode_Init(&amr);
    } else {
        HI_VOICE_DecReset(voice, codecId);
    }
    std::vector<int16_t> pcm(HI_VOICE_MAX_PCM_BYTES / 2);

    // A handle in live mode without the re-open, on a device that is never
    // stepped: its store fills, then drops its oldest frame for each new one.
    platform::UseVirtualAudio();
    QVHANDLE handle = QV_OpenAudioDecoder(0, 2);
    if (handle == nullptr) {
        std::fprintf(stderr, "ratio_bench: no decoder handle\n");
        std::exit(1);
    }
    CAudioFrameBuffer store;
    store.AlloceBufer(0x100000);
    uint32_t pts = 0;
    int64_t storePts = 0;
    const int32_t step = type == 1 ? 20 : 40;

    std::vector<Side> sides = {
        {"bare",
         [&] {
             for (const auto& f : frames) {
                 if (type == 1) {
                     sink = AMR_Decode_Frame(amr, f.data(), pcm.data(), 0);
                 } else {
                     int16_t count = 0;
                     sink = HI_VOICE_DecodeFrame(voice, f.data(), pcm.data(), &count);
                 }
             }
         }},
        {"handle",
         [&] {
             for (const auto& f : frames) {
                 sink = QV_InputAudioBuffer(handle, f.data(), static_cast<int32_t>(f.size()), type,
                                            pts += step, 0);
             }
         }},
        {"store",
         [&] {
             for (const auto& f : frames) {
                 sink = static_cast<int>(store.InputFrame(f.data(), static_cast<int32_t>(f.size()),
                                                          type, storePts += step));
             }
         }},
    };
    const auto passes = Interleave(sides, rounds, static_cast<int>(frames.size()));
    Report(std::string("QV_InputAudioBuffer / bare codec call, ") + codec, passes, 1, 0,
           "<=", 1.05);
    Report(std::string("InputFrame / bare codec call, ") + codec, passes, 2, 0);
    QV_CloseAudioDecoder(handle);
    if (amr != 0) {
        AMR_Decode_Exit(&amr);
    }
    platform::virtual_audio::Reset();
}

// One output buffer's refill as the device does it (CAudio::FillBuffer:
// GetFrame into the buffer and its queued length) from a live store held
// between its threshold and its excess, against a bare 640-byte copy out of
// a ring of the store's size. The puts that keep the store level are made
// before each pass, untimed.
void Refill(int rounds) {
    constexpr int32_t kRing = 0x100000;
    constexpr uint32_t kFrame = 640;
    constexpr int kSteady = 16;
    CAudioFrameBuffer store;
    store.AlloceBufer(kRing);
    std::vector<uint8_t> frame(kFrame, 2);
    for (int i = 0; i < kSteady; ++i) {
        store.PutFrame(frame.data(), kFrame);
    }
    CAudio device;
    device.frameBuffer = &store;
    device.fillSize = kFrame;
    std::vector<uint8_t> buffer(kFrame);
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(buffer.data());
    header.dwBufferLength = kFrame;

    std::unique_ptr<uint8_t[]> ring(new uint8_t[kRing]);
    std::memset(ring.get(), 1, kRing);
    std::vector<uint8_t> out(kFrame);
    uint32_t read = 0;

    std::vector<Side> sides = {
        {"refill",
         [&] {
             for (int i = 0; i < kFrames; ++i) {
                 device.FillBuffer(&header);
             }
         },
         [&] {
             for (int i = 0; i < kFrames; ++i) {
                 store.PutFrame(frame.data(), kFrame);
             }
         }},
        {"copy",
         [&] {
             for (int i = 0; i < kFrames; ++i) {
                 uint32_t first = std::min<uint32_t>(kFrame, kRing - read);
                 std::memcpy(out.data(), ring.get() + read, first);
                 std::memcpy(out.data() + first, ring.get(), kFrame - first);
                 read = (read + kFrame) % kRing;
                 sink = out[read % kFrame];
             }
         }},
    };
    const auto passes = Interleave(sides, rounds, kFrames);
    if (store.GetFrameCount() != kSteady || device.missedBuffers.load() != 0) {
        std::fprintf(stderr, "ratio_bench: the refill's store left its steady state\n");
        std::exit(1);
    }
    qvbench::ReportTime("refill of one output buffer (GetFrame + fill), ns", passes[0], "<", 1000);
    Report("refill / bare 640-byte copy", passes, 0, 1);
    device.frameBuffer = nullptr;
}

// One talk buffer (640 bytes of PCM) made into a packet, against the
// engine's bare encode of the same samples.
void Talk(int rounds) {
    alignas(8) uint8_t engine[HI_VOICE_STATE_SIZE_G726] = {};
    HI_VOICE_EncReset(engine, HI_VOICE_CODEC_G726_16);
    CVoiceEncoder encoder;
    if (encoder.ResetEncoder() != 0) {
        std::fprintf(stderr, "ratio_bench: the engine refused the reset\n");
        std::exit(1);
    }
    uint8_t header[kTalkHeaderSize] = {};
    InitTalkHeader(header);
    std::vector<uint8_t> packet(kTalkPacketBufferSize);
    uint8_t out[HI_VOICE_MAX_FRAME_BYTES];
    std::vector<Side> sides = {
        {"packet",
         [&] {
             for (int i = 0; i < kFrames; ++i) {
                 sink = BuildTalkPacket(encoder, FrameAt(i), 2 * kSamples, header, packet.data());
             }
         }},
        {"engine",
         [&] {
             for (int i = 0; i < kFrames; ++i) {
                 sink = HI_VOICE_EncodeFrame(engine, FrameAt(i), out, kSamples);
             }
         }},
    };
    Report("talk buffer: encode + packet / bare engine encode", Interleave(sides, rounds, kFrames),
           0, 1);
}

}  // namespace

int main(int argc, char** argv) {
    const char* o3Path = argc > 1 ? argv[1] : std::getenv("QV_SPANDSP_O3");
    const int rounds = qvbench::Rounds(300);
    qvbench::SpandspPeer debian("libspandsp.so.2");
    if (!debian.ok()) {
        std::fprintf(stderr, "ratio_bench: Debian's spandsp: %s\n", debian.error().c_str());
        return 1;
    }
    std::unique_ptr<qvbench::SpandspPeer> o3;
    if (o3Path != nullptr) {
        o3 = std::make_unique<qvbench::SpandspPeer>(o3Path);
        if (!o3->ok()) {
            std::fprintf(stderr, "ratio_bench: %s: %s\n", o3Path, o3->error().c_str());
            return 1;
        }
    }
    // QV_RATIO_ONLY=WORD runs the groups whose name holds WORD (for profiling).
    const char* only = std::getenv("QV_RATIO_ONLY");
    auto wanted = [only](const char* group) {
        return only == nullptr || std::strstr(group, only) != nullptr;
    };
    if (wanted("codec G.726")) {
        Codecs("G.726-16", HI_VOICE_CODEC_G726_16, true, debian, o3.get(), rounds, "<=", 0.6);
    }
    if (wanted("codec DVI4")) {
        Codecs("DVI4", HI_VOICE_CODEC_DVI4, false, debian, o3.get(), rounds, "<=", 0.8);
    }
    if (wanted("front AMR")) {
        Fronts("AMR 12.2", 1, qvbench::AmrFrames(kFrames), rounds);
    }
    if (wanted("front G.726")) {
        Fronts("G.726-16", 2, EngineFrames(HI_VOICE_CODEC_G726_16), rounds);
    }
    if (wanted("front DVI4")) {
        Fronts("DVI4", 3, EngineFrames(HI_VOICE_CODEC_DVI4), rounds);
    }
    if (wanted("refill")) {
        Refill(rounds);
    }
    if (wanted("talk")) {
        Talk(rounds);
    }
    return o3 != nullptr ? 0 : 1;
}
