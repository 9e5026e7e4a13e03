// An RTSP server's mpeg4-generic track as the depacketizer plays it.
#pragma once

#include <string>

#include "aac_config.h"
#include "rtp_depacketizer.h"
#include "sdp_description.h"

// What the depacketizer needs of an mpeg4-generic track.
struct AacTrack {
    AacConfig config;
    AacRtpLayout layout;
    int clockRate = 0;
};

// An mpeg4-generic format as qvplay plays it: AAC-hbr's layout of AU
// headers (or the fmtp's sizes of the same fields) and an AAC-LC config;
// false with what it is otherwise.
bool AacTrackOfSdpFormat(const SdpFormat& format, AacTrack* aac, std::string* why);
