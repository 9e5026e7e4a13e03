// What AAC decoding costs beside the codecs the library had: one second of
// sound decoded by each bare decoder, AAC-LC at 16 kHz mono 32 kbit/s
// (frames our encoder makes of a speech-like signal), AMR 12.2 and G.711
// mu-law, interleaved round by round (support/interleave.h), each pass's
// time per 20 ms of sound. One JSON line per pair: AAC against AMR, AAC
// against G.711, AMR against G.711. Then the library's path for the same
// frames: QVX_InputAudioFrame on an 8000 and a 16000 handle (the ADTS
// checks, the 20 ms pieces, the resampling to 8 kHz, the store) against
// the bare decoder call it makes, interleaved the same way.
//
//   aac_bench        QV_RATIO_ROUNDS sets the rounds (default 300).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "aac/aac_decoder.h"
#include "aac/aac_encoder.h"
#include "amr_dec.h"
#include "framebuffer/g711_decoder.h"
#include "platform/posix/testing/virtual_audio.h"
#include "qvaudio_ext.h"
#include "support/amr_frames.h"
#include "support/interleave.h"

namespace {

using qvbench::Interleave;
using qvbench::Report;
using qvbench::Side;

constexpr int kRate = 16000;
constexpr int kBitRate = 32000;
constexpr int kPieces = 50;  // 20 ms pieces in one pass: one second
constexpr double kPi = 3.14159265358979323846;

volatile int sink;

// One second and a frame of a voice-like signal: a gliding pitch with its
// harmonics under a slow syllable envelope, and a little noise, so that the
// encoder spends its bits as on speech rather than on a still tone.
std::vector<int16_t> Voice(size_t samples) {
    std::vector<int16_t> pcm(samples);
    uint32_t x = 777;
    double phase = 0;
    for (size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / kRate;
        phase += 2 * kPi * (140 + 40 * std::sin(2 * kPi * 1.3 * t)) / kRate;
        double v = 0;
        for (int h = 1; h <= 12; ++h) {
            v += std::sin(h * phase) / h;
        }
        x = x * 1103515245u + 12345u;
        const double noise = (static_cast<double>(x >> 16) / 65535.0 - 0.5) * 0.1;
        const double envelope = 0.5 + 0.5 * std::sin(2 * kPi * 3 * t);
        pcm[i] = static_cast<int16_t>(std::lround(6000 * envelope * (v + noise)));
    }
    return pcm;
}

std::vector<std::vector<uint8_t>> AacFrames() {
    std::unique_ptr<CAacEncoder> encoder = CAacEncoder::Create(kRate, kBitRate);
    if (!encoder) {
        return {};
    }
    const int blocks = kRate / CAacEncoder::kFrameSamples + 2;
    const std::vector<int16_t> pcm =
        Voice(static_cast<size_t>(blocks) * CAacEncoder::kFrameSamples);
    std::vector<std::vector<uint8_t>> frames;
    uint8_t frame[CAacEncoder::kMostFrameBytes];
    for (int b = 0; b < blocks; ++b) {
        encoder->Encode(pcm.data() + static_cast<size_t>(b) * CAacEncoder::kFrameSamples);
        for (int32_t length; (length = encoder->NextFrame(frame)) > 0;) {
            frames.emplace_back(frame, frame + length);
        }
    }
    return frames;
}

// One handle's input of the frames of one second against the bare decode
// of the same frames. The handle is live without the re-open, on a device
// never stepped: its store fills, then drops its oldest frame for each new
// one, as one that plays out keeps level.
int HandleCost(const std::vector<std::vector<uint8_t>>& aac, size_t perPass, int32_t rate,
               int rounds) {
    platform::UseVirtualAudio();
    QVX_DecoderConfig config{sizeof config, 0, 2, rate, -1, 0};
    QVHANDLE handle = QVX_OpenAudioDecoder(&config);
    std::unique_ptr<CAacDecoder> decoder = CAacDecoder::Create();
    if (handle == nullptr || !decoder) {
        std::fprintf(stderr, "aac_bench: no %d Hz handle (%d)\n", rate, QVX_GetLastError());
        return 1;
    }
    std::vector<int16_t> pcm(CAacDecoder::kMostSamples);
    const int64_t frameMs = CAacEncoder::kFrameSamples * 1000 / kRate;
    int64_t pts = 0;
    int refused = 0;
    size_t bareNext = 0;
    size_t handleNext = 0;
    std::vector<Side> sides = {
        {"bare",
         [&] {
             for (size_t i = 0; i < perPass; ++i, bareNext = (bareNext + 1) % aac.size()) {
                 int32_t frameRate = 0;
                 const auto& f = aac[bareNext];
                 sink = decoder->Decode(f.data(), static_cast<int32_t>(f.size()), pcm.data(),
                                        CAacDecoder::kMostSamples, &frameRate);
             }
         }},
        {"handle",
         [&] {
             for (size_t i = 0; i < perPass; ++i, handleNext = (handleNext + 1) % aac.size()) {
                 const auto& f = aac[handleNext];
                 refused += QVX_InputAudioFrame(handle, f.data(), static_cast<int32_t>(f.size()),
                                                QVX_CODEC_AAC, 0, pts += frameMs) != 1;
             }
         }},
    };
    const auto passes = Interleave(sides, rounds, static_cast<int>(perPass));
    QVX_DecoderStats stats{};
    stats.size = sizeof stats;
    const bool counted = QVX_GetStats(handle, &stats) == 1;
    QV_CloseAudioDecoder(handle);
    platform::virtual_audio::Reset();
    // Times of frames the handle refused or dropped would mean nothing.
    if (refused != 0 || !counted || stats.framesUndecodable != 0) {
        std::fprintf(stderr, "aac_bench: the %d Hz handle took %d frames badly\n", rate,
                     refused + static_cast<int>(stats.framesUndecodable));
        return 1;
    }
    const std::string at = std::to_string(rate) + " Hz handle";
    Report("QVX_InputAudioFrame / bare decode, AAC-LC 16 kHz 32 kbit/s, " + at, passes, 1, 0);
    qvbench::ReportTime("bare AAC decode of a 64 ms frame, ns", passes[0]);
    qvbench::ReportTime("QVX_InputAudioFrame of a 64 ms AAC frame, " + at + ", ns", passes[1]);
    return 0;
}

}  // namespace

