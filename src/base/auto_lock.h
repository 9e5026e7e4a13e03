#pragma once

#include "platform/win32.h"

// Holds a critical section for a scope. A null section is held trivially;
// Unlock() lets go early, and then the destructor does nothing. Inline: it
// stands around every put and take.
class CAutoLock {
public:
    explicit CAutoLock(CRITICAL_SECTION* section) : cs(section) {
        if (cs != nullptr) {
            EnterCriticalSection(cs);
        }
    }
    virtual ~CAutoLock() { Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

    // 1 when it left the section, 0 when it held none.
    int Unlock() {
        if (cs == nullptr) {
            return 0;
        }
        LeaveCriticalSection(cs);
        cs = nullptr;
        return 1;
    }

private:
    CRITICAL_SECTION* cs;
};
