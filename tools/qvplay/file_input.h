// A file (or standard input, or the built-in sample) as the run loop's
// input: each frame arrives when its sound is due, as from a sender in real
// time; in file mode a second ahead, for the library's clock to pace. An
// input that falls behind (a slow pipe) shifts the rest of the stream, as
// a sender that paused would.
#pragma once

#include <string>
#include <utility>

#include "input_source.h"
#include "player.h"

class CFileInput {
public:
    // first: the input's first frame, already read.
    CFileInput(CInputSource* source, int64_t leadMs, MediaFrame first)
        : source_(source), leadMs_(leadMs), havePending_(true), pending_(std::move(first)) {}

    void Pump(int64_t nowMs, CPlayer& player);
    bool Finished(int64_t) const { return ended_ && !havePending_; }
    bool Failed() const { return !error_.empty(); }
    // Waits on the input only while it owes a frame; a file is always ready.
    void Wait(int ms) const;
    const std::string& error() const { return error_; }

private:
    CInputSource* source_;
    int64_t leadMs_;
    int64_t shiftMs_ = 0;
    bool starved_ = false;  // the input had nothing when a frame was due
    bool ended_ = false;
    bool havePending_;
    MediaFrame pending_;
    std::string error_;
};
