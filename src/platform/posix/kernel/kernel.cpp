/*
 * Implements a small set of Windows kernel calls over pthreads, the C++ standard library and
 * POSIX. Events are heap objects behind an opaque handle: CreateEventA makes one, setting,
 * resetting and waiting share its mutex and flag, and CloseHandle deletes it, so no thread may
 * still be using it then. Sleep, the performance counter, local time and debug output first look
 * in the process-wide seams and turn to the real system only when nothing is installed there.
 * Module paths come from the dynamic loader, with the proc file system's link to the executable as
 * the fallback.
 */
#include "platform/posix/kernel/kernel.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/posix/kernel/kernel_seams.h"

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // A default pthread mutex need not let its owner lock it again; the recursive type does, and
    // each enter then needs its own leave before another thread gets in.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&cs->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
    pthread_mutex_destroy(&cs->mutex);
}
void EnterCriticalSection(CRITICAL_SECTION* cs) {
    pthread_mutex_lock(&cs->mutex);
}
void LeaveCriticalSection(CRITICAL_SECTION* cs) {
    pthread_mutex_unlock(&cs->mutex);
}
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
    return pthread_mutex_trylock(&cs->mutex) == 0 ? TRUE : FALSE;
}

namespace {

// What a HANDLE points to. The mutex guards the signalled flag; manualReset is set at creation and
// decides whether a successful wait leaves the event signalled.
struct Event {
    std::mutex mutex;
    std::condition_variable changed;
    bool manualReset;
    bool signalled;
};

Event* AsEvent(HANDLE handle) {
    return static_cast<Event*>(handle);
}

}  // namespace

HANDLE CreateEventA(void*, BOOL manualReset, BOOL initialState, LPCSTR) {
    auto* event = new (std::nothrow) Event;
    if (event == nullptr) {
        return nullptr;
    }
    event->manualReset = manualReset != FALSE;
    event->signalled = initialState != FALSE;
    return event;
}

BOOL SetEvent(HANDLE handle) {
    if (handle == nullptr) {
        return FALSE;
    }
    Event* event = AsEvent(handle);
    {
        // The flag is set under the mutex so that a waiter cannot find it false and then miss the
        // notification.
        std::lock_guard<std::mutex> hold(event->mutex);
        event->signalled = true;
    }
    // Wakes the waiters of an auto-reset event too: the first to retake the mutex clears the flag,
    // and the rest find it false and go on waiting.
    event->changed.notify_all();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    if (handle == nullptr) {
        return FALSE;
    }
    Event* event = AsEvent(handle);
    std::lock_guard<std::mutex> hold(event->mutex);
    event->signalled = false;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    if (handle == nullptr) {
        return WAIT_FAILED;
    }
    Event* event = AsEvent(handle);
    std::unique_lock<std::mutex> hold(event->mutex);
    auto isSignalled = [event] { return event->signalled; };
    // INFINITE is 0xFFFFFFFF and has to be tested first, or it would be taken as a timeout of
    // about 49.7 days. A timeout of 0 just polls the flag.
    if (milliseconds == INFINITE) {
        event->changed.wait(hold, isSignalled);
    } else if (!event->changed.wait_for(hold, std::chrono::milliseconds(milliseconds),
                                        isSignalled)) {
        return WAIT_TIMEOUT;
    }
    // Consumes the signal while the mutex is still held, so one signal of an auto-reset event
    // releases one waiter.
    if (!event->manualReset) {
        event->signalled = false;
    }
    return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE handle) {
    if (handle == nullptr) {
        return FALSE;
    }
    delete AsEvent(handle);
    return TRUE;
}

platform::KernelSeams& platform::TheKernelSeams() {
    static KernelSeams seams;
    return seams;
}

