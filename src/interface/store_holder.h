#pragma once

#include <cstdint>
#include <memory>

#include "framebuffer/audio_frame_buffer.h"

// What the decoder and the capture handle have in common: each owns one
// frame store, and one clear serves both kinds. A handle is the address of
// this part of its object, so the clear reaches the store of either kind
// without knowing which one it was given.
class CStoreHolder {
public:
    static constexpr int32_t kRingBytes = 0x100000;

    CStoreHolder() = default;
    virtual ~CStoreHolder();
    CStoreHolder(const CStoreHolder&) = delete;
    CStoreHolder& operator=(const CStoreHolder&) = delete;

    // Empties the store when there is one. Always 1.
    int Clear();
    // Deletes the store. Always 1.
    int DeleteStore();

    CAudioFrameBuffer* Store() const { return store.get(); }

protected:
    // Replaces the store by a new one with a 1 MiB ring. 0, with no store
    // left, when either cannot be allocated: a store without its ring holds
    // nothing, so a handle built on it is not worth opening.
    int NewStore();

    std::unique_ptr<CAudioFrameBuffer> store;
};
