#pragma once

#include "platform/win32.h"

// Holds a critical section for a scope. A null section is held trivially;
// Unlock() lets go early, and then the destructor does nothing.
class CAutoLock {
public:
    explicit CAutoLock(CRITICAL_SECTION* section);
    virtual ~CAutoLock();
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

    // 1 when it left the section, 0 when it held none.
    int Unlock();

private:
    CRITICAL_SECTION* cs;
};
