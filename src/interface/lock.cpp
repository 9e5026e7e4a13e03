#include "interface/lock.h"

CLock::CLock() : count(0), instance(nullptr), netProtocolVersion(0) {
    InitializeCriticalSection(&cs);
}

CLock::~CLock() {
    DeleteCriticalSection(&cs);
}
