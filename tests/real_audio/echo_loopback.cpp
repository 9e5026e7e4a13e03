// A real echo path: the sound server loops what the speaker plays back into
// the microphone. This program plays speech through a decoder handle while
// two talk channels record that microphone, one as it is and one cancelling
// the echo, and prints the echo return loss enhancement between them once
// the canceller has had 2 s, whole and second by second. Only the exported calls are used, so the
// same program runs natively and as a Windows program under Wine.
//
// A sound server (Wine's above all) now and then moves its own path: the
// echo comes 40 or 60 ms later or earlier than a second before, and any
// canceller must learn it again. Where the echo sits is measured from the
// microphone as it came against the speech played, with nothing of the
// library's; a second is judged only when the echo did not move in it or
// the two seconds before.
//
//   qv_echo_loopback SPEECH.raw SECONDS MIN_DB
//     SPEECH.raw: 8 kHz mono 16-bit little-endian samples (repeated as
//     needed). Exits 0 when the median judged second reaches MIN_DB, 1
//     when not, 2 when the run could not be made, 3 when the path moved so
//     often that fewer than three seconds could be judged (run it again).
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

// Sound averaged over 8 samples (1 kHz), enough to find an echo to 1 ms.
constexpr int kDecimation = 8;
constexpr int kLowRate = kRate / kDecimation;

std::vector<float> Decimate(const std::vector<int16_t>& x) {
    std::vector<float> low(x.size() / kDecimation);
    for (size_t k = 0; k < low.size(); ++k) {
        float sum = 0;
        for (int i = 0; i < kDecimation; ++i) {
            sum += x[k * kDecimation + static_cast<size_t>(i)];
        }
        low[k] = sum / kDecimation;
    }
    return low;
}

// How many 1 kHz samples after it was played the microphone's second from
// `second` on hears the speech, or -1 where no echo stands out.
int EchoLag(const std::vector<float>& mic, const std::vector<float>& played, size_t second) {
    // The store's reserve, the queues, the loop, and a sound server that
    // takes a second or more to start one of the two streams.
    constexpr int kMaxLag = 4 * kLowRate;
    const size_t begin = second * kLowRate;
    if (begin + kLowRate > mic.size()) {
        return -1;
    }
    double micEnergy = 0;
    for (size_t k = begin; k < begin + kLowRate; ++k) {
        micEnergy += static_cast<double>(mic[k]) * mic[k];
    }
    double best = 0;
    int bestLag = -1;
    for (int lag = 0; lag <= kMaxLag && static_cast<size_t>(lag) <= begin; ++lag) {
        double product = 0;
        double farEnergy = 0;
        for (size_t k = begin; k < begin + kLowRate; ++k) {
            const size_t p = k - static_cast<size_t>(lag);
            const double far = p < played.size() ? played[p] : 0.0;
            product += mic[k] * far;
            farEnergy += far * far;
        }
        const double norm = std::sqrt(micEnergy * farEnergy);
        const double correlation = norm > 0 ? product / norm : 0.0;
        if (correlation > best) {
            best = correlation;
            bestLag = lag;
        }
    }
    return best >= 0.5 ? bestLag : -1;
}

struct Second {
    double erle;
    int lag;      // where the echo sat, in ms, -1 where it did not stand out
    bool judged;  // the echo did not move in it or in the two seconds before
};

