/*
 * Hands frames from the source to the player as they fall due, holding one pending frame between
 * calls of Pump and leaving the starved flag for Wait to choose its way of waiting.
 */
#include "file_input.h"

#include <chrono>
#include <thread>
#include <utility>

void CFileInput::Pump(int64_t nowMs, CPlayer& player) {
    while (!ended_ && error_.empty()) {
        if (!havePending_) {
            std::string error;
            switch (source_->Next(&pending_, &error)) {
                case CInputSource::Result::kFrame:
                    havePending_ = true;
                    break;
                case CInputSource::Result::kWaiting:
                    starved_ = true;
                    return;
                case CInputSource::Result::kEnd:
                    ended_ = true;
                    return;
                case CInputSource::Result::kError:
                    error_ = error;
                    return;
            }
        }
        int64_t due = pending_.pts - kFirstPts - leadMs_ + shiftMs_;
        // With no lead or shift, a frame 200 ms into the stream is due at 200; if it comes at 500
        // after starving, the shift grows by 300 and later frames keep their spacing.
        if (starved_ && due < nowMs) {
            shiftMs_ += nowMs - due;
            due = nowMs;
        }
        starved_ = false;
        if (due > nowMs)
            return;
        player.Arrive(std::move(pending_), due);
        pending_ = MediaFrame();
        havePending_ = false;
    }
}

void CFileInput::Wait(int ms) const {
    if (starved_) {
        source_->Wait(ms);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}
