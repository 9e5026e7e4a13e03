#pragma once

#include "base/thread_annotations.h"
#include "platform/win32.h"

// A critical section that is initialised with its owner and deleted with
// it, and that clang's analysis knows as a lock: a field marked
// QV_GUARDED_BY(section) may be touched only while it is held, and a
// function marked QV_REQUIRES(section) only called so. It is a
// CRITICAL_SECTION too, so code that speaks the platform's calls (tests
// that hold a store's lock from outside, say) still may; those holds are
// the analysis' blind spot.
class QV_CAPABILITY("critical section") CCriticalSection : public CRITICAL_SECTION {
public:
    CCriticalSection();
    ~CCriticalSection();
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void Enter() QV_ACQUIRE();
    void Leave() QV_RELEASE();
    bool TryEnter() QV_TRY_ACQUIRE(true);
    // Tells the analysis what the caller knows: this thread holds the
    // section further up its own stack (a callback run under it). Checks
    // nothing at run time.
    void HeldByThisThread() const QV_ASSERT_CAPABILITY(this) {}
};
