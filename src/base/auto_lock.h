#pragma once

#include "base/critical_section.h"
#include "base/thread_annotations.h"
#include "platform/win32.h"

// Holds a critical section for a scope. A null section is held trivially;
// Unlock() lets go early, and then the destructor does nothing. Built on a
// CCriticalSection it tells clang's analysis what it holds. Built on a bare
// CRITICAL_SECTION pointer it cannot, and the analysis rejects the
// destructor's release of a hold it never saw: code the analysis checks
// uses the first form only.
class QV_SCOPED_CAPABILITY CAutoLock {
public:
    explicit CAutoLock(CRITICAL_SECTION* section);
    explicit CAutoLock(CCriticalSection& section) QV_ACQUIRE(section);
    virtual ~CAutoLock() QV_RELEASE();
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

    // 1 when it left the section, 0 when it held none.
    int Unlock() QV_RELEASE();

private:
    CRITICAL_SECTION* cs;
};
