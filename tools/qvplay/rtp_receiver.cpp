#include "rtp_receiver.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

// RFC 3550, Appendix A.1.
constexpr int kMinSequential = 2;
constexpr uint16_t kMaxDropout = 3000;
constexpr uint16_t kMaxMisorder = 100;
constexpr int64_t kSeqMod = 1 << 16;
// Extended numbers start high, so packets just before the first stay positive.
constexpr int64_t kFirstCycle = kSeqMod * 1024;
// Bounds of what the window holds and remembers.
constexpr size_t kMaxHeld = 1024;
constexpr size_t kMaxGivenUp = 4096;
constexpr size_t kMaxWaiting = 16;

}  // namespace

CRtpReceiver::CRtpReceiver(RtpPayload payload, int reorderMs)
    : depacketizer_(payload), reorderMs_(reorderMs) {}

bool CRtpReceiver::Push(const uint8_t* p, size_t n, int64_t nowMs, std::string* error) {
    nowMs_ = nowMs;
    RtpHeader h;
    if (!ParseRtpHeader(p, n, &h, error) || !depacketizer_.Understands(h.payloadType, error)) {
        ++counts_.bad;
        return false;
    }
    payloadType_ = h.payloadType;
    Held packet{std::vector<uint8_t>(p, p + n), nowMs, h.sequence};
    if (!haveSource_) {
        StartSource(&source_, h.ssrc, h.sequence);
        haveSource_ = true;
    }
    if (h.ssrc == source_.ssrc) {
        Validate(&source_, h.sequence, std::move(packet), true);
        return true;
    }
    // Another source: on probation of its own; once valid it is the stream.
    if (!haveCandidate_ || candidate_.ssrc != h.ssrc) {
        counts_.strays += candidate_.waiting.size();
        StartSource(&candidate_, h.ssrc, h.sequence);
        haveCandidate_ = true;
    }
    Validate(&candidate_, h.sequence, std::move(packet), false);
    return true;
}

void CRtpReceiver::StartSource(Source* s, uint32_t ssrc, uint16_t seq) {
    *s = Source();
    s->ssrc = ssrc;
    s->maxSeq = uint16_t(seq - 1);
    s->badSeq = kSeqMod + 1;
    s->probation = kMinSequential;
    s->cycles = kFirstCycle;
}

void CRtpReceiver::Validate(Source* s, uint16_t seq, Held packet, bool current) {
    const uint16_t udelta = uint16_t(seq - s->maxSeq);
    if (s->probation > 0) {
        if (seq == uint16_t(s->maxSeq + 1)) {
            --s->probation;
            s->maxSeq = seq;
            s->waiting.push_back(std::move(packet));
            if (s->probation == 0) {
                if (!current) {
                    // The new source is the stream now: what the old one left goes out first.
                    source_ = std::move(*s);
                    haveCandidate_ = false;
                    s = &source_;
                }
                Restart(s, seq);
            }
        } else {
            // Out of sequence: probation starts again from here. The
            // packets seen so far stay, in case they belong to the sequence
            // that proves valid (a reordered or repeated start).
            if (s->waiting.size() >= kMaxWaiting) {
                s->waiting.erase(s->waiting.begin());
                ++counts_.strays;
            }
            s->waiting.push_back(std::move(packet));
            s->probation = kMinSequential - 1;
            s->maxSeq = seq;
        }
        return;
    }
    if (udelta < kMaxDropout) {
        if (seq < s->maxSeq)
            s->cycles += kSeqMod;  // wrapped
        s->maxSeq = seq;
        Insert(s->cycles + seq, std::move(packet));
    } else if (udelta <= kSeqMod - kMaxMisorder) {
        // A very large jump: a lone stray, unless the next packet follows it.
        if (seq == s->badSeq) {
            s->waiting.push_back(std::move(packet));
            Restart(s, seq);
        } else {
            counts_.strays += s->waiting.size();
            s->waiting.clear();
            s->waiting.push_back(std::move(packet));
            s->badSeq = uint16_t(seq + 1);
        }
    } else {
        // Shortly behind the highest: reordered, late or a duplicate.
        const int64_t ext = s->cycles + seq - (seq > s->maxSeq ? kSeqMod : 0);
        Insert(ext, std::move(packet));
    }
}

