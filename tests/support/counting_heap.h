#pragma once
// Replaces the global operator new and delete with malloc and free that
// count, so that a test can see what a path allocates, what stays live, or
// make one allocation fail. The replacements are definitions, not
// declarations: include this header in exactly one translation unit of a
// program that wants them, and in no shared library.
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace qvtest::heap {

// Every allocation made so far, on every thread.
inline std::atomic<int64_t> allocations{0};
// What is allocated and not yet released.
inline std::atomic<int64_t> liveAllocations{0};
inline std::atomic<int64_t> liveBytes{0};
// A nothrow array allocation (aligned or not) of exactly this many bytes
// returns null; zero fails none.
inline std::atomic<std::size_t> failNothrowArrayOf{0};
// On the thread that sets it: the allocation this many allocations on
// (1: the next one, throwing or nothrow) fails; 0 fails none. Other
// threads' allocations do not count, so the same path fails at the same
// place on every run.
inline thread_local int64_t failAllocationIn = 0;
// Set when that failure happened.
inline thread_local bool failedAllocation = false;

inline void* Allocate(std::size_t size, std::size_t alignment = 0) {
    if (failAllocationIn > 0 && --failAllocationIn == 0) {
        failedAllocation = true;
        return nullptr;
    }
    void* p = alignment == 0 ? std::malloc(size == 0 ? 1 : size)
                             : memalign(alignment, size == 0 ? 1 : size);
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (p != nullptr) {
        liveAllocations.fetch_add(1, std::memory_order_relaxed);
        liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    }
    return p;
}

inline void* AllocateOrThrow(std::size_t size, std::size_t alignment = 0) {
    if (void* p = Allocate(size, alignment)) {
        return p;
    }
    throw std::bad_alloc();
}

inline void Free(void* p) {
    if (p == nullptr) {
        return;
    }
    liveAllocations.fetch_sub(1, std::memory_order_relaxed);
    liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace qvtest::heap

void* operator new(std::size_t size) {
    return qvtest::heap::AllocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return qvtest::heap::AllocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return qvtest::heap::Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (size == qvtest::heap::failNothrowArrayOf.load()) {
        return nullptr;
    }
    return qvtest::heap::Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return qvtest::heap::AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return qvtest::heap::AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return qvtest::heap::Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    if (size == qvtest::heap::failNothrowArrayOf.load()) {
        return nullptr;
    }
    return qvtest::heap::Allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept {
    qvtest::heap::Free(p);
}
void operator delete[](void* p) noexcept {
    qvtest::heap::Free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    qvtest::heap::Free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    qvtest::heap::Free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    qvtest::heap::Free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    qvtest::heap::Free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    qvtest::heap::Free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    qvtest::heap::Free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    qvtest::heap::Free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    qvtest::heap::Free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    qvtest::heap::Free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    qvtest::heap::Free(p);
}
