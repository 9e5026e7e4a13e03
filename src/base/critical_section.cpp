/*
 * Forwards each operation to the platform call on the inherited CRITICAL_SECTION, so both ways of
 * locking contend for one object.
 */
#include "base/critical_section.h"

CCriticalSection::CCriticalSection() : CRITICAL_SECTION() {
    InitializeCriticalSection(this);
}

CCriticalSection::~CCriticalSection() {
    DeleteCriticalSection(this);
}

void CCriticalSection::Enter() QV_NO_THREAD_SAFETY_ANALYSIS {
    EnterCriticalSection(this);
}

void CCriticalSection::Leave() QV_NO_THREAD_SAFETY_ANALYSIS {
    LeaveCriticalSection(this);
}

// Returns without waiting; after true the caller owes a Leave.
bool CCriticalSection::TryEnter() QV_NO_THREAD_SAFETY_ANALYSIS {
    return TryEnterCriticalSection(this) != FALSE;
}
