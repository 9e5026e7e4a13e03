/*
 * Turns the fmtp parameters of an mpeg4-generic SDP format into the settings the depacketizer
 * needs. AacTrackOfSdpFormat checks the mode, then the field sizes through FmtpNumber, then the
 * hex config through AacConfig::Parse, and stops at the first problem with its reason in *why. The
 * caller's track is written only when everything has passed.
 */
#include "aac_track.h"

#include <cctype>
#include <cstdlib>
#include <vector>

namespace {

std::string Lower(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An fmtp number within [low, high], or `absent` when it is not there.
bool FmtpNumber(const SdpFormat& f, const char* name, int low, int high, int absent, int* out,
                std::string* why) {
    const auto found = f.parameters.find(name);
    if (found == f.parameters.end()) {
        *out = absent;
        return true;
    }
    char* end = nullptr;
    const long value = std::strtol(found->second.c_str(), &end, 10);
    // An empty value needs its own test because strtol then stops on the terminator, as it does
    // after a good number. "13x" fails on the leftover x, and a number too big for long is clamped
    // by strtol and falls outside the range.
    if (found->second.empty() || *end != '\0' || value < low || value > high) {
        *why = std::string("mpeg4-generic with ") + name + "=" + found->second + " (qvplay reads " +
               std::to_string(low) + " to " + std::to_string(high) + ")";
        return false;
    }
    *out = int(value);
    return true;
}

}  // namespace

bool AacTrackOfSdpFormat(const SdpFormat& f, AacTrack* aac, std::string* why) {
    const auto mode = f.parameters.find("mode");
    if (mode == f.parameters.end() || Lower(mode->second) != "aac-hbr") {
        *why = "mpeg4-generic in mode " +
               (mode == f.parameters.end() ? std::string("(none given)") : mode->second) +
               " (qvplay plays AAC-hbr)";
        return false;
    }
    // AU-header fields beyond the size and the index are not read here.
    int unused = 0;
    for (const char* name : {"ctsdeltalength", "dtsdeltalength", "randomaccessindication",
                             "streamstateindication", "auxiliarydatasizelength"}) {
        // A range of 0 to 0 accepts these fields only when they are absent or zero, since a
        // non-zero size would put bits into each AU header that the layout does not describe.
        if (!FmtpNumber(f, name, 0, 0, 0, &unused, why))
            return false;
    }
    AacRtpLayout layout;
    // The defaults 13, 3 and 3 are AAC-hbr's own sizes, so a format that names only the mode still
    // gets a full layout.
    if (!FmtpNumber(f, "sizelength", 1, 16, 13, &layout.sizeLength, why) ||
        !FmtpNumber(f, "indexlength", 0, 8, 3, &layout.indexLength, why) ||
        !FmtpNumber(f, "indexdeltalength", 0, 8, 3, &layout.indexDeltaLength, why))
        return false;
    const auto config = f.parameters.find("config");
    std::vector<uint8_t> bytes;
    if (config == f.parameters.end() || !ParseHexBytes(config->second, &bytes)) {
        *why = "mpeg4-generic without a config in hex";
        return false;
    }
    AacTrack track;
    if (!track.config.Parse(bytes, why))
        return false;
    track.layout = layout;
    // Without a clock rate in the format, the core's sample rate stands in.
    track.clockRate = f.clockRate > 0 ? f.clockRate : track.config.sampleRate;
    *aac = track;
    return true;
}
