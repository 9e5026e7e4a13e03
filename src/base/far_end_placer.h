#pragma once

#include <cstdint>

// Where a device's next buffer plays on the far end's clock. The clock's
// estimate (now plus the sound queued ahead) is late by however long the
// refill waited and by what of the buffer in flight has played already, a
// few milliseconds that change from buffer to buffer; a canceller given
// buffers shifted that way against each other cannot model the echo (3 dB
// on a sound server's loopback). A constant error costs nothing (the
// canceller's aligner finds the echo wherever it is), so buffers follow
// each other without a gap, and only an estimate well earlier than that
// (the device's clock ran ahead of ours) or far later (it ran dry, or was
// reset) places a buffer anew.
class CFarEndPlacer {
public:
    // An estimate this much earlier (80 ms at 8 kHz) moves the buffers. A
    // sound server hands the first recorded buffers over in a burst, each
    // estimate earlier than the one before; at 20 ms that moved the far end
    // a second into a call, and the canceller fell to 13 dB while it
    // learnt the echo again.
    static constexpr int64_t kAhead = 640;
    // A gap this long (100 ms) is the device having run dry.
    static constexpr int64_t kGap = 800;
    // For the first second after a buffer is placed anew, any earlier
    // estimate moves the buffers back, before the canceller has learnt the
    // echo. On a loaded machine the first notices can all come 80 ms late;
    // placed by them, the far end moved when a notice came on time seconds
    // into a call, and the canceller fell from 30 to 13 dB while it found
    // the echo again.
    static constexpr int64_t kSettle = 8000;

    // The instant `count` samples estimated to play at `estimate` are
    // placed at.
    int64_t Place(int64_t estimate, int32_t count);

private:
    int64_t next = 0;        // where the last buffer placed ends
    bool started = false;
    int64_t sinceMoved = 0;  // samples placed since a buffer was placed anew
};
