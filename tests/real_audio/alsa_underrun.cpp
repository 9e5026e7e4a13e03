// Plays a 440 Hz tone through the WinMM layer in two bursts of 0.48 s with
// 0.8 s of nothing queued between them, long enough for the device to run
// dry. The second burst is heard only if the driver recovers from the
// underrun; real_audio.sh records both and counts the sounding time.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/win32.h"

namespace {

constexpr int kBuffers = 12;
constexpr int kSamples = 320;  // 40 ms
std::atomic<int> g_done{0};

void CALLBACK OnDone(HDRVR, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    if (message == WOM_DONE)
        ++g_done;
}

bool WaitFor(int count) {
    for (int i = 0; i < 500 && g_done < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return g_done >= count;
}

}  // namespace

int main() {
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    HWAVEOUT out = nullptr;
    if (waveOutOpen(&out, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&OnDone), 0,
                    CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        std::fprintf(stderr, "alsa_underrun: no output device\n");
        return 2;
    }
    std::vector<std::vector<int16_t>> pcm(kBuffers, std::vector<int16_t>(kSamples));
    std::vector<WAVEHDR> headers(kBuffers);
    for (int b = 0; b < kBuffers; ++b) {
        for (int i = 0; i < kSamples; ++i) {
            pcm[b][i] = int16_t(12000 * std::sin(2 * M_PI * 440 * (b * kSamples + i) / 8000.0));
        }
        headers[b] = WAVEHDR{};
        headers[b].lpData = reinterpret_cast<LPSTR>(pcm[b].data());
        headers[b].dwBufferLength = kSamples * 2;
        waveOutPrepareHeader(out, &headers[b], sizeof(WAVEHDR));
    }
    int expected = 0;
    for (int burst = 0; burst < 2; ++burst) {
        if (burst > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
        for (WAVEHDR& h : headers)
            waveOutWrite(out, &h, sizeof(WAVEHDR));
        expected += kBuffers;
        if (!WaitFor(expected)) {
            std::fprintf(stderr, "alsa_underrun: burst %d did not finish\n", burst + 1);
            return 1;
        }
    }
    // Let the device play out what it holds before the reset drops it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    waveOutReset(out);
    for (WAVEHDR& h : headers)
        waveOutUnprepareHeader(out, &h, sizeof(WAVEHDR));
    waveOutClose(out);
    std::printf("alsa_underrun: two bursts written\n");
    return 0;
}
