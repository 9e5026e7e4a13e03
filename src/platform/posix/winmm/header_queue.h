// A first-in, first-out list of wave headers, linked through their own
// lpNext field (which WinMM reserves for the layer), so queueing never
// allocates. Not locked: its owner's lock guards it.
#pragma once

#include <cstddef>

#include "platform/posix/winmm/winmm.h"

namespace platform {

class HeaderQueue {
public:
    bool Empty() const { return head_ == nullptr; }
    size_t Size() const;
    void Push(WAVEHDR* header);
    // The oldest header, taken off; the queue must not be empty.
    WAVEHDR* Pop();

private:
    WAVEHDR* head_ = nullptr;
    WAVEHDR* tail_ = nullptr;
};

}  // namespace platform