void Sleep(DWORD milliseconds) {
    // Loaded once into a local, so a hook cleared between the test and the call cannot lead to a
    // call through null.
    platform::SleepHook hook = platform::TheKernelSeams().sleep.load();
    if (hook != nullptr) {
        hook(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    platform::CounterHook hook = platform::TheKernelSeams().counter.load();
    if (hook != nullptr) {
        count->QuadPart = hook();
        return TRUE;
    }
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    count->QuadPart = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    frequency->QuadPart = 1000000000;
    return TRUE;
}

void GetLocalTime(SYSTEMTIME* time) {
    {
        platform::KernelSeams& seams = platform::TheKernelSeams();
        std::lock_guard<std::mutex> hold(seams.timeMutex);
        if (seams.timeOverridden) {
            *time = seams.time;
            return;
        }
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // tm counts years from 1900 and months from 0, so 100 and 0 become 2000 and 1. Weekdays need
    // no shift, as both count from Sunday as 0.
    time->wYear = static_cast<WORD>(local.tm_year + 1900);
    time->wMonth = static_cast<WORD>(local.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    time->wDay = static_cast<WORD>(local.tm_mday);
    time->wHour = static_cast<WORD>(local.tm_hour);
    time->wMinute = static_cast<WORD>(local.tm_min);
    time->wSecond = static_cast<WORD>(local.tm_sec);
    time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

namespace {

// Where the object holding `module` was loaded from, as an absolute path.
bool ModulePath(HMODULE module, char* path, size_t size) {
    Dl_info info{};
    if (module != nullptr && dladdr(module, &info) != 0 && info.dli_fname != nullptr &&
        info.dli_fname[0] != '\0') {
        // realpath allocates the absolute path; when it fails, the name is used as the loader gave
        // it. free accepts the null of that case.
        char* resolved = realpath(info.dli_fname, nullptr);
        const char* chosen = resolved != nullptr ? resolved : info.dli_fname;
        bool fits = std::strlen(chosen) < size;
        if (fits) {
            std::strcpy(path, chosen);
        }
        std::free(resolved);
        return fits;
    }
    // readlink adds no terminator and cuts a long path silently, so a result that fills all size -
    // 1 bytes is treated as cut off.
    ssize_t n = readlink("/proc/self/exe", path, size - 1);
    if (n < 0 || static_cast<size_t>(n) >= size - 1) {
        return false;
    }
    path[n] = '\0';
    return true;
}

}  // namespace

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    if (fileName == nullptr || size == 0) {
        return 0;
    }
    char full[PATH_MAX + 1];
    if (!ModulePath(module, full, sizeof full)) {
        fileName[0] = '\0';
        return 0;
    }
    size_t length = std::strlen(full);
    // With size 5 and a path of 6 characters, the caller gets the first 4, a terminator and the
    // return value 5; a result equal to size therefore means truncation.
    if (length >= size) {
        std::memcpy(fileName, full, size - 1);
        fileName[size - 1] = '\0';
        return size;
    }
    std::memcpy(fileName, full, length + 1);
    return static_cast<DWORD>(length);
}

namespace {

// Where debug output goes when no sink takes it: the setting QVAUDIO_DEBUG
// of the process stands in for a debugger that listens. "stderr" (or "-")
// is standard error, another value a file appended to; unset, nowhere.
int DebugOutputFile() {
    // Evaluated once per process, so a later change of the setting has no effect and the file
    // stays open. A failed open leaves -1, which the caller treats as no output.
    static const int fd = [] {
        const char* where = std::getenv("QVAUDIO_DEBUG");
        if (where == nullptr || *where == '\0') {
            return -1;
        }
        if (std::strcmp(where, "stderr") == 0 || std::strcmp(where, "-") == 0) {
            return STDERR_FILENO;
        }
        return open(where, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }();
    return fd;
}

}  // namespace

void OutputDebugStringA(LPCSTR text) {
    if (text == nullptr) {
        return;
    }
    platform::DebugOutputSink sink = platform::TheKernelSeams().debugOutput.load();
    if (sink != nullptr) {
        sink(text);
        return;
    }
    const int fd = DebugOutputFile();
    if (fd >= 0) {
        // One write per text, so texts from several threads do not mix.
        const ssize_t written = write(fd, text, std::strlen(text));
        (void)written;
    }
}

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
    constexpr size_t kSystemLimit = 1024;
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the whole text would have had, so a longer text is reported as
    // the 1023 characters really written. The limit is not the buffer's size: the caller has to
    // provide the room.
    int n = std::vsnprintf(buffer, kSystemLimit, format, args);
    va_end(args);
    return n < 0 ? 0
                 : (n >= static_cast<int>(kSystemLimit) ? static_cast<int>(kSystemLimit) - 1 : n);
}
