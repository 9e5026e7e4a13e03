#pragma once

// Deterministic sound for the talk channel's processing: a speech-like
// voice (a gliding pitch with its harmonics through two formants, in
// syllables) and a simulated echo path from a speaker to a microphone.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvtest {

// seconds of 8 kHz voice; voices of different seeds differ in pitch,
// formants and syllable timing. Peaks near `peak`.
std::vector<int16_t> SpeechLike(double seconds, uint32_t seed, double peak = 12000.0);

// The speaker's sound as the microphone hears it: delayed, attenuated,
// through a decaying room response, plus a low noise.
struct EchoPath {
    int delaySamples = 240;    // 30 ms
    double gainDb = -6.0;      // the loudest reflection against the played sound
    int roomSamples = 320;     // 40 ms of reflections
    double noiseLevel = 30.0;  // RMS of the microphone's own noise
    uint32_t seed = 7;

    // The room's response from the direct sound on (before the delay).
    std::vector<double> Room() const;
    // The microphone's own noise for `samples`.
    std::vector<double> Noise(size_t samples) const;
    // The played sound as heard: delayed through the room, plus the noise.
    std::vector<double> Echo(const std::vector<int16_t>& played) const;
};

// The microphone: echo plus near voice (either may be empty: silence),
// rounded and clipped to 16 bits.
std::vector<int16_t> Microphone(const std::vector<double>& echo, const std::vector<int16_t>& voice,
                                size_t samples);

// What a canceller is judged on: what played, what the microphone heard, and
// the near voice alone within it (silent where nobody near talks).
struct EchoScene {
    std::vector<int16_t> played, mic, voice;
};
// What a cleaner is given as the far end for a scene's microphone: what
// played, read CEchoAligner::kLead samples ahead, as the talk channel reads
// it (silence past the end).
std::vector<int16_t> ReadAhead(const std::vector<int16_t>& played);
// Eight seconds of far-end speech alone on the path.
EchoScene FarEndAlone(const EchoPath& path = {});
// Far end alone for 4 s, then a near voice (of this seed) as well.
EchoScene DoubleTalk(uint32_t nearSeed = 2, const EchoPath& path = {});
// The echo return loss enhancement, in dB, from sample `from` on (by
// default once the canceller has had 2 s).
double ErleDb(const std::vector<int16_t>& mic, const std::vector<int16_t>& cleaned,
              size_t from = 2 * 8000);
// The cleaned sound's correlation with the scene's near voice from 1 s into
// double talk on, the near voice delayed by `lag` samples.
double NearVoiceCorrelation(const EchoScene& scene, const std::vector<int16_t>& cleaned,
                            size_t lag);

double Energy(const std::vector<double>& x, size_t from, size_t to);
double Energy(const std::vector<int16_t>& x, size_t from, size_t to);
// Normalised correlation of a and b over [from, to).
double Correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t from,
                   size_t to);

}  // namespace qvtest
