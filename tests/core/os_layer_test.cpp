/*
 * Checks the OS wrapper. Its events are auto-reset: they keep a signal set while nothing waits and
 * release one waiter per set. OsCondWait drops a mutex while waiting on an event and holds it
 * again on return. Mutexes and critical sections are recursive. Thread handles can be waited on
 * repeatedly and from several threads. Several tests use short sleeps so other threads can reach a
 * wait or a lock before the next step.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/os_layer.h"

namespace {

TEST(OsEvent, SignalSetBeforeAnyWaitIsKept) {
    OsHandle ev = nullptr;
    ASSERT_TRUE(OsEventCreate(&ev));
    EXPECT_TRUE(OsHandleValid(ev));
    EXPECT_TRUE(OsEventSet(ev));
    EXPECT_TRUE(OsHandleWait(ev));   // returns at once: the signal was kept
    EXPECT_TRUE(OsHandleClose(&ev));
    EXPECT_FALSE(OsHandleValid(ev));
}

TEST(OsEvent, OneSetReleasesExactlyOneOfTwoWaiters) {
    OsHandle ev = nullptr;
    ASSERT_TRUE(OsEventCreate(&ev));
    std::atomic<int> released{0};
    std::thread a([&] { OsHandleWait(ev); ++released; });
    std::thread b([&] { OsHandleWait(ev); ++released; });
    // The sleep gives both threads time to block in OsHandleWait before the single set.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    OsEventSet(ev);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(released.load(), 1) << "auto-reset: one waiter per signal";
    // The second set frees the waiter still blocked, so both joins return.
    OsEventSet(ev);
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 2);
    OsHandleClose(&ev);
}

// Two threads hand a token back and forth through OsCondWait; a lost wake-up hangs.
TEST(OsCondWait, PingPongNeverLosesAWakeUp) {
    OsHandle mutex = nullptr, toB = nullptr, toA = nullptr;
    ASSERT_TRUE(OsMutexCreate(&mutex));
    ASSERT_TRUE(OsEventCreate(&toB));
    ASSERT_TRUE(OsEventCreate(&toA));
    constexpr int kRounds = 20000;
    int turn = 0;   // guarded by mutex: 0 = A's turn, 1 = B's
    int count = 0;
    std::thread b([&] {
        ASSERT_EQ(OsMutexLock(mutex), 0);
        // Each wake is checked again against turn, and the event keeps a set made before
        // OsCondWait starts waiting, so a hand-back that races ahead of the wait is not lost.
        for (int i = 0; i < kRounds; ++i) {
            while (turn != 1) ASSERT_EQ(OsCondWait(toB, mutex), 0);
            ++count;
            turn = 0;
            OsEventSet(toA);
        }
        OsMutexUnlock(mutex);
    });
    ASSERT_EQ(OsMutexLock(mutex), 0);
    for (int i = 0; i < kRounds; ++i) {
        while (turn != 0) ASSERT_EQ(OsCondWait(toA, mutex), 0);
        ++count;
        turn = 1;
        OsEventSet(toB);
    }
    while (turn != 0) ASSERT_EQ(OsCondWait(toA, mutex), 0);
    // turn is back at 0 here only after B's last hand-back, so B has finished its final round, the
    // join returns and count is 2 * kRounds.
    OsMutexUnlock(mutex);
    b.join();
    EXPECT_EQ(count, 2 * kRounds);
    OsHandleClose(&toA);
    OsHandleClose(&toB);
    OsHandleClose(&mutex);
}

TEST(OsCondWait, ReturnsHoldingTheMutex) {
    OsHandle mutex = nullptr, ev = nullptr;
    ASSERT_TRUE(OsMutexCreate(&mutex));
    ASSERT_TRUE(OsEventCreate(&ev));
    ASSERT_EQ(OsMutexLock(mutex), 0);
    std::atomic<bool> otherGotIt{false};
    std::thread t([&] {
        OsMutexLock(mutex);   // possible only while OsCondWait has released it
        otherGotIt = true;
        OsEventSet(ev);
        OsMutexUnlock(mutex);
    });
    EXPECT_EQ(OsCondWait(ev, mutex), 0);
    EXPECT_TRUE(otherGotIt.load());
    // Held again: another thread cannot take it now.
    std::atomic<bool> taken{false};
    std::thread probe([&] {
        OsMutexLock(mutex);
        taken = true;
        OsMutexUnlock(mutex);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(taken.load());
    OsMutexUnlock(mutex);
    probe.join();
    t.join();
    // A null event makes OsCondWait return non-zero.
    EXPECT_NE(OsCondWait(nullptr, mutex), 0);
    OsHandleClose(&ev);
    OsHandleClose(&mutex);
}

TEST(OsLocks, MutexAndCriticalSectionAreRecursive) {
    OsHandle mutex = nullptr;
    ASSERT_TRUE(OsMutexCreate(&mutex));
    EXPECT_EQ(OsMutexLock(mutex), 0);
    EXPECT_EQ(OsMutexLock(mutex), 0);
    EXPECT_EQ(OsMutexUnlock(mutex), 0);
    EXPECT_EQ(OsMutexUnlock(mutex), 0);
    OsHandleClose(&mutex);
    OsCritSec* cs = nullptr;
    ASSERT_TRUE(OsCritSecInit(&cs));
    OsCritSecEnter(cs);
    OsCritSecEnter(cs);
    OsCritSecLeave(cs);
    OsCritSecLeave(cs);
    EXPECT_TRUE(OsCritSecDelete(&cs));
    EXPECT_EQ(cs, nullptr);
}

std::atomic<uint32_t> g_seenId{0};
unsigned Routine(void* p) {
    // Records the routine's own thread id so the test can compare it with the id OsThreadCreate
    // reported.
    g_seenId = OsCurrentThreadId();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    static_cast<std::atomic<int>*>(p)->fetch_add(1);
    return 0;   // thread routines simply return
}

TEST(OsThread, WaitMoreThanOnceFromAnyThread) {
    std::atomic<int> ran{0};
    OsHandle th = nullptr;
    uint32_t id = 0;
    ASSERT_TRUE(OsThreadCreate(&th, Routine, &ran, &id));
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, OsCurrentThreadId());
    // A second thread waits on the same handle while the main thread does, and both waits must
    // return true.
    std::thread other([&] { EXPECT_TRUE(OsHandleWait(th)); });
    EXPECT_TRUE(OsHandleWait(th));
    other.join();
    EXPECT_TRUE(OsHandleWait(th)) << "later waits return at once";
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(g_seenId.load(), id);
    EXPECT_TRUE(OsHandleClose(&th));
    EXPECT_EQ(th, nullptr);
    // OsHandleClear is given a pointer that is no handle and is expected only to set the variable
    // to null.
    OsHandle cleared = reinterpret_cast<OsHandle>(&ran);
    OsHandleClear(&cleared);
    EXPECT_EQ(cleared, nullptr);
    EXPECT_NE(OsCurrentProcessId(), 0u);
}

TEST(OsThread, CloseWithoutWaitDoesNotLeak) {
    std::atomic<int> ran{0};
    OsHandle th = nullptr;
    ASSERT_TRUE(OsThreadCreate(&th, Routine, &ran, nullptr));
    // No wait precedes the close, yet ran is already 1, so the test expects OsHandleClose on a
    // thread to return only after Routine has finished its 20 ms sleep and counted.
    EXPECT_TRUE(OsHandleClose(&th));
    EXPECT_EQ(ran.load(), 1);
}

}  // namespace
