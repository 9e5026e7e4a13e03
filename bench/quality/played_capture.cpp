/*
 * Appends each PCM buffer a decoder handle reports to one growing recording, noting the sample
 * index and the time at which it began. The callback and Take share the recording under a lock.
 */
#include "played_capture.h"

#include <cstring>

namespace qvquality {

bool CPlayedCapture::Tap(QVHANDLE handle) {
    return QVX_SetPcmCallback(handle, &CPlayedCapture::OnBuffer, reinterpret_cast<QVUSER>(this)) ==
           1;
}

Played CPlayedCapture::Take() {
    std::lock_guard<std::mutex> hold(lock_);
    return played_;
}

void QVAPI CPlayedCapture::OnBuffer(QVUSER user, const uint8_t* pcm, int32_t length, int64_t) {
    auto* self = reinterpret_cast<CPlayedCapture*>(user);
    // Read before the lock, so waiting for Take does not make the buffer look later.
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - self->epoch_).count();
    std::lock_guard<std::mutex> hold(self->lock_);
    Played& p = self->played_;
    const size_t at = p.samples.size();
    p.markAt.push_back(at);
    p.markTime.push_back(now);
    // length is in bytes, two per sample; an odd last byte would be left out.
    p.samples.resize(at + size_t(length) / 2);
    std::memcpy(p.samples.data() + at, pcm, size_t(length) / 2 * 2);
}

}  // namespace qvquality
