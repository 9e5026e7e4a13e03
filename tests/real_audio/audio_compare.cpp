// Compares what a sound card played with what it should have played.
//
//   qv_audio_compare match REFERENCE.wav RECORDING [--min-correlation C] [--duration-tolerance T]
//                   [--gaps G] [--rate R]
//     aligns the recording (raw s16le or WAV, mono, 8 kHz or R) with the
//     reference by cross-correlation; passes when the normalised
//     correlation at the best lag is at least C (0.9) and the sounding parts
//     last the same within T (0.05). With G > 0, a live stream that played
//     up to G silent buffers (or skipped up to G frames) on the way passes
//     too: each quarter second of the reference then finds its own lag
//     within 100 ms of the one before, the lag may change at most G times,
//     and the correlation over all pieces at their lags must reach C.
//   qv_audio_compare tone RECORDING.wav FREQUENCY [--tolerance T] [--sounding S] [--rate R]
//     passes when the recording's strongest frequency is FREQUENCY within
//     T (0.02), and, with --sounding, when the windows that sound add up to
//     S seconds within 10%.
// Prints what it measured; exits 0 on a pass, 1 on a mismatch, 2 on bad input.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sounding.h"
#include "wav_file.h"

namespace {

// Of the files compared: 8000, or --rate's.
double rateHz = 8000.0;
constexpr double kQuietLevel = 100.0;  // RMS below which a piece of speech is a pause

bool Load(const std::string& path, std::vector<double>* out) {
    std::vector<uint8_t> image;
    std::string error;
    if (!ReadWholeFile(path, &image, &error)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    std::vector<int16_t> samples;
    if (image.size() >= 4 && std::memcmp(image.data(), "RIFF", 4) == 0) {
        WavPcm wav;
        if (!ParseWav(image, &wav, &error)) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
            return false;
        }
        if (wav.sampleRate != uint32_t(rateHz) || wav.channels != 1) {
            std::fprintf(stderr, "%s: not %.0f Hz mono\n", path.c_str(), rateHz);
            return false;
        }
        samples = wav.samples;
    } else {
        samples.resize(image.size() / 2);
        std::memcpy(samples.data(), image.data(), samples.size() * 2);
    }
    out->assign(samples.begin(), samples.end());
    return true;
}

// First and last sample of the sounding part: from the first 10 ms window
// that sounds to the end of the last one (tests/support/sounding.h).
void SoundingPart(const std::vector<double>& x, size_t* begin, size_t* end) {
    const size_t window = size_t(rateHz) / 100;
    const std::vector<double> level = qvtest::WindowLevels(x, int(rateHz));
    const double threshold = qvtest::SoundingLevel(level);
    *begin = *end = 0;
    bool found = false;
    for (size_t w = 0; w < level.size(); ++w) {
        if (level[w] > threshold) {
            if (!found)
                *begin = w * window;
            *end = (w + 1) * window;
            found = true;
        }
    }
}

// Normalised correlation of the reference at `at` with the recording at
// `lag` over n samples, as its three sums.
struct Sums {
    double dot = 0, refEnergy = 0, recEnergy = 0;
    double Correlation() const {
        return refEnergy > 0 && recEnergy > 0 ? dot / std::sqrt(refEnergy * recEnergy) : 0;
    }
};

Sums SumsAt(const std::vector<double>& ref, size_t at, const std::vector<double>& rec, long lag,
            size_t n) {
    Sums s;
    for (size_t i = 0; i < n; ++i) {
        const double a = ref[at + i], b = rec[size_t(lag) + i];
        s.dot += a * b;
        s.refEnergy += a * a;
        s.recEnergy += b * b;
    }
    return s;
}

struct Pieces {
    double correlation = 0;
    int shifts = 0;
    std::string where;  // "at 3.37 s: +40 ms, ..."
};

// The reference part [begin, end) aligned a quarter second at a time,
// starting from the whole part's best lag (the recording index of begin).
Pieces AlignPieces(const std::vector<double>& ref, size_t begin, size_t end,
                   const std::vector<double>& rec, long startLag) {
    const size_t piece = size_t(rateHz) / 4;
    const long reach = long(rateHz) / 10;
    long offset = startLag - long(begin);  // recording index minus reference index
    bool settled = false;
    Sums total;
    Pieces result;
    for (size_t at = begin; at + piece <= end; at += piece) {
        long bestOffset = offset;
        double best = -2;
        for (long o = offset - reach; o <= offset + reach; ++o) {
            const long lag = long(at) + o;
            if (lag < 0 || size_t(lag) + piece > rec.size())
                continue;
            const double c = SumsAt(ref, at, rec, lag, piece).Correlation();
            if (c > best) {
                best = c;
                bestOffset = o;
            }
        }
        // A quiet piece says little about where it is; it keeps the lag.
        const bool quiet =
            SumsAt(ref, at, ref, long(at), piece).dot < kQuietLevel * kQuietLevel * double(piece);
        if (quiet)
            bestOffset = offset;
        // The first piece that sounds settles where the stream starts.
        if (settled && std::labs(bestOffset - offset) > 4) {
            ++result.shifts;
            char text[64];
            std::snprintf(text, sizeof text, "%sat %.2f s: %+.0f ms",
                          result.where.empty() ? "" : ", ", double(at - begin) / rateHz,
                          1000.0 * double(bestOffset - offset) / rateHz);
            result.where += text;
        }
        settled = settled || !quiet;
        offset = bestOffset;
        const Sums used = SumsAt(ref, at, rec, long(at) + offset, piece);
        total.dot += used.dot;
        total.refEnergy += used.refEnergy;
        total.recEnergy += used.recEnergy;
    }
    result.correlation = total.Correlation();
    return result;
}

int Match(const std::string& referencePath, const std::string& recordingPath, double minimum,
          double tolerance, int gaps) {
    std::vector<double> ref, rec;
    if (!Load(referencePath, &ref) || !Load(recordingPath, &rec))
        return 2;
    size_t refBegin, refEnd, recBegin, recEnd;
    SoundingPart(ref, &refBegin, &refEnd);
    SoundingPart(rec, &recBegin, &recEnd);
    const double refSeconds = double(refEnd - refBegin) / rateHz;
    const double recSeconds = double(recEnd - recBegin) / rateHz;
    if (refEnd == refBegin || recEnd == recBegin) {
        std::printf("match: nothing sounding (reference %.2f s, recording %.2f s)\n", refSeconds,
                    recSeconds);
        return 1;
    }
    // The reference's sounding part slid along the recording, within half a
    // second of where the recording's sound begins.
    const std::vector<double> part(ref.begin() + long(refBegin), ref.begin() + long(refEnd));
    double partEnergy = 0;
    for (double v : part)
        partEnergy += v * v;
    const long slack = 4000;
    const long first = std::max<long>(0, long(recBegin) - slack);
    const long last = std::min<long>(long(rec.size()) - long(part.size()), long(recBegin) + slack);
    double best = -1;
    long bestLag = 0;
    for (long lag = first; lag <= last; ++lag) {
        double dot = 0, energy = 0;
        const double* r = rec.data() + lag;
        for (size_t i = 0; i < part.size(); ++i) {
            dot += part[i] * r[i];
            energy += r[i] * r[i];
        }
        const double c = energy > 0 ? dot / std::sqrt(partEnergy * energy) : 0;
        if (c > best) {
            best = c;
            bestLag = lag;
        }
    }
    const double durationError = std::fabs(recSeconds - refSeconds) / refSeconds;
    bool aligned = best >= minimum;
    std::string piecewise;
    if (!aligned && gaps > 0) {
        const Pieces pieces = AlignPieces(ref, refBegin, refEnd, rec, bestLag);
        aligned = pieces.correlation >= minimum && pieces.shifts <= gaps;
        char text[96];
        std::snprintf(text, sizeof text, "; in pieces %.3f with %d shift(s) (at most %d)",
                      pieces.correlation, pieces.shifts, gaps);
        piecewise = text + (pieces.shifts > 0 ? ": " + pieces.where : "");
    }
    const bool pass = aligned && durationError <= tolerance;
    std::printf(
        "match: correlation %.3f (at least %.2f) at %.3f s%s; sounding %.2f s vs %.2f s "
        "(%.1f%%, at most %.0f%%): %s\n",
        best, minimum, double(bestLag) / rateHz, piecewise.c_str(), recSeconds, refSeconds,
        100 * durationError, 100 * tolerance, pass ? "pass" : "MISMATCH");
    return pass ? 0 : 1;
}

// Strongest frequency between 100 Hz and 0.475 of the rate of the sounding part, by a
// DFT scan in 1 Hz steps refined by a parabola through the peak.
int Tone(const std::string& path, double expected, double tolerance, double sounding) {
    std::vector<double> x;
    if (!Load(path, &x))
        return 2;
    size_t begin, end;
    SoundingPart(x, &begin, &end);
    end = std::min(end, begin + size_t(rateHz));  // one second is plenty
    if (end - begin < 800) {
        std::printf("tone: under 0.1 s sounding in %s\n", path.c_str());
        return 1;
    }
    const size_t n = end - begin;
    auto power = [&](double f) {
        double re = 0, im = 0;
        const double w = 2 * M_PI * f / rateHz;
        for (size_t i = 0; i < n; ++i) {
            re += x[begin + i] * std::cos(w * double(i));
            im += x[begin + i] * std::sin(w * double(i));
        }
        return re * re + im * im;
    };
    double bestF = 0, bestP = -1;
    for (double f = 100; f <= 0.475 * rateHz; f += 1) {
        const double p = power(f);
        if (p > bestP) {
            bestP = p;
            bestF = f;
        }
    }
    const double a = power(bestF - 1), b = bestP, c = power(bestF + 1);
    const double denominator = a - 2 * b + c;
    const double f = denominator != 0 ? bestF + 0.5 * (a - c) / denominator : bestF;
    const double error = std::fabs(f - expected) / expected;
    const double total = qvtest::SoundingSeconds(x, int(rateHz));
    const bool lasts = sounding <= 0 || std::fabs(total - sounding) <= 0.1 * sounding;
    const bool pass = error <= tolerance && lasts;
    if (sounding > 0) {
        std::printf("tone: sounding %.2f s in all (expected %.2f s within 10%%)\n", total,
                    sounding);
    }
    std::printf("tone: %.1f Hz over %.2f s (expected %.1f Hz, off by %.2f%%, at most %.0f%%): %s\n",
                f, double(n) / rateHz, expected, 100 * error, 100 * tolerance,
                pass ? "pass" : "MISMATCH");
    return pass ? 0 : 1;
}

double Option(int argc, char** argv, const char* name, double fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::atof(argv[i + 1]);
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    rateHz = Option(argc, argv, "--rate", 8000);
    if (argc >= 4 && std::strcmp(argv[1], "match") == 0) {
        return Match(argv[2], argv[3], Option(argc, argv, "--min-correlation", 0.9),
                     Option(argc, argv, "--duration-tolerance", 0.05),
                     int(Option(argc, argv, "--gaps", 0)));
    }
    if (argc >= 4 && std::strcmp(argv[1], "tone") == 0) {
        return Tone(argv[2], std::atof(argv[3]), Option(argc, argv, "--tolerance", 0.02),
                    Option(argc, argv, "--sounding", 0));
    }
    std::fprintf(stderr,
                 "usage: qv_audio_compare match REFERENCE RECORDING [--min-correlation C] "
                 "[--duration-tolerance T] [--gaps G] [--rate R]\n"
                 "       qv_audio_compare tone RECORDING FREQUENCY [--tolerance T] [--sounding S] "
                 "[--rate R]\n");
    return 2;
}
