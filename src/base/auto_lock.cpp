#include "base/auto_lock.h"

CAutoLock::CAutoLock(CRITICAL_SECTION* section) : cs(section) {
    if (cs != nullptr) {
        EnterCriticalSection(cs);
    }
}

CAutoLock::~CAutoLock() {
    Unlock();
}

int CAutoLock::Unlock() {
    if (cs == nullptr) {
        return 0;
    }
    LeaveCriticalSection(cs);
    cs = nullptr;
    return 1;
}
