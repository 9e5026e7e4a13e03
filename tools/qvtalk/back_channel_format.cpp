#include "back_channel_format.h"

namespace {

bool Named(const SdpFormat& f, const char* encoding, int staticType) {
    return f.encoding == encoding || (f.encoding.empty() && f.payloadType == staticType);
}

}  // namespace

bool ChooseBackChannelFormat(const SdpMedia& track, BackChannelFormat* chosen) {
    const struct {
        const char* encoding;
        int staticType;  // -1: dynamic only
        BackChannelCodec codec;
    } kKnown[] = {
        {"PCMU", 0, BackChannelCodec::kPcmu},
        {"PCMA", 8, BackChannelCodec::kPcma},
        {"G726-16", -1, BackChannelCodec::kG726},
        {"AAL2-G726-16", -1, BackChannelCodec::kG726Aal2},
    };
    for (const SdpFormat& f : track.formats) {
        if ((f.clockRate != 0 && f.clockRate != 8000) || f.channels != 1)
            continue;
        for (const auto& k : kKnown) {
            if (Named(f, k.encoding, k.staticType)) {
                *chosen = {k.codec, f.payloadType, std::string(k.encoding) + "/8000"};
                return true;
            }
        }
    }
    return false;
}

void SwapG726CodeOrder(uint8_t* codes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = codes[i];
        codes[i] = uint8_t((b & 0x03) << 6 | (b & 0x0C) << 2 | (b & 0x30) >> 2 | (b & 0xC0) >> 6);
    }
}
