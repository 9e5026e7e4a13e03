/*
 * Drains a bounded batch of datagrams from the socket into the receiver, then takes out the frames
 * due by now and hands them to the player together with the receiver's events. One call of Pump
 * does all of this under a single nowMs, and frames_ carries the result from step to step. Silence
 * after the first datagram ends the input.
 */
#include "rtp_input.h"

#include <cstdio>

namespace {

// Datagrams taken per pass of the loop: 50 ms of packets at 1 ms each.
constexpr int kDatagramsPerPass = 50;

TimelineMark MarkOf(RtpEventKind kind) {
    switch (kind) {
        case RtpEventKind::kLost:
            return TimelineMark::kLost;
        case RtpEventKind::kLate:
            return TimelineMark::kLate;
        case RtpEventKind::kReordered:
            return TimelineMark::kReordered;
        default:
            return TimelineMark::kRestart;
    }
}

}  // namespace

CRtpInput::CRtpInput(CUdpReceiver* udp, RtpPayload payload, const Options& o)
    : udp_(udp),
      receiver_(payload, o.reorderMs),
      idleMs_(o.idleSeconds * 1000.0),
      datagram_(65536) {}

void CRtpInput::Say(const std::string& error) {
    // A repeat of the last message stays quiet, so a run of equally bad packets prints one line.
    if (error != lastError_)
        std::fprintf(stderr, "\nqvplay: %s\n", error.c_str());
    lastError_ = error;
}

void CRtpInput::Pump(int64_t nowMs, CPlayer& player) {
    for (int i = 0; i < kDatagramsPerPass; ++i) {
        const long n = udp_->Receive(datagram_.data(), datagram_.size());
        if (n < 0)
            break;
        // Any datagram, understood or not, keeps the stream from idling out.
        lastDatagramMs_ = nowMs;
        std::string error;
        if (!receiver_.Push(datagram_.data(), size_t(n), nowMs, &error))
            Say(error);
    }
    std::string error;
    receiver_.Release(nowMs, &frames_, &error);
    // lastDatagramMs_ is -1 until something arrives, so the wait for a first datagram has no limit
    // here; finished_ keeps the flush to one time.
    if (lastDatagramMs_ >= 0 && double(nowMs - lastDatagramMs_) > idleMs_ && !finished_) {
        finished_ = true;
        receiver_.Flush(nowMs, &frames_, &error);
    }
    if (!error.empty())
        Say(error);
    Hand(nowMs, player);
}

void HandToPlayer(std::vector<MediaFrame>* frames, CRtpReceiver* receiver, int64_t nowMs,
                  CPlayer& player) {
    for (MediaFrame& f : *frames)
        player.Arrive(std::move(f), nowMs);
    // The frames were moved from above; the next pass must start with none.
    frames->clear();
    for (const RtpEvent& e : receiver->TakeEvents())
        player.Mark(e.atMs, MarkOf(e.kind), e.count);
}

void CRtpInput::Hand(int64_t nowMs, CPlayer& player) {
    HandToPlayer(&frames_, &receiver_, nowMs, player);
}
