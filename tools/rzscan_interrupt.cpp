#include "rzscan_interrupt.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "rzscan_options.h"

namespace {
using Clock = std::chrono::steady_clock;

// A call in progress when Ctrl-C comes: time to return before the program ends anyway.
constexpr auto kGraceLockWait = std::chrono::milliseconds(1000);
// A call of the running job, or one made after Ctrl-C (cancel, stop, close): as long as
// the driver's transfer time-out, so only a driver that stopped answering is cut short
// (a cancel finishes the page in progress first, which a slow machine takes time for).
constexpr auto kGraceLong = std::chrono::seconds(30);

// Set by the signal handler, read by every thread: a lock-free atomic.
std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "usable in a signal handler");
void OnInterrupt(int) { g_interrupted.store(1); }

std::mutex g_cleanupLock;
std::function<void()> g_cleanup;

[[noreturn]] void EndNow() {
    {
        std::lock_guard<std::mutex> g(g_cleanupLock);
        if (g_cleanup) g_cleanup();
    }
    std::fflush(stdout);
    std::fprintf(stderr, "rzscan: interrupted while the driver was still busy: ending without waiting\n");
    // The driver's threads are still inside the call: no exit handlers, no destructors,
    // none of a checking runtime's exit reports either. The kernel frees the device lock
    // with the process.
    ::syscall(SYS_exit_group, kExitInterrupted);
    ::_exit(kExitInterrupted);
}

// What a helper thread shares with the caller; the last of the two to leave frees it.
struct CallState {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int32_t result = 0;
};
}  // namespace

void CatchInterrupt() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnInterrupt;
    // The driver's threads get the signal too: their system calls go on.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

bool Interrupted() { return g_interrupted.load() != 0; }

void SetInterruptCleanup(std::function<void()> cleanup) {
    std::lock_guard<std::mutex> g(g_cleanupLock);
    g_cleanup = std::move(cleanup);
}

int32_t DriverCall(const std::function<int32_t()>& call, CallKind kind) {
    auto state = std::make_shared<CallState>();
    const bool startedAfterInterrupt = Interrupted();
    std::thread worker([state, call] {
        const int32_t r = call();
        std::lock_guard<std::mutex> g(state->m);
        state->result = r;
        state->done = true;
        state->cv.notify_all();
    });
    std::unique_lock<std::mutex> g(state->m);
    const auto grace = kind == CallKind::InJob ? Clock::duration(kGraceLong) : Clock::duration(kGraceLockWait);
    Clock::time_point deadline = Clock::time_point::max();
    if (startedAfterInterrupt) deadline = Clock::now() + kGraceLong;
    while (!state->done) {
        if (deadline == Clock::time_point::max() && Interrupted()) deadline = Clock::now() + grace;
        if (Clock::now() >= deadline) {
            g.unlock();
            worker.detach();
            EndNow();
        }
        state->cv.wait_for(g, std::chrono::milliseconds(20));
    }
    g.unlock();
    worker.join();
    return state->result;
}
