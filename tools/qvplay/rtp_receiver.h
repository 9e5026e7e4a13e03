// An RTP receiver as RFC 3550 describes one: the sequence validation of its
// Appendix A.1 (probation for a new source, MAX_DROPOUT and MAX_MISORDER,
// a restart once two in-order packets of a new sequence arrive, a new SSRC
// as a new stream), then a reorder window that puts packets back in order:
// in-order packets pass at once; after a gap the packets behind it wait at
// most the window's time for the missing ones, which are then given up as
// missing (and counted late should they still come).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "rtp_depacketizer.h"

struct RtpCounts {
    uint64_t packets = 0;     // passed on in order
    uint64_t missing = 0;     // sequence numbers that never came
    uint64_t late = 0;        // came after the window had given them up
    uint64_t reordered = 0;   // came after a successor, and were put back in order
    uint64_t duplicates = 0;  // came twice
    uint64_t strays = 0;      // dropped by the validation (a lone jump, another source)
    uint64_t restarts = 0;    // the sender started a new sequence or a new source
    uint64_t bad = 0;         // not understood
};

enum class RtpEventKind { kLost, kLate, kReordered, kRestart };
struct RtpEvent {
    int64_t atMs;
    RtpEventKind kind;
    uint64_t count;
};

class CRtpReceiver {
public:
    CRtpReceiver(RtpPayload payload, int reorderMs);
    // The stream is AAC (CRtpDepacketizer::SetAac).
    void SetAac(const AacConfig& config, const AacRtpLayout& layout, int clockRate) {
        depacketizer_.SetAac(config, layout, clockRate);
    }

    // One datagram received at nowMs. False, with the reason, when it is
    // not understood (it is counted bad and dropped).
    bool Push(const uint8_t* datagram, size_t length, int64_t nowMs, std::string* error);

    // Appends the frames that have left the window by nowMs, in order.
    // A payload that does not parse is counted bad; *error says why.
    void Release(int64_t nowMs, std::vector<MediaFrame>* frames, std::string* error);
    // The end: everything held goes out, gaps given up.
    void Flush(int64_t nowMs, std::vector<MediaFrame>* frames, std::string* error);

    const RtpCounts& counts() const { return counts_; }
    // Losses, late and reordered packets and restarts since the last call.
    std::vector<RtpEvent> TakeEvents();
    // The payload type of the last packet understood.
    uint8_t payloadType() const { return payloadType_; }

private:
    struct Held {
        std::vector<uint8_t> bytes;
        int64_t arrivalMs;
        uint16_t seq;
    };
    struct Source {
        uint32_t ssrc = 0;
        uint16_t maxSeq = 0;
        int64_t cycles = 0;
        uint32_t badSeq = 0;
        int probation = 0;
        // Packets on probation (with those it saw out of sequence, which a
        // valid sequence may still place), or the first after a jump.
        std::vector<Held> waiting;
    };

    void StartSource(Source* s, uint32_t ssrc, uint16_t seq);
    // Appendix A.1's update_seq; adds the packet to the window when valid.
    void Validate(Source* s, uint16_t seq, Held packet, bool current);
    void Restart(Source* s, uint16_t seq);
    void Insert(int64_t ext, Held packet);
    void GiveUpTo(int64_t ext, int64_t nowMs);
    void PassOn(const Held& packet, std::vector<MediaFrame>* frames, std::string* error);
    void Event(int64_t atMs, RtpEventKind kind, uint64_t count);

    CRtpDepacketizer depacketizer_;
    int reorderMs_;
    Source source_;
    Source candidate_;  // another SSRC on probation
    bool haveSource_ = false;
    bool haveCandidate_ = false;
    bool windowStarted_ = false;
    int64_t nextExt_ = 0;     // the extended sequence number to pass on next
    int64_t highestExt_ = 0;  // the highest that arrived
    std::map<int64_t, Held> window_;
    std::set<int64_t> givenUp_;  // recent missing numbers, to know a late one
    std::vector<Held> flushed_;  // what a restart pushed out of the window
    std::vector<RtpEvent> events_;
    int64_t nowMs_ = 0;
    uint8_t payloadType_ = 0;
    RtpCounts counts_;
};