// Each second from `from` on in which the echo sounds (within 20 dB of the
// whole run's level). Judged by the median of those the canceller had 2 s
// of a still path for: one that does not cancel, or learns its path late
// or wrongly, is short in most of them.
std::vector<Second> Seconds(const std::vector<int16_t>& mic, const std::vector<int16_t>& out,
                            const std::vector<int16_t>& played, size_t from, size_t to,
                            double micDb) {
    const std::vector<float> micLow = Decimate(mic);
    const std::vector<float> playedLow = Decimate(played);
    std::vector<int> lags;
    for (size_t second = 0; (second + 1) * kRate <= to; ++second) {
        lags.push_back(EchoLag(micLow, playedLow, second));
    }
    // The echo moved in a second when it sits more than 2 ms from where it
    // sat in the second before (or the one before that, over a pause in
    // the speech, where no echo stands out and nothing is known) and stays
    // there in the next: speech that repeats itself a pitch period on can
    // put the best match one period off for a second.
    const auto near = [&](size_t a, size_t b) {
        return lags[a] >= 0 && lags[b] >= 0 && std::abs(lags[a] - lags[b]) <= 2;
    };
    std::vector<bool> moved(lags.size(), false);
    for (size_t second = 1; second + 1 < lags.size(); ++second) {
        const size_t before = lags[second - 1] >= 0 || second < 2 ? second - 1 : second - 2;
        moved[second] = lags[second] >= 0 && lags[before] >= 0 && !near(second, before) &&
                        near(second, second + 1);
    }
    std::vector<Second> seconds;
    for (size_t at = from; at + kRate <= to; at += kRate) {
        const double level = LevelDb(mic, at, at + kRate);
        if (level < micDb - 20.0) {
            continue;
        }
        // Not judged while the canceller has had less than 2 s since the
        // echo moved (the window reaches 80 ms into the next second).
        const size_t second = at / kRate;
        bool judged = true;
        for (size_t s = second >= 2 ? second - 2 : 0; s <= second + 1 && s < lags.size(); ++s) {
            judged = judged && !moved[s];
        }
        seconds.push_back({level - LevelDb(out, at, at + kRate), lags[second], judged});
    }
    return seconds;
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

// The speech as it is played: repeated to the run's length, through G.711.
std::vector<int16_t> PlayedSpeech(const std::vector<int16_t>& speech, double seconds) {
    std::vector<int16_t> played(static_cast<size_t>(seconds * kRate / kFrame) * kFrame);
    for (size_t i = 0; i < played.size(); ++i) {
        played[i] = ExpandMuLaw(CompressMuLaw(speech[i % speech.size()]));
    }
    return played;
}

// Feeds the speech in 20 ms frames at the pace of its sound.
bool Play(QVHANDLE decoder, const std::vector<int16_t>& played) {
    const size_t frames = played.size() / kFrame;
    std::vector<uint8_t> frame(kFrame);
    const auto start = std::chrono::steady_clock::now();
    for (size_t f = 0; f < frames; ++f) {
        for (int i = 0; i < kFrame; ++i) {
            frame[i] = CompressMuLaw(played[f * kFrame + i]);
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
    const std::vector<int16_t> speechPlayed = PlayedSpeech(speech, seconds);
    const bool played = decoder != nullptr && Play(decoder, speechPlayed);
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
    const std::vector<Second> rows = Seconds(mic, out, speechPlayed, from, to, micDb);
    std::vector<double> judged;
    std::printf("echo loopback: microphone %.1f dBFS, cancelled %.1f dBFS: ERLE %.2f dB (%.1f s)\n",
                micDb, LevelDb(out, from, to), erle, static_cast<double>(to - from) / kRate);
    std::printf("echo loopback: each second, dB (the echo's lag in ms; * not judged):");
    for (const Second& second : rows) {
        std::printf(" %.1f (%d)%s", second.erle, second.lag, second.judged ? "" : "*");
        if (second.judged) {
            judged.push_back(second.erle);
        }
    }
    std::printf("\n");
    if (judged.size() < 3) {
        std::printf(
            "echo loopback: %zu seconds only came 2 s after the path last moved: not judged\n",
            judged.size());
        return 3;
    }
    const double median = Median(judged);
    std::printf("echo loopback: median of the %zu seconds judged %.2f dB (at least %.1f asked)\n",
                judged.size(), median, minDb);
    return median >= minDb ? 0 : 1;
}
