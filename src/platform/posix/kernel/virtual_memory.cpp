#include <sys/mman.h>
#include <unistd.h>

#include "platform/posix/kernel/kernel.h"

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD /*protect*/) {
    if (allocationType != MEM_RESET || address == nullptr) {
        return nullptr;
    }
    // Only the pages wholly inside the range: the bytes around it are
    // somebody else's.
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(address) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(address) + size) & ~(page - 1);
    if (begin < end) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    }
    return address;
}

BOOL VirtualUnlock(LPVOID /*address*/, SIZE_T /*size*/) {
    return FALSE;
}
