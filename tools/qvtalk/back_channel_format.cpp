/*
 * Picks the format qvtalk sends from what a back channel's track offers, and turns G.726-16 codes
 * between their two packings. The track's own order decides: each format is tried as AAC first and
 * then against the table of 8 kHz codecs, and the first match wins.
 */
#include "back_channel_format.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "aac_config.h"

namespace {

bool Named(const SdpFormat& f, const char* encoding, int staticType) {
    // A format without an encoding name matches on its payload type alone, as 0 and 8 may be
    // listed bare.
    return f.encoding == encoding || (f.encoding.empty() && f.payloadType == staticType);
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string Parameter(const SdpFormat& f, const char* name) {
    const auto found = f.parameters.find(name);
    return found == f.parameters.end() ? std::string() : Lower(found->second);
}

// What the talk channel's AAC encoder makes, and a packing we send.
bool IsOurAac(const SdpFormat& f) {
    if (f.encoding != "MPEG4-GENERIC" || (f.clockRate != 8000 && f.clockRate != 16000) ||
        f.channels != 1 || Parameter(f, "mode") != "aac-hbr" ||
        Parameter(f, "sizelength") != "13" || Parameter(f, "indexlength") != "3")
        return false;
    // A config that is no hex, does not parse or disagrees with the format's rate turns the format
    // down.
    std::vector<uint8_t> bytes;
    AacConfig config;
    std::string why;
    return ParseHexBytes(Parameter(f, "config"), &bytes) && config.Parse(bytes, &why) &&
           !config.sbr && config.channels == 1 && config.sampleRate == f.clockRate;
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
        if (IsOurAac(f)) {
            *chosen = {BackChannelCodec::kAac, f.payloadType, f.clockRate,
                       "MPEG4-GENERIC/" + std::to_string(f.clockRate)};
            return true;
        }
        // A clock rate of 0 is let through and becomes 8000 in the chosen format.
        if ((f.clockRate != 0 && f.clockRate != 8000) || f.channels != 1)
            continue;
        for (const auto& k : kKnown) {
            if (Named(f, k.encoding, k.staticType)) {
                *chosen = {k.codec, f.payloadType, 8000, std::string(k.encoding) + "/8000"};
                return true;
            }
        }
    }
    return false;
}

void SwapG726CodeOrder(uint8_t* codes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = codes[i];
        // The four 2-bit codes change places end for end, none of them altered: 0x1B (00 01 10 11)
        // becomes 0xE4 (11 10 01 00), and 0xE4 becomes 0x1B again.
        codes[i] = uint8_t((b & 0x03) << 6 | (b & 0x0C) << 2 | (b & 0x30) >> 2 | (b & 0xC0) >> 6);
    }
}
