/*
 * Appends at the tail and takes from the head in constant time; only counting walks the list.
 */
#include "platform/posix/winmm/header_queue.h"

namespace platform {

size_t HeaderQueue::Size() const {
    size_t count = 0;
    for (const WAVEHDR* header = head_; header != nullptr; header = header->lpNext) {
        ++count;
    }
    return count;
}

void HeaderQueue::Push(WAVEHDR* header) {
    header->lpNext = nullptr;
    if (tail_ != nullptr) {
        tail_->lpNext = header;
    } else {
        head_ = header;
    }
    tail_ = header;
}

WAVEHDR* HeaderQueue::Pop() {
    WAVEHDR* header = head_;
    head_ = header->lpNext;
    if (head_ == nullptr) {
        // Otherwise the next Push would link behind the header just taken and leave head_ null.
        tail_ = nullptr;
    }
    header->lpNext = nullptr;
    return header;
}

}  // namespace platform
