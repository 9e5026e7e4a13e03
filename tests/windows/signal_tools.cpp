/*
 * Makes test signals, runs them through the voice and AMR codecs, and measures what was recorded.
 * Chirp and Tone produce samples; EncodeVoice cuts them into frames and keeps the engine's own
 * decoding beside them as the reference. MonitorRecording reads a growing file by sample position:
 * Mark() is taken before playback and Since() fetches what was added after it. Rms and DominantHz
 * then reduce samples to a level and a frequency that can be compared.
 */
#include "signal_tools.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "amr_dec.h"
#include "hi_voice.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

Pcm Chirp(int samples, double startHz, double endHz, double amplitude) {
    Pcm pcm(static_cast<size_t>(samples));
    double seconds = static_cast<double>(samples) / kSampleRate;
    for (int i = 0; i < samples; ++i) {
        double t = static_cast<double>(i) / kSampleRate;
        // The phase is the integral of a frequency rising linearly, hence the division by 2;
        // without it the sweep would end too high. From 300 to 3000 Hz over 1 s, t = 0.5 gives 150
        // + 337.5 = 487.5 cycles.
        double phase = 2 * kPi * (startHz * t + (endHz - startHz) * t * t / (2 * seconds));
        pcm[static_cast<size_t>(i)] =
            static_cast<int16_t>(std::lround(amplitude * std::sin(phase)));
    }
    return pcm;
}

Pcm Tone(int samples, double hz, double amplitude) {
    // Equal start and end frequencies cancel the quadratic term, leaving a steady sine.
    return Chirp(samples, hz, hz, amplitude);
}

VoiceStream EncodeVoice(const Pcm& pcm) {
    VoiceStream stream;
    uint8_t state[HI_VOICE_STATE_SIZE_G726];
    HI_VOICE_EncReset(state, HI_VOICE_CODEC_G726_16);
    // A tail shorter than a frame is left out: 1000 samples give three frames and drop 40.
    for (size_t at = 0; at + kFrameSamples <= pcm.size(); at += kFrameSamples) {
        Frame frame(HI_VOICE_MAX_FRAME_BYTES);
        if (HI_VOICE_EncodeFrame(state, pcm.data() + at, frame.data(), kFrameSamples) !=
            HI_VOICE_OK) {
            break;
        }
        // The buffer was sized for the largest frame and is cut to the real one: 4 header bytes
        // plus two for each unit in the third byte, so 40 there means 84 bytes.
        frame.resize(4 + 2 * static_cast<size_t>(frame[2]));
        stream.frames.push_back(frame);
    }
    DecodeVoice(stream.frames, stream.decoded);
    return stream;
}

bool DecodeVoice(const std::vector<Frame>& frames, Pcm& out) {
    uint8_t state[HI_VOICE_STATE_SIZE_G726];
    // One state runs through the whole list because the codec adapts from frame to frame; the
    // frames must be complete and in order to match the encoder.
    HI_VOICE_DecReset(state, HI_VOICE_CODEC_G726_16);
    std::vector<int16_t> pcm(HI_VOICE_MAX_PCM_BYTES / 2);
    for (const Frame& frame : frames) {
        int16_t count = 0;
        if (HI_VOICE_DecodeFrame(state, frame.data(), pcm.data(), &count) != HI_VOICE_OK) {
            return false;
        }
        // Appends, so earlier content of out stays, as do samples decoded before a refused frame.
        out.insert(out.end(), pcm.begin(), pcm.begin() + count);
    }
    return true;
}

std::vector<Frame> ReadAmrFrames(const std::string& path) {
    std::vector<Frame> frames;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return frames;
    }
    char magic[6];
    if (std::fread(magic, 1, sizeof magic, file) == sizeof magic &&
        std::memcmp(magic, "#!AMR\n", sizeof magic) == 0) {
        // An int, so that a byte of 0xFF is not taken for EOF.
        int toc;
        while ((toc = std::fgetc(file)) != EOF) {
            Frame frame(1 + static_cast<size_t>(AMR_Get_Length(0, static_cast<uint8_t>(toc))));
            frame[0] = static_cast<uint8_t>(toc);
            // A file that ends inside a frame yields the whole frames before it.
            if (std::fread(frame.data() + 1, 1, frame.size() - 1, file) != frame.size() - 1) {
                break;
            }
            frames.push_back(frame);
        }
    }
    std::fclose(file);
    return frames;
}

