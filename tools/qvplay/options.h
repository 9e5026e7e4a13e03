// qvplay's command line: what to play, how, and what to show.
#pragma once

#include <cstdint>
#include <string>

#include "network_faults.h"

struct Options {
    std::string file;  // "-": standard input; empty: the built-in sample; rtsp://...
    std::string sample = "amr";
    std::string format;  // amr, awb, aac, g726, wav; empty: by name or first bytes
    int rtpPort = -1;
    std::string bindAddress = "127.0.0.1";
    std::string codec;
    std::string aacConfig;  // RTP: mpeg4-generic's AudioSpecificConfig in hex
    bool fileMode = false;
    int reserve = 8;
    long volume = -1;
    bool setVolume = false;
    double seconds = 0;
    double idleSeconds = 2;
    int reorderMs = 60;
    NetworkFaultSettings faults;
    bool seedGiven = false;
    bool status = false;
    bool quiet = false;
    std::string timeline;           // an SVG file to draw the run into
    bool stats = false;             // the handle's statistics once a second
    int device = -1;                // the output device's index; -1 the default
    std::string transport = "tcp";  // RTSP: tcp (interleaved) or udp
    bool reconnect = false;         // RTSP: ask a lost server again
    bool listDevices = false;

    // FILE is an rtsp:// address.
    bool IsRtsp() const { return file.compare(0, 7, "rtsp://") == 0; }
};

enum class ParseResult { kRun, kDone, kBad };

// Fills *o from argv. kDone after --help or --version (printed), kBad after
// a usage error (printed); the caller exits with 0 or kExitUsage.
ParseResult ParseOptions(int argc, char** argv, Options* o);
