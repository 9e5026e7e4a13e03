// Module entry, the global object and the scoped guard.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/auto_lock.h"
#include "interface/module.h"

namespace {

// Exercises the module entry point, the initial state of the global object, the scoped guard over
// a critical section, and the event calls. The guard tests ask a second thread whether the section
// is free, since the owning thread could re-enter it and would learn nothing. The entry point test
// changes the process-wide g_module and has to end with the loaded value back in place.
TEST(DllMain, ReturnsTrueForEveryReasonAndTracksTheModule) {
    HMODULE loaded = g_module;
    ASSERT_NE(loaded, nullptr) << "the load runs the attach call";
    int marker = 0;
    // The marker's address differs from the loaded module, so a reason that wrongly stored its
    // argument would be noticed.
    for (DWORD reason : {DLL_THREAD_ATTACH, DLL_THREAD_DETACH, 7u, 0xFFFFFFFFu}) {
        EXPECT_EQ(DllMain(&marker, reason, nullptr), TRUE) << reason;
        EXPECT_EQ(g_module, loaded) << "reason " << reason << " leaves g_module alone";
    }
    EXPECT_EQ(DllMain(&marker, DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_EQ(g_module, nullptr);
    // Attaching again with the saved handle both tests the store and restores g_module for
    // whatever runs later in the process.
    EXPECT_EQ(DllMain(loaded, DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(g_module, loaded);
}

TEST(GLock, StartsFromZero) {
    EXPECT_EQ(g_lock.count, 0);
    EXPECT_EQ(g_lock.instance, nullptr);
    EXPECT_EQ(g_lock.netProtocolVersion.load(), 0);
}

// True when another thread can enter `cs` right now.
bool FreeForOthers(CRITICAL_SECTION* cs) {
    std::atomic<bool> entered{false};
    // Joining at once means the probe has finished, and has left the section again, before the
    // result is read.
    std::thread([&] {
        if (TryEnterCriticalSection(cs)) {
            entered = true;
            LeaveCriticalSection(cs);
        }
    }).join();
    return entered;
}

TEST(CAutoLock, HoldsForItsScopeAndNests) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    {
        CAutoLock outer(&cs);
        EXPECT_FALSE(FreeForOthers(&cs));
        {
            CAutoLock inner(&cs);  // re-entered by the same thread
            EXPECT_FALSE(FreeForOthers(&cs));
        }
        EXPECT_FALSE(FreeForOthers(&cs)) << "the outer hold remains";
    }
    EXPECT_TRUE(FreeForOthers(&cs));
    DeleteCriticalSection(&cs);
}

TEST(CAutoLock, UnlockLeavesOnceAndTheDestructorNothing) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);  // a second level, so an extra leave would show
    {
        CAutoLock guard(&cs);
        EXPECT_EQ(guard.Unlock(), 1);
        EXPECT_EQ(guard.Unlock(), 0);
    }
    EXPECT_FALSE(FreeForOthers(&cs)) << "our own enter is still held";
    LeaveCriticalSection(&cs);
    EXPECT_TRUE(FreeForOthers(&cs));
    DeleteCriticalSection(&cs);
}

TEST(CAutoLock, ExcludesOtherThreadsAndWakesTheWaiting) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    long counter = 0;  // plain: only the section orders the threads' updates
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                CAutoLock outer(&cs);
                // The second level makes each round leave twice. One missing leave would keep the
                // other threads out for good.
                CAutoLock inner(&cs);
                long seen = counter;
                if (i % 64 == 0) {
                    std::this_thread::yield();  // held while away: the others must wait
                }
                counter = seen + 1;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Four threads of 20000 rounds must give 80000. Two threads inside together could read the
    // same value and lose an update.
    EXPECT_EQ(counter, long{kThreads} * kRounds);
    EXPECT_TRUE(FreeForOthers(&cs));
    DeleteCriticalSection(&cs);
}

TEST(CAutoLock, NullSectionEntersNothing) {
    CAutoLock guard(nullptr);
    EXPECT_EQ(guard.Unlock(), 0);
}

TEST(Event, ManualResetStaysSignalledAndTimesOut) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_TIMEOUT);
    std::thread setter([event] { SetEvent(event); });
    // The 5000 ms are an upper limit for a slow machine. The wait ends as soon as the other thread
    // sets the event.
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "manual reset keeps it set";
    ResetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_EQ(CloseHandle(event), TRUE);
}

}  // namespace