void CRtpReceiver::Restart(Source* s, uint16_t seq) {
    // A new sequence: the old one's packets go out as they are, and the new
    // one starts in time where the old one ended.
    if (windowStarted_) {
        GiveUpTo(INT64_MAX, nowMs_);
        ++counts_.restarts;
        Event(nowMs_, RtpEventKind::kRestart, 1);
        depacketizer_.Rebase(depacketizer_.endPts());
    }
    givenUp_.clear();
    s->maxSeq = seq;
    s->cycles = kFirstCycle;
    s->badSeq = kSeqMod + 1;
    s->probation = 0;
    std::vector<Held> waiting = std::move(s->waiting);
    s->waiting.clear();
    windowStarted_ = true;
    // The window starts at the earliest waiting packet close to seq (before
    // or after it); waiting packets far from it were strays.
    auto extOf = [&](uint16_t q) {
        return kFirstCycle + seq - int64_t(int16_t(uint16_t(seq - q)));
    };
    auto near = [&](uint16_t q) {
        return std::abs(int(int16_t(uint16_t(seq - q)))) < kMaxMisorder;
    };
    nextExt_ = kFirstCycle + seq;
    for (const Held& h : waiting) {
        if (near(h.seq))
            nextExt_ = std::min(nextExt_, extOf(h.seq));
    }
    highestExt_ = nextExt_ - 1;
    // In arrival order, so reordering and repeats are counted as they came.
    for (Held& h : waiting) {
        if (near(h.seq)) {
            const int64_t ext = extOf(h.seq);
            Insert(ext, std::move(h));
        } else {
            ++counts_.strays;
        }
    }
}

void CRtpReceiver::Insert(int64_t ext, Held packet) {
    if (ext < nextExt_) {
        const auto it = givenUp_.find(ext);
        if (it != givenUp_.end()) {
            givenUp_.erase(it);
            --counts_.missing;
            ++counts_.late;
            Event(packet.arrivalMs, RtpEventKind::kLate, 1);
        } else {
            ++counts_.duplicates;
        }
        return;
    }
    if (window_.count(ext) != 0) {
        ++counts_.duplicates;
        return;
    }
    if (ext < highestExt_) {
        ++counts_.reordered;
        Event(packet.arrivalMs, RtpEventKind::kReordered, 1);
    }
    highestExt_ = std::max(highestExt_, ext);
    window_.emplace(ext, std::move(packet));
    if (window_.size() > kMaxHeld)
        GiveUpTo(window_.begin()->first, nowMs_);
}

void CRtpReceiver::GiveUpTo(int64_t ext, int64_t nowMs) {
    // Everything held below ext goes out in order; the numbers not there are missing.
    while (!window_.empty() && window_.begin()->first < ext) {
        auto first = window_.begin();
        if (first->first > nextExt_) {
            const int64_t gap = first->first - nextExt_;
            counts_.missing += uint64_t(gap);
            Event(nowMs, RtpEventKind::kLost, uint64_t(gap));
            for (int64_t e = nextExt_; e < first->first && gap <= int64_t(kMaxGivenUp); ++e)
                givenUp_.insert(e);
            while (givenUp_.size() > kMaxGivenUp)
                givenUp_.erase(givenUp_.begin());
        }
        nextExt_ = first->first + 1;
        flushed_.push_back(std::move(first->second));
        window_.erase(first);
    }
    if (ext != INT64_MAX && ext > nextExt_) {
        const int64_t gap = ext - nextExt_;
        counts_.missing += uint64_t(gap);
        Event(nowMs, RtpEventKind::kLost, uint64_t(gap));
        for (int64_t e = nextExt_; e < ext && gap <= int64_t(kMaxGivenUp); ++e)
            givenUp_.insert(e);
        while (givenUp_.size() > kMaxGivenUp)
            givenUp_.erase(givenUp_.begin());
        nextExt_ = ext;
    }
}

void CRtpReceiver::PassOn(const Held& packet, std::vector<MediaFrame>* frames, std::string* error) {
    ++counts_.packets;
    if (!depacketizer_.Push(packet.bytes.data(), packet.bytes.size(), frames, error)) {
        --counts_.packets;
        ++counts_.bad;
    }
}

void CRtpReceiver::Release(int64_t nowMs, std::vector<MediaFrame>* frames, std::string* error) {
    nowMs_ = nowMs;
    for (const Held& h : flushed_)
        PassOn(h, frames, error);
    flushed_.clear();
    while (!window_.empty()) {
        auto first = window_.begin();
        if (first->first != nextExt_) {
            // A gap: the packets behind it wait for it, up to the window's time.
            if (nowMs - first->second.arrivalMs < reorderMs_)
                break;
            GiveUpTo(first->first, nowMs);
            continue;
        }
        PassOn(first->second, frames, error);
        ++nextExt_;
        window_.erase(first);
    }
}

void CRtpReceiver::Flush(int64_t nowMs, std::vector<MediaFrame>* frames, std::string* error) {
    GiveUpTo(INT64_MAX, nowMs);
    Release(nowMs, frames, error);
}

std::vector<RtpEvent> CRtpReceiver::TakeEvents() {
    return std::exchange(events_, {});
}

void CRtpReceiver::Event(int64_t atMs, RtpEventKind kind, uint64_t count) {
    if (events_.size() < 100000)
        events_.push_back({atMs, kind, count});
}