bool DecodeAmr(const std::vector<Frame>& frames, Pcm& out) {
    AmrHandle handle = 0;
    if (AMR_Decode_Init(&handle) != 0) {
        return false;
    }
    bool decoded = true;
    int16_t pcm[160];
    for (const Frame& frame : frames) {
        if (AMR_Decode_Frame(handle, frame.data(), pcm, 0) != 0) {
            // Leaves the loop instead of returning, so that the decoder is still closed below.
            decoded = false;
            break;
        }
        out.insert(out.end(), pcm, pcm + 160);
    }
    AMR_Decode_Exit(&handle);
    return decoded;
}

double Rms(const Pcm& pcm, size_t begin, size_t end) {
    end = std::min(end, pcm.size());
    // Also keeps the division below from a zero count when the range is empty or starts past the
    // end.
    if (begin >= end) {
        return 0;
    }
    double sum = 0;
    for (size_t i = begin; i < end; ++i) {
        sum += static_cast<double>(pcm[i]) * pcm[i];
    }
    return std::sqrt(sum / static_cast<double>(end - begin));
}

namespace {

// Goertzel's recurrence gives the power at one frequency without a full transform. The result is
// not scaled by length, so values compare only within the same samples.
double PowerAt(const Pcm& pcm, double hz) {
    double coefficient = 2 * std::cos(2 * kPi * hz / kSampleRate);
    double s1 = 0;
    double s2 = 0;
    for (int16_t sample : pcm) {
        double s0 = sample + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

}  // namespace

double DominantHz(const Pcm& pcm) {
    double bestHz = 0;
    // Below any real power, so the first candidate is taken even for silence, which therefore
    // gives 100 Hz.
    double bestPower = -1;
    for (double hz = 100; hz <= 3900; hz += 5) {
        double power = PowerAt(pcm, hz);
        if (power > bestPower) {
            bestPower = power;
            bestHz = hz;
        }
    }
    double coarse = bestHz;
    // The second pass refines in 0.25 Hz steps around the coarse peak: after 1000 Hz it tries 995
    // to 1005. The best power carries over, so a candidate must beat the coarse result.
    for (double hz = coarse - 5; hz <= coarse + 5; hz += 0.25) {
        double power = PowerAt(pcm, hz);
        if (power > bestPower) {
            bestPower = power;
            bestHz = hz;
        }
    }
    return bestHz;
}

std::string Environment(const char* name) {
    char value[1024];
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    // The call returns 0 for an unset variable and the needed size for one too long for the
    // buffer; both become an empty string.
    return length == 0 || length >= sizeof value ? std::string() : std::string(value, length);
}

std::string WindowsPath(const std::string& unixPath) {
    // For example, /tmp/a.raw becomes Z:\tmp\a.raw.
    std::string path = "Z:" + unixPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

MonitorRecording::MonitorRecording(const char* variable) {
    std::string unixPath = Environment(variable);
    if (!unixPath.empty()) {
        path = WindowsPath(unixPath);
    }
}

size_t MonitorRecording::Mark() const {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    // A sample is 2 bytes, so 16000 bytes are 8000 samples, one second. A half-written sample is
    // rounded away.
    return static_cast<size_t>(data.nFileSizeLow) / 2;
}

Pcm MonitorRecording::Since(size_t mark) const {
    Pcm pcm;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return pcm;
    }
    if (std::fseek(file, static_cast<long>(mark * 2), SEEK_SET) == 0) {
        int16_t chunk[4096];
        size_t got;
        // Counts whole 2-byte samples, so an odd byte at the growing end is not returned.
        while ((got = std::fread(chunk, 2, 4096, file)) > 0) {
            pcm.insert(pcm.end(), chunk, chunk + got);
        }
    }
    std::fclose(file);
    return pcm;
}

void KeepForInspection(const std::string& name, const Pcm& pcm) {
    std::string folder = Environment("QV_SCRATCH");
    if (folder.empty()) {
        return;
    }
    // Raw 16-bit samples without a header, so the rate and channel count must be given to the
    // viewing tool.
    FILE* file = std::fopen(WindowsPath(folder + "/" + name).c_str(), "wb");
    if (file != nullptr) {
        std::fwrite(pcm.data(), sizeof(int16_t), pcm.size(), file);
        std::fclose(file);
    }
}
