// Datagrams into qvplay's RTP receiver (sequence validation, reorder
// window, restarts) or straight into its depacketizer; every frame that
// comes out must be one the decoder handle can take whole. Input: a
// control byte (bits 0-1 payload: auto, amr, g726, dvi4; bit 2 the
// depacketizer alone; bits 3-6 the reorder window in 5 ms steps; bit 7
// AAC-hbr of 16 kHz mono instead of bits 0-1's payload), then
// records of a 16-bit length, a time step in ms, and that many datagram
// bytes (fewer at the end).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media_frame_check.h"
#include "rtp_depacketizer.h"
#include "rtp_receiver.h"

namespace {

void CheckAll(std::vector<MediaFrame>* frames) {
    for (const MediaFrame& f : *frames) {
        fuzzcheck::CheckFrame(f);
    }
    frames->clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool aac = (data[0] & 0x80) != 0;
    const RtpPayload payload = aac ? RtpPayload::kAac : RtpPayload(data[0] & 3);
    const bool alone = (data[0] & 4) != 0;
    const int reorderMs = ((data[0] >> 3) & 0xF) * 5;
    CRtpReceiver receiver(payload, reorderMs);
    CRtpDepacketizer depacketizer(payload);
    if (aac) {
        AacConfig config;
        std::string why;
        config.Parse({0x14, 0x08}, &why);
        receiver.SetAac(config, AacRtpLayout(), 16000);
        depacketizer.SetAac(config, AacRtpLayout(), 16000);
    }
    std::vector<MediaFrame> frames;
    std::string error;
    int64_t nowMs = 0;
    size_t pos = 1;
    uint64_t datagrams = 0;
    while (pos + 3 <= size) {
        ++datagrams;
        size_t length = size_t(data[pos]) << 8 | data[pos + 1];
        nowMs += data[pos + 2];
        pos += 3;
        length = std::min(length, size - pos);
        if (alone) {
            depacketizer.Push(data + pos, length, &frames, &error);
        } else {
            receiver.Push(data + pos, length, nowMs, &error);
            receiver.Release(nowMs, &frames, &error);
        }
        CheckAll(&frames);
        pos += length;
    }
    if (!alone) {
        receiver.Flush(nowMs + 1000, &frames, &error);
        CheckAll(&frames);
        const RtpCounts& c = receiver.counts();
        // Each datagram is counted once at most as passed on, repeated or late.
        if (c.packets + c.duplicates + c.late > datagrams) {
            std::fprintf(stderr, "%llu datagrams counted as %llu\n",
                         static_cast<unsigned long long>(datagrams),
                         static_cast<unsigned long long>(c.packets + c.duplicates + c.late));
            std::abort();
        }
    }
    return 0;
}
