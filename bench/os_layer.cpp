// Hand-off latency between two threads: OsCondWait/OsEventSet (what every pipe uses)
// against a bare std::condition_variable ping-pong.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/os_layer.h"

namespace {

// Reference ping-pong: each iteration hands the turn to thread b and waits until b hands it back,
// so one iteration costs two hand-offs under one shared mutex.
void BM_Reference_StdCondVarPingPong(benchmark::State& s) {
    std::mutex m;
    std::condition_variable toA, toB;
    int turn = 0;
    bool stop = false;
    std::thread b([&] {
        std::unique_lock<std::mutex> g(m);
        for (;;) {
            // The predicate covers spurious wakeups and a notify sent before b began waiting; stop
            // lets the shutdown below end the loop.
            toB.wait(g, [&] { return turn == 1 || stop; });
            if (stop) return;
            turn = 0;
            toA.notify_one();
        }
    });
    for (auto _ : s) {
        std::unique_lock<std::mutex> g(m);
        turn = 1;
        toB.notify_one();
        toA.wait(g, [&] { return turn == 0; });
    }
    {
        // Setting stop under the mutex keeps b from checking its predicate between the write and
        // its wait, which would miss the wakeup.
        std::lock_guard<std::mutex> g(m);
        stop = true;
    }
    toB.notify_one();
    b.join();
}
BENCHMARK(BM_Reference_StdCondVarPingPong)->UseRealTime();

// The same ping-pong through the OS layer; the while loops around OsCondWait re-check turn and
// stop after every wake.
void BM_OsCondWaitPingPong(benchmark::State& s) {
    OsHandle mutex = nullptr, toA = nullptr, toB = nullptr;
    OsMutexCreate(&mutex);
    OsEventCreate(&toA);
    OsEventCreate(&toB);
    int turn = 0;
    bool stop = false;
    std::thread b([&] {
        OsMutexLock(mutex);
        for (;;) {
            while (turn != 1 && !stop) OsCondWait(toB, mutex);
            if (stop) break;
            turn = 0;
            OsEventSet(toA);
        }
        OsMutexUnlock(mutex);
    });
    for (auto _ : s) {
        OsMutexLock(mutex);
        turn = 1;
        OsEventSet(toB);
        while (turn != 0) OsCondWait(toA, mutex);
        OsMutexUnlock(mutex);
    }
    OsMutexLock(mutex);
    stop = true;
    OsEventSet(toB);
    OsMutexUnlock(mutex);
    b.join();
    // Closed only after join, since b uses the mutex and toB until it exits.
    OsHandleClose(&toA);
    OsHandleClose(&toB);
    OsHandleClose(&mutex);
}
BENCHMARK(BM_OsCondWaitPingPong)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
