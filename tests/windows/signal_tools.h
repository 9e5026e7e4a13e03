// Test signals, the voice engine as the reference decoder, and the
// comparisons of a recording against what should have been played.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int kSampleRate = 8000;
constexpr int kFrameSamples = 320;  // 40 ms, one output buffer
constexpr int kVoiceCodecType = 2;  // G.726-16 through the voice engine

using Pcm = std::vector<int16_t>;
using Frame = std::vector<uint8_t>;

Pcm Chirp(int samples, double startHz, double endHz, double amplitude);
Pcm Tone(int samples, double hz, double amplitude);

// One voice frame per 320 samples, and the engine's own decoding of them.
struct VoiceStream {
    std::vector<Frame> frames;
    Pcm decoded;
};
VoiceStream EncodeVoice(const Pcm& pcm);

// The frames of an AMR file in the storage format ("#!AMR\n", then each
// frame's table-of-contents byte and payload); empty when unreadable.
std::vector<Frame> ReadAmrFrames(const std::string& path);
// Decodes AMR frames with one decoder state, 160 samples each.
bool DecodeAmr(const std::vector<Frame>& frames, Pcm& out);

// Decodes a run of voice frames with one decoder state; false on a frame
// the engine refuses.
bool DecodeVoice(const std::vector<Frame>& frames, Pcm& out);

// Root mean square of samples [begin, end).
double Rms(const Pcm& pcm, size_t begin, size_t end);
// The strongest frequency between 100 and 3900 Hz.
double DominantHz(const Pcm& pcm);

// A sink's monitor as parec writes it (8 kHz mono s16le), growing for the
// whole run; the environment value names the file (QV_MONITOR_RAW: the
// speakers').
class MonitorRecording {
public:
    explicit MonitorRecording(const char* variable = "QV_MONITOR_RAW");
    bool Available() const { return !path.empty(); }
    // The recording's length now, in samples.
    size_t Mark() const;
    Pcm Since(size_t mark) const;

private:
    std::string path;
};

// Writes samples into the folder QV_SCRATCH names, to look at after a failure.
void KeepForInspection(const std::string& name, const Pcm& pcm);

// An environment value, empty when unset.
std::string Environment(const char* name);
// A Unix path as Wine's drive Z: shows it.
std::string WindowsPath(const std::string& unixPath);
