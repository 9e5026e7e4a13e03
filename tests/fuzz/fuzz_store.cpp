// Drives one store with a random sequence of puts, takes in both modes,
// clears, clock and rate changes, mode, mute, stop-file and resets. After
// every step the rings must be consistent; a take never writes past the
// buffer it was given (exactly that size on the heap) and delivers the bytes
// of the frame it reports.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "framebuffer/audio_frame_buffer.h"

namespace {

constexpr int kMaxSteps = 400;
constexpr int32_t kMaxFrame = 3000;
constexpr uint32_t kMaxBuffer = 3000;
// Calls of the long steady runs per input, enough for two runs past the
// overrun limit; it keeps an input quick.
constexpr int kSteadyBudget = 2500;

uint8_t FrameByte(int64_t pts, size_t i) {
    return static_cast<uint8_t>(static_cast<uint64_t>(pts) * 31u + i * 7u + (i >> 8));
}

// Stamps wrap rather than overflow.
int64_t Advance(int64_t pts, int64_t by) {
    return static_cast<int64_t>(static_cast<uint64_t>(pts) + static_cast<uint64_t>(by));
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "store fuzz: %s\n", what);
    std::abort();
}

void CheckStore(CAudioFrameBuffer& store) {
    std::string why;
    if (!store.CheckInvariants(&why)) {
        Fail(why.c_str());
    }
}

void Put(CAudioFrameBuffer& store, int32_t length, int64_t pts) {
    // One spare byte keeps data() non-null for an empty frame.
    std::vector<uint8_t> bytes(static_cast<size_t>(length) + 1);
    for (size_t i = 0; i < static_cast<size_t>(length); ++i) {
        bytes[i] = FrameByte(pts, i);
    }
    store.inputPts.store(pts);
    store.PutFrame(bytes.data(), length);
}

// `out` is exactly `size` bytes on the heap.
void Take(CAudioFrameBuffer& store, uint8_t* out, uint32_t size) {
    uint32_t length = size;
    int32_t rc = store.GetFrame(out, &length);
    if (length > size) {
        Fail("*length grew past the buffer");
    }
    if (rc == 1 && store.mute.load() != 1) {
        int64_t pts = store.currentPts.load();
        for (uint32_t i = 0; i < length; ++i) {
            if (out[i] != FrameByte(pts, i)) {
                Fail("a delivered frame differs from the frame put");
            }
        }
    }
}

int64_t Stamp(FuzzedDataProvider& in, int64_t last) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return in.ConsumeIntegral<int64_t>();
        case 1:
            return 0;
        default:
            return Advance(last, in.ConsumeIntegralInRange<int64_t>(-2000, 20000));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    CAudioFrameBuffer store;
    store.AlloceBufer(in.ConsumeIntegralInRange<int32_t>(1, 64 * 1024));
    int64_t pts = 0;
    int32_t length = 320;
    int budget = kSteadyBudget;
    for (int step = 0; step < kMaxSteps && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange<int>(0, 10)) {
            case 0:
            case 1: {
                int n = in.ConsumeIntegralInRange<int>(1, 80);
                length = in.ConsumeIntegralInRange<int32_t>(0, kMaxFrame);
                int64_t by = in.ConsumeIntegralInRange<int64_t>(-50, 1000);
                pts = Stamp(in, pts);
                for (int i = 0; i < n; ++i, pts = Advance(pts, by)) {
                    Put(store, length, pts);
                }
                break;
            }
            case 2:
            case 3: {
                uint32_t bytes = in.ConsumeIntegralInRange<uint32_t>(0, kMaxBuffer);
                std::unique_ptr<uint8_t[]> out(new uint8_t[bytes]);
                Take(store, out.get(), bytes);
                break;
            }
            case 4: {
                // Long steady runs reach the underrun and overrun rules.
                int calls = std::min(budget, in.ConsumeIntegralInRange<int>(1, 1100));
                budget -= calls;
                int refill = in.ConsumeIntegralInRange<int>(0, 2);
                std::unique_ptr<uint8_t[]> out(new uint8_t[640]);
                for (int i = 0; i < calls; ++i) {
                    for (int r = 0; r < refill; ++r) {
                        pts = Advance(pts, 40);
                        Put(store, length, pts);
                    }
                    Take(store, out.get(), 640);
                }
                break;
            }
            case 5: {
                uint32_t clearMode = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 5)
                                                      : in.ConsumeIntegral<uint32_t>();
                uint32_t direction = in.ConsumeIntegralInRange<uint32_t>(0, 3);
                uint64_t amount = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint64_t>(0, 600)
                                                   : in.ConsumeIntegral<uint64_t>();
                int64_t current = 0;
                int64_t next = 0;
                bool outputs = in.ConsumeBool();
                store.ClearAudioFrames(clearMode, direction, amount, outputs ? &current : nullptr,
                                       outputs ? &next : nullptr);
                break;
            }
            case 6:
                store.SetPts(Stamp(in, pts), in.ConsumeIntegral<int64_t>());
                break;
            case 7:
                store.SetRate(in.ConsumeIntegralInRange<int32_t>(-1, 2) == 1 ? 1 : 0);
                break;
            case 8:
                store.SetMode(in.ConsumeIntegralInRange<uint32_t>(0, 2),
                              in.ConsumeIntegralInRange<uint32_t>(0, 2));
                break;
            case 9:
                store.SetMute(in.ConsumeIntegralInRange<int32_t>(0, 2));
                store.SetStopFileAudio(in.ConsumeIntegralInRange<int32_t>(0, 3));
                break;
            default:
                store.Reset();
                break;
        }
        CheckStore(store);
    }
    return 0;
}
