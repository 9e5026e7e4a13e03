// A real echo path: the sound server loops what the speaker plays back into
// the microphone. This program plays speech through a decoder handle while
// two talk channels record that microphone, one as it is and one cancelling
// the echo, and prints the echo return loss enhancement between them once
// the canceller has had 2 s, whole and second by second. Only the exported calls are used, so the
// same program runs natively and as a Windows program under Wine.
//
//   qv_echo_loopback SPEECH.raw SECONDS MIN_DB
//     SPEECH.raw: 8 kHz mono 16-bit little-endian samples (repeated as
//     needed). Exits 0 when the median second's figure reaches MIN_DB, 1
//     when not, 2 when the run could not be made.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "qvaudio.h"
#include "qvaudio_ext.h"

namespace {

constexpr int kRate = 8000;
constexpr int kFrame = 160;  // 20 ms

int16_t ExpandMuLaw(uint8_t code) {
    code = static_cast<uint8_t>(~code);
    const int exponent = (code >> 4) & 7;
    const int magnitude = (((code & 0x0f) << 3) + 0x84) << exponent;
    return static_cast<int16_t>((code & 0x80) != 0 ? 0x84 - magnitude : magnitude - 0x84);
}

uint8_t CompressMuLaw(int16_t sample) {
    int value = sample;
    const int sign = value < 0 ? 0x80 : 0;
    value = std::abs(value);
    if (value > 32635) {
        value = 32635;
    }
    value += 0x84;
    int exponent = 7;
    for (int mask = 0x4000; (value & mask) == 0 && exponent > 0; mask >>= 1) {
        --exponent;
    }
    const int mantissa = (value >> (exponent + 3)) & 0x0f;
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

struct Recording {
    std::mutex mutex;
    std::vector<int16_t> sound;

    static int32_t QVAPI Receive(QVUSER user, const uint8_t* packet, int32_t length, uint32_t,
                                 uint32_t) {
        auto* self = reinterpret_cast<Recording*>(user);
        std::lock_guard<std::mutex> hold(self->mutex);
        for (int32_t i = 0; i < length; ++i) {
            self->sound.push_back(ExpandMuLaw(packet[i]));
        }
        return 0;
    }
    std::vector<int16_t> Take() {
        std::lock_guard<std::mutex> hold(mutex);
        return sound;
    }
};

double Energy(const std::vector<int16_t>& x, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to && i < x.size(); ++i) {
        sum += static_cast<double>(x[i]) * x[i];
    }
    return sum;
}

double LevelDb(const std::vector<int16_t>& x, size_t from, size_t to) {
    const double count = static_cast<double>(to > from ? to - from : 1);
    return 10.0 * std::log10(Energy(x, from, to) / count / (32768.0 * 32768.0) + 1e-12);
}

// The ERLE of each second in which the echo sounds (within 20 dB of the
// whole run's level). Judged by their median: the sound server under load
// shifts its own path now and then and the canceller takes about 2 s to
// learn it again, which the whole run's figure counts as failure; a
// canceller that does not cancel, or learns its path late or wrongly, is
// short in most seconds.
std::vector<double> WindowErle(const std::vector<int16_t>& mic, const std::vector<int16_t>& out,
                               size_t from, size_t to, double micDb) {
    std::vector<double> windows;
    for (size_t at = from; at + kRate <= to; at += kRate) {
        const double level = LevelDb(mic, at, at + kRate);
        if (level >= micDb - 20.0) {
            windows.push_back(level - LevelDb(out, at, at + kRate));
        }
    }
    return windows;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<int16_t> ReadSpeech(const char* path) {
    std::vector<int16_t> speech;
    if (FILE* file = std::fopen(path, "rb")) {
        int16_t block[1024];
        size_t got = 0;
        while ((got = std::fread(block, 2, 1024, file)) > 0) {
            speech.insert(speech.end(), block, block + got);
        }
        std::fclose(file);
    }
    return speech;
}

QVHANDLE OpenTalk(uint32_t flags, Recording* into) {
    const QVX_TalkConfig config = {sizeof(QVX_TalkConfig), QVX_CODEC_PCMU, kRate, -1, 20, flags};
    QVHANDLE talk =
        QVX_OpenTalkEncode(&config, &Recording::Receive, reinterpret_cast<QVUSER>(into));
    if (talk == nullptr) {
        std::fprintf(stderr, "qv_echo_loopback: no talk channel (reason %d)\n", QVX_GetLastError());
    }
    return talk;
}

// Feeds the speech in 20 ms frames at the pace of its sound.
bool Play(QVHANDLE decoder, const std::vector<int16_t>& speech, double seconds) {
    const auto frames = static_cast<size_t>(seconds * kRate / kFrame);
    std::vector<uint8_t> frame(kFrame);
    const auto start = std::chrono::steady_clock::now();
    for (size_t f = 0; f < frames; ++f) {
        for (int i = 0; i < kFrame; ++i) {
            frame[i] = CompressMuLaw(speech[(f * kFrame + i) % speech.size()]);
        }
        if (QVX_InputAudioFrame(decoder, frame.data(), kFrame, QVX_CODEC_PCMU, kRate,
                                static_cast<int64_t>(f * 20)) != 1) {
            std::fprintf(stderr, "qv_echo_loopback: frame %zu refused\n", f);
            return false;
        }
        std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * (f + 1)));
    }
    // The store's reserve and the device's queue play out.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: qv_echo_loopback SPEECH.raw SECONDS MIN_DB\n");
        return 2;
    }
    const std::vector<int16_t> speech = ReadSpeech(argv[1]);
    const double seconds = std::atof(argv[2]);
    const double minDb = std::atof(argv[3]);
    if (speech.empty() || seconds < 3.0) {
        std::fprintf(stderr, "qv_echo_loopback: no speech in %s, or under 3 s asked\n", argv[1]);
        return 2;
    }
    Recording raw, cleaned;
    QVHANDLE rawTalk = OpenTalk(0, &raw);
    QVHANDLE cleanTalk = rawTalk != nullptr ? OpenTalk(QVX_ECHO_CANCEL, &cleaned) : nullptr;
    QVHANDLE decoder = cleanTalk != nullptr ? QV_OpenAudioDecoder(0, 2) : nullptr;
    const bool played = decoder != nullptr && Play(decoder, speech, seconds);
    if (decoder != nullptr) {
        QV_CloseAudioDecoder(decoder);
    }
    for (QVHANDLE talk : {cleanTalk, rawTalk}) {
        if (talk != nullptr) {
            QV_CloseTalkEncode(talk);
        }
    }
    if (!played) {
        return 2;
    }
    const std::vector<int16_t> mic = raw.Take();
    const std::vector<int16_t> out = cleaned.Take();
    // From 2 s of far end on, to the end of the shorter recording.
    const size_t from = 2 * kRate + 4 * kFrame;
    const size_t to = std::min(mic.size(), out.size());
    if (to < from + kRate) {
        std::fprintf(stderr, "qv_echo_loopback: recorded %zu and %zu samples only\n", mic.size(),
                     out.size());
        return 2;
    }
    const double micDb = LevelDb(mic, from, to);
    if (micDb < -50.0) {
        std::fprintf(stderr, "qv_echo_loopback: the microphone heard no echo (%.1f dBFS)\n", micDb);
        return 2;
    }
    const double erle = micDb - LevelDb(out, from, to);
    const std::vector<double> windows = WindowErle(mic, out, from, to, micDb);
    if (windows.size() < 3) {
        std::fprintf(stderr, "qv_echo_loopback: the echo sounded in %zu seconds only\n",
                     windows.size());
        return 2;
    }
    const double median = Median(windows);
    std::printf(
        "echo loopback: microphone %.1f dBFS, cancelled %.1f dBFS: ERLE %.2f dB (%.1f s); "
        "second by second, median %.2f dB of %zu, lowest %.2f dB\n",
        micDb, LevelDb(out, from, to), erle, static_cast<double>(to - from) / kRate, median,
        windows.size(), *std::min_element(windows.begin(), windows.end()));
    return median >= minDb ? 0 : 1;
}
