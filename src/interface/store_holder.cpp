/*
 * Creates, empties and frees a holder's frame store; each call leaves it either null or complete
 * with its ring.
 */
#include "interface/store_holder.h"

#include <new>

#include "base/result_codes.h"

CStoreHolder::~CStoreHolder() {
    DeleteStore();
}

int CStoreHolder::Clear() {
    if (store) {
        store->Reset();
    }
    return kResultSucceeded;
}

int CStoreHolder::DeleteStore() {
    store.reset();
    return 1;
}

int CStoreHolder::NewStore() {
    // The old store goes first, so one holder never has two rings.
    DeleteStore();
    store.reset(new (std::nothrow) CAudioFrameBuffer);
    if (!store) {
        return 0;
    }
    if (store->AlloceBufer(kRingBytes) == 0) {
        DeleteStore();
        return 0;
    }
    return 1;
}
