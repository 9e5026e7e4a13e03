/*
 * Pairs each enter with at most one leave, using the stored pointer as the record of whether the
 * section is still held.
 */
#include "base/auto_lock.h"

CAutoLock::CAutoLock(CRITICAL_SECTION* section) QV_NO_THREAD_SAFETY_ANALYSIS : cs(section) {
    if (cs != nullptr) {
        EnterCriticalSection(cs);
    }
}

CAutoLock::CAutoLock(CCriticalSection& section) QV_NO_THREAD_SAFETY_ANALYSIS : cs(&section) {
    EnterCriticalSection(cs);
}

CAutoLock::~CAutoLock() QV_NO_THREAD_SAFETY_ANALYSIS {
    Unlock();
}

int CAutoLock::Unlock() QV_NO_THREAD_SAFETY_ANALYSIS {
    if (cs == nullptr) {
        return 0;
    }
    LeaveCriticalSection(cs);
    // Cleared so that a second Unlock, or the destructor, cannot leave twice.
    cs = nullptr;
    return 1;
}
