// A 16 kHz decoder handle of qvaudio.dll under Wine, the test's PulseAudio
// server as the sound card, its speakers also recorded at 16 kHz: a 6 kHz
// tone (L16) is heard there, above what 8 kHz could carry, and AMR-WB frames
// are handed to the device exactly as opencore decodes them.
#if defined(QV_EXTENSIONS_BUILT) && defined(QV_HAVE_AMRWB)
#include <gtest/gtest.h>

#include <windows.h>

#include <opencore-amrwb/dec_if.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "library_api.h"
#include "loaded_library.h"
#include "qvaudio_ext.h"
#include "signal_tools.h"

namespace {

constexpr int32_t kWide = 16000;
constexpr size_t kFrameSamples = 320;
constexpr int32_t kAhead = 25;  // frames held before the next is fed
constexpr DWORD kDrainLimitMs = 10000;
constexpr DWORD kTailMs = 700;
constexpr double kPi = 3.14159265358979323846;
// Mode 8 (23.85 kbit/s), quality bit set: 60 payload bytes.
constexpr uint8_t kMode8 = 8 << 3 | 0x04;
constexpr size_t kMode8Bytes = 1 + 60;

struct Tapped {
    std::mutex mutex;
    Pcm fresh;  // the samples of buffers that held a frame
};

void QVAPI Take(QVUSER user, const uint8_t* pcm, int32_t length, int64_t pts) {
    auto* tapped = reinterpret_cast<Tapped*>(user);
    if (pts == 0) {
        return;  // silence or a replay
    }
    std::lock_guard<std::mutex> hold(tapped->mutex);
    const size_t at = tapped->fresh.size();
    tapped->fresh.resize(at + static_cast<size_t>(length) / 2);
    std::memcpy(tapped->fresh.data() + at, pcm, static_cast<size_t>(length / 2) * 2);
}

// The share of x's energy at hz, x at 16 kHz (1 for a pure tone).
double ShareAt(const Pcm& x, size_t from, size_t count, double hz) {
    double re = 0, im = 0, energy = 0;
    for (size_t n = 0; n < count; ++n) {
        const double v = x[from + n];
        re += v * std::cos(2 * kPi * hz * static_cast<double>(n) / kWide);
        im += v * std::sin(2 * kPi * hz * static_cast<double>(n) / kWide);
        energy += v * v;
    }
    return energy > 0 ? 2.0 * (re * re + im * im) / (static_cast<double>(count) * energy) : 0;
}

TEST(WidebandSound, A16kHzHandlePlaysA6kHzToneAndAmrWbAsOpencoreDecodesIt) {
    LoadedLibrary library(ProgramFolder() + "qvaudio.dll");
    ASSERT_TRUE(library.Loaded());
    LibraryApi api(library);
    ASSERT_TRUE(api.Complete());
    MonitorRecording monitor("QV_MONITOR_WIDE_RAW");
    ASSERT_TRUE(monitor.Available()) << "QV_MONITOR_WIDE_RAW names the speakers at 16 kHz";
    auto open = library.Get<decltype(&QVX_OpenAudioDecoder)>("QVX_OpenAudioDecoder");
    auto input = library.Get<decltype(&QVX_InputAudioFrame)>("QVX_InputAudioFrame");
    auto setTap = library.Get<decltype(&QVX_SetPcmCallback)>("QVX_SetPcmCallback");
    ASSERT_TRUE(open && input && setTap);

    // 1 s of the tone as L16, then 2 s of AMR-WB frames of every bit pattern
    // a counter makes (a decoder takes any payload).
    std::vector<std::vector<uint8_t>> frames;
    Pcm expected;
    for (size_t f = 0; f < 50; ++f) {
        std::vector<uint8_t> frame;
        for (size_t k = 0; k < kFrameSamples; ++k) {
            const double t = static_cast<double>(f * kFrameSamples + k) / kWide;
            const auto s = static_cast<int16_t>(8000 * std::sin(2 * kPi * 6000 * t));
            expected.push_back(s);
            frame.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
            frame.push_back(static_cast<uint8_t>(s & 0xFF));
        }
        frames.push_back(frame);
    }
    const size_t wideFrames = frames.size();
    void* reference = D_IF_init();
    uint32_t bits = 12345;
    for (size_t f = 0; f < 100; ++f) {
        std::vector<uint8_t> frame(kMode8Bytes + 1, 0);  // a byte the decoder may read past
        frame[0] = kMode8;
        for (size_t k = 1; k < kMode8Bytes; ++k) {
            bits = bits * 1103515245u + 12345u;
            frame[k] = static_cast<uint8_t>(bits >> 24);
        }
        int16_t pcm[kFrameSamples];
        D_IF_decode(reference, frame.data(), pcm, 0);
        expected.insert(expected.end(), pcm, pcm + kFrameSamples);
        frame.pop_back();
        frames.push_back(frame);
    }
    D_IF_exit(reference);

    QVX_DecoderConfig config{sizeof config, 0, 1, kWide, -1, 0};
    QVHANDLE decoder = open(&config);
    ASSERT_NE(decoder, nullptr);
    Tapped tapped;
    ASSERT_EQ(setTap(decoder, Take, reinterpret_cast<QVUSER>(&tapped)), 1);
    const size_t mark = monitor.Mark();
    int64_t pts = 40;
    for (size_t f = 0; f < frames.size(); ++f) {
        for (DWORD waited = 0; api.getFrames(decoder) >= kAhead && waited < kDrainLimitMs;
             waited += 5) {
            Sleep(5);
        }
        const bool l16 = f < wideFrames;
        ASSERT_EQ(input(decoder, frames[f].data(), static_cast<int32_t>(frames[f].size()),
                        l16 ? QVX_CODEC_L16 : QVX_CODEC_AMR_WB, kWide, pts),
                  1)
            << "frame " << f;
        pts += 20;
    }
    for (DWORD waited = 0; api.getFrames(decoder) > 0 && waited < kDrainLimitMs; waited += 20) {
        Sleep(20);
    }
    Sleep(kTailMs);
    const Pcm recording = monitor.Since(mark);
    setTap(decoder, nullptr, 0);
    EXPECT_EQ(api.closeDecoder(decoder), 1);

    {
        std::lock_guard<std::mutex> hold(tapped.mutex);
        EXPECT_TRUE(tapped.fresh == expected)
            << "handed " << tapped.fresh.size() << " samples of " << expected.size();
    }
    // The loudest half second of the recording at 6 kHz, where the tone is.
    const size_t span = kWide / 2;
    ASSERT_GT(recording.size(), span);
    double best = 0;
    for (size_t at = 0; at + span <= recording.size(); at += kFrameSamples) {
        best = std::max(best, ShareAt(recording, at, span, 6000.0));
    }
    std::printf("wideband: the strongest 6 kHz share of a half second is %.3f\n", best);
    EXPECT_GT(best, 0.8) << "6 kHz reached the speakers";
}

}  // namespace
#endif
