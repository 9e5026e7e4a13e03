// What a decoder handle handed its device, buffer by buffer (as its PCM tap
// sees it), turned into what a right decode plays through it. A store that
// runs dry (its feeder starved on a busy machine) replays its last buffer
// for the first two misses of a run and queues silence after. A device
// buffer replays what it held the round before: the sound of the buffer
// handed ten before it (the device plays from ten, in turn). That sound is
// the library's designed answer to a miss, not a frame played twice, so the
// recording is compared with the reference laid out as the buffers were.
// Only buffers that are exactly that replay are laid out again; a frame the
// decoder repeats is a buffer with a stamp, and stays a fault.
// Cross-built with mingw too: the standard library only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "piecewise_match.h"

namespace qvtest {

struct HandedBuffer {
    int64_t pts;  // the frame's stamp; 0 for a buffer without a frame
    std::vector<int16_t> pcm;
};

struct HandedPlay {
    std::vector<int16_t> expected;  // the reference laid out as the buffers played it
    size_t frameSamples = 0;        // handed in buffers that carried a frame
    int replays = 0;                // buffers replayed after a miss
    int silences = 0;               // silent buffers after the first frame
    std::string faults;             // buffers the designed miss does not explain
    std::vector<int16_t> handed;    // what the buffers held, laid out alike
    std::vector<bool> unbroken;     // per sample of `handed`: in a run of frames, stamps rising
};

// The most buffers of one run of misses that replay what they held.
constexpr int kReplaysPerRun = 2;
// The device's buffers, used in turn.
constexpr size_t kDeviceBuffers = 10;

// Frames must not be stamped 0 for this to tell them from misses. `buffers`
// are in the order handed; a buffer handed before those held silence (the
// device is primed with it; a paused one plays it). Those before the first
// frame (the start reserve filling) are left out of `expected`.
inline HandedPlay LayOutAsHanded(const std::vector<int16_t>& reference,
                                 const std::vector<HandedBuffer>& buffers) {
    HandedPlay play;
    std::vector<std::vector<int16_t>> carried(buffers.size());  // each buffer's right sound
    size_t at = 0;                                              // in the reference
    int run = 0;
    bool started = false;
    int64_t lastPts = 0;
    for (size_t i = 0; i < buffers.size(); ++i) {
        const HandedBuffer& buffer = buffers[i];
        std::vector<int16_t>& sound = carried[i];
        const bool silent = std::all_of(buffer.pcm.begin(), buffer.pcm.end(),
                                        [](int16_t sample) { return sample == 0; });
        if (buffer.pts != 0) {
            started = true;
            run = 0;
            const size_t begin = std::min(at, reference.size());
            const size_t length = std::min(buffer.pcm.size(), reference.size() - begin);
            sound.assign(reference.begin() + static_cast<long>(begin),
                         reference.begin() + static_cast<long>(begin + length));
            at += buffer.pcm.size();
            play.frameSamples += buffer.pcm.size();
        } else if (silent) {
            ++run;
            play.silences += started ? 1 : 0;
        } else if (++run <= kReplaysPerRun && i >= kDeviceBuffers &&
                   buffers[i - kDeviceBuffers].pcm == buffer.pcm) {
            play.replays += started ? 1 : 0;
            sound = carried[i - kDeviceBuffers];
        } else {
            play.faults += (play.faults.empty() ? "" : ", ") + std::string("buffer ") +
                           std::to_string(i) +
                           (run > kReplaysPerRun ? ": sound past the replays of a miss"
                                                 : ": sound without a frame that is no replay");
        }
        sound.resize(buffer.pcm.size(), 0);
        if (started) {
            play.expected.insert(play.expected.end(), sound.begin(), sound.end());
            play.handed.insert(play.handed.end(), buffer.pcm.begin(), buffer.pcm.end());
            play.unbroken.insert(play.unbroken.end(), buffer.pcm.size(),
                                 buffer.pts != 0 && buffer.pts > lastPts);
        }
        lastPts = buffer.pts;
    }
    return play;
}

// Each piece of what the device was handed against the decode laid out as
// handed, sample for sample at lag 0. The tap sees exact PCM, so a right
// decode matches to the last bit; the limit leaves room only for a gain
// stage's rounding of a sample or so, while one frame lost, repeated,
// swapped, garbled or silenced in a quarter second costs far more.
constexpr double kHandedPiece = 0.999;

// Empty when the device was handed the decode: every frame once, in order,
// each sample as decoded, and nothing else but the designed replays.
inline std::string HandedMismatch(const HandedPlay& play, size_t referenceSamples) {
    using piecewise::kPiece;
    std::string why = play.faults;
    auto add = [&why](const std::string& text) { why += (why.empty() ? "" : "; ") + text; };
    if (play.frameSamples != referenceSamples) {
        add(std::to_string(play.frameSamples) + " samples handed in frames, " +
            std::to_string(referenceSamples) + " decoded");
    }
    for (size_t begin = 0; begin < play.expected.size(); begin += kPiece) {
        const size_t length = std::min(kPiece, play.expected.size() - begin);
        if (std::equal(play.expected.begin() + static_cast<long>(begin),
                       play.expected.begin() + static_cast<long>(begin + length),
                       play.handed.begin() + static_cast<long>(begin))) {
            continue;
        }
        const double c =
            piecewise::SumsAt(play.expected, begin, length, play.handed, 0).Correlation();
        if (c < kHandedPiece) {
            char text[80];
            std::snprintf(text, sizeof text, "handed at %.3f s: correlation %.4f",
                          static_cast<double>(begin) / piecewise::kRate, c);
            add(text);
        }
    }
    return why;
}

}  // namespace qvtest
