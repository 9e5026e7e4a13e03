#pragma once

// The library's own echo path on the virtual device: a decoder handle plays
// far-end speech, the device sends what it played back to its microphone
// (tests/support/echo_path.h's path, its delay and room), and a talk channel
// of the extension records the microphone and cleans it. The device is
// stepped and is the clock the library aligns by, so every run is the same.
// Needs the virtual device in use (platform::UseVirtualAudio) and the
// extension built.

#include <cstdint>
#include <string>
#include <vector>

#include "echo_path.h"

namespace qvtest {

struct LibraryEcho {
    std::string failure;           // empty when the run went through
    std::vector<int16_t> cleaned;  // the talk channel's sound (its G.711 packets decoded)
};

// Queues pcm for the virtual microphone, before the echo is added.
void FeedInput(const std::vector<int16_t>& pcm);

// seconds of far-end speech (voice 1) played by a decoder handle in 20 ms
// G.711 frames while a 20 ms talk channel with `flags` records; `near`
// (may be empty) is spoken into the microphone along with the echo, from
// the channel's first sample on. lateSamples: how late each notice may
// read the clock (see virtual_audio::SetEchoClockLateness). playLateSamples:
// how much later still the play-out's notices read it, every time, so that
// the library places what it plays later than it sounds and the echo
// reaches the microphone before the far end says it played.
LibraryEcho RunThroughLibrary(uint32_t flags, const EchoPath& path,
                              const std::vector<int16_t>& near, double seconds = 8.0,
                              int lateSamples = 0, int playLateSamples = 0);

}  // namespace qvtest
