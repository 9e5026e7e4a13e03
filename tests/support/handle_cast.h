// The objects behind decoder and capture handles, for tests and benchmarks
// that look inside a handle the exports gave them.
#pragma once

#include "interface/audio_capture.h"
#include "interface/audio_dec.h"
#include "interface/store_holder.h"
#include "qvaudio.h"

namespace qvtest {

// A decoder or capture handle is the address of its object's CStoreHolder
// part, so the way back to the object goes through that part.
inline CStoreHolder* HolderOf(QVHANDLE handle) {
    return static_cast<CStoreHolder*>(handle);
}

inline CAudioDec* DecoderOf(QVHANDLE handle) {
    return static_cast<CAudioDec*>(HolderOf(handle));
}

inline CAudioCapture* CaptureOf(QVHANDLE handle) {
    return static_cast<CAudioCapture*>(HolderOf(handle));
}

}  // namespace qvtest
