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
#include <string>
#include <vector>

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
        }
    }
    return play;
}

}  // namespace qvtest
