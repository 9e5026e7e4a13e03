// The subset of the Windows kernel API the library uses, declared for POSIX
// with the documented types, constants and semantics.
#pragma once

#include <pthread.h>
#include <cstddef>
#include <cstdint>

using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = unsigned int;
using LONG = int32_t;
using ULONG = uint32_t;
using LPVOID = void*;
using LPSTR = char*;
using LPCSTR = const char*;
using DWORD_PTR = uintptr_t;
using SIZE_T = size_t;
using UINT_PTR = uintptr_t;
using HANDLE = void*;
using HMODULE = void*;
using HINSTANCE = void*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

#define WINAPI
#define CALLBACK

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// Re-entrant, as on Windows: the owning thread may enter it again.
struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};

void InitializeCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);

// Events only: the one kind of kernel object the library waits on.
HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE event, DWORD milliseconds);
BOOL CloseHandle(HANDLE event);

// Virtual memory: only MEM_RESET, which tells the system that the contents
// of the whole pages in the range are no longer needed; it may take the
// pages back, and they read as zeros or as before when touched again.
// Returns address, or null for any other allocation type.
constexpr DWORD MEM_RESET = 0x00080000;
constexpr DWORD PAGE_READWRITE = 0x04;
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
// Nothing is ever locked here, so it has nothing to unlock: FALSE.
BOOL VirtualUnlock(LPVOID address, SIZE_T size);

void Sleep(DWORD milliseconds);
void GetLocalTime(SYSTEMTIME* time);

// Only the whole count is used here.
struct LARGE_INTEGER {
    int64_t QuadPart;
};
// A steady count of nanoseconds (the frequency is 10^9 a second).
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// The full path of the loaded object that contains address `module` (the
// executable for null). Truncates to size - 1 characters and returns size
// when the path is longer, 0 on failure, else the path's length.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

void OutputDebugStringA(LPCSTR text);

// Formats at most 1024 characters, as the system's version does.
int wsprintfA(LPSTR buffer, LPCSTR format, ...) __attribute__((format(printf, 2, 3)));
