// GStreamer on the same packets: gst-launch-1.0 with udpsrc,
// rtpjitterbuffer (its defaults), the codec's depayloader and decoder, and
// audiorate, so the gaps it leaves play as the silence a sink would play,
// into a WAV file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "rtp_depacketizer.h"

namespace qvquality {

class CGstPeer {
public:
    CGstPeer() = default;
    ~CGstPeer();
    CGstPeer(const CGstPeer&) = delete;
    CGstPeer& operator=(const CGstPeer&) = delete;

    // Whether GStreamer has a depayloader for the codec (it has none for DVI4).
    static bool Plays(RtpPayload payload);
    // Starts the pipeline listening on port and waits until it plays; false
    // with what it said when it did not.
    bool Start(RtpPayload payload, int port, const std::string& wavPath, std::string* said);
    // Ends the stream (end of stream, so the WAV is whole) and reads what it
    // wrote; false with the reason when there is nothing to read.
    bool Stop(std::vector<int16_t>* samples, std::string* error);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string wav_;
};

}  // namespace qvquality