int main() {
    const int rounds = qvbench::Rounds(300);
    const auto aac = AacFrames();
    // 15.6 frames of 1024 samples are one second: 15 and the 16th counted
    // as the share of it that falls in the second.
    const size_t aacFrames = kRate / CAacEncoder::kFrameSamples + 1;
    if (aac.size() < aacFrames) {
        std::fprintf(stderr, "aac_bench: no AAC frames (%s)\n", CAacDecoder::Unavailable());
        return 1;
    }
    const auto amr = qvbench::AmrFrames(kPieces);
    std::vector<std::vector<uint8_t>> g711(kPieces, std::vector<uint8_t>(160));
    uint32_t x = 99;
    for (auto& frame : g711) {
        for (uint8_t& code : frame) {
            x = x * 1103515245u + 12345u;
            code = static_cast<uint8_t>(x >> 24);
        }
    }
    std::unique_ptr<CAacDecoder> decoder = CAacDecoder::Create();
    AmrHandle amrState = 0;
    if (!decoder || AMR_Decode_Init(&amrState) != 0) {
        std::fprintf(stderr, "aac_bench: a decoder did not open\n");
        return 1;
    }
    std::vector<int16_t> pcm(CAacDecoder::kMostSamples);
    // Every frame decodes to a frame's sound, or the times mean nothing.
    for (const auto& frame : aac) {
        int32_t rate = 0;
        const int32_t count = decoder->Decode(frame.data(), static_cast<int32_t>(frame.size()),
                                              pcm.data(), CAacDecoder::kMostSamples, &rate);
        if (count < 0 || (&frame != &aac.front() && count != CAacEncoder::kFrameSamples)) {
            std::fprintf(stderr, "aac_bench: frame %zu decoded to %d samples\n",
                         static_cast<size_t>(&frame - aac.data()), count);
            return 1;
        }
    }
    // The AAC pass decodes the frames of one second of sound and a frame
    // more; its time is scaled to the second.
    const double aacScale =
        static_cast<double>(kRate) / static_cast<double>(aacFrames * CAacEncoder::kFrameSamples);
    size_t next = 0;
    std::vector<Side> sides = {
        {"aac",
         [&] {
             for (size_t i = 0; i < aacFrames; ++i, next = (next + 1) % aac.size()) {
                 int32_t rate = 0;
                 sink = decoder->Decode(aac[next].data(), static_cast<int32_t>(aac[next].size()),
                                        pcm.data(), CAacDecoder::kMostSamples, &rate);
             }
         }},
        {"amr",
         [&] {
             for (const auto& frame : amr) {
                 sink = AMR_Decode_Frame(amrState, frame.data(), pcm.data(), 0);
             }
         }},
        {"g711",
         [&] {
             for (const auto& frame : g711) {
                 CG711Decoder::Decode(CG711Decoder::Law::kMuLaw, frame.data(), 160, pcm.data());
                 sink = pcm[17];
             }
         }},
    };
    qvbench::Passes passes = Interleave(sides, rounds, kPieces);
    for (double& ns : passes[0]) {
        ns *= aacScale;
    }
    Report("AAC-LC 16 kHz 32 kbit/s decode per 20 ms, against AMR 12.2", passes, 0, 1);
    Report("AAC-LC 16 kHz 32 kbit/s decode per 20 ms, against G.711 mu-law", passes, 0, 2);
    Report("AMR 12.2 decode per 20 ms, against G.711 mu-law", passes, 1, 2);
    AMR_Decode_Exit(&amrState);
    if (HandleCost(aac, aacFrames, 8000, rounds) != 0 ||
        HandleCost(aac, aacFrames, 16000, rounds) != 0) {
        return 1;
    }
    return 0;
}
