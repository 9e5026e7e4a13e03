#pragma once

#include <cstdint>

// What the play-out rules see of the store at one call of GetFrame, read
// under the store's lock.
struct PacingSnapshot {
    int32_t mode;  // 1 live, any other value file
    uint32_t startThreshold;
    int32_t buffering;
    int32_t underrunRun;
    int32_t overrunRun;
    int32_t stopFile;
    uint32_t frameCount;
    int64_t headPts;  // the head frame's stamp; 0 when the store is empty
    int64_t referencePts;
    int64_t currentPts;
};

// What GetFrame is to do, decided from a snapshot alone.
struct PacingDecision {
    enum class Act {
        kCollect,  // live: too few frames yet; nothing delivered, *length 0
        kWait,     // file: the head is early; nothing delivered or touched
        kPlay,     // take the head frame (after the skip and the catch-up)
        kDrain,    // file: consume frames silently as the clock passes them
    };
    Act act;
    // Live: frames to skip from the head before the take.
    int32_t skip;
    // File: drop the oldest frame first while CatchUpDrops holds for the
    // head, keeping the last one.
    bool catchUp;
    // The live counters after this call.
    int32_t buffering;
    int32_t underrunRun;
    int32_t overrunRun;
};

PacingDecision DecidePacing(const PacingSnapshot& store);

// File mode's catch-up after a break, for the frame at the head: its second
// minus ten lies before the reference's second.
bool CatchUpDrops(int64_t headPts, int64_t referencePts);
// The drain takes the head frame once the clock has passed its stamp minus 6.
bool DrainTakes(int64_t headPts, int64_t referencePts);
// The last pass of a drain (passes 0 to it); nothing is drained below 1.
int32_t DrainLimit(uint32_t frameCount, int32_t stopFile);
