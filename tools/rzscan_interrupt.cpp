#include "rzscan_interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;

// A call in progress when the signal comes: time to return before the program ends anyway.
constexpr auto kGraceLockWait = std::chrono::milliseconds(1000);
// A call of the running job, or one made after the signal (cancel, stop, close): as long as
// the driver's transfer time-out, so only a driver that stopped answering is cut short
// (a cancel finishes the page in progress first, which a slow machine takes time for).
constexpr auto kGraceLong = std::chrono::seconds(30);
// A call still busy this long after the signal says what it waits for: a cancel that goes
// as it should is done by then, and the user hears at once about one that does not.
constexpr auto kSayWaiting = std::chrono::milliseconds(200);

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The first signal (0: none). Set by the signal handler, read by every thread: a lock-free
// atomic.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "usable in a signal handler");
// The handler wakes the watcher through this pipe when a second signal comes.
int g_wake[2] = {-1, -1};

void RecordSignal(int sig) {
    int none = 0;
    g_signal.compare_exchange_strong(none, sig);
}

void OnSignal(int sig) {
    const int saved = errno;
    int none = 0;
    const bool first = g_signal.compare_exchange_strong(none, sig);
    // SIGPIPE comes with every line written to a closed pipe: only the user's signals end
    // the program at once.
    if (!first && sig != SIGPIPE && g_wake[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] const ssize_t w = ::write(g_wake[1], &c, 1);
    }
    errno = saved;
}

std::recursive_mutex g_cleanupLock;
std::function<void()> g_cleanup;

// `why` ends the message on standard error.
[[noreturn]] void EndNow(const std::string& why) {
    {
        std::lock_guard<std::recursive_mutex> g(g_cleanupLock);
        if (g_cleanup) g_cleanup();
        std::fflush(stdout);
        std::fprintf(stderr, "rzscan: %s\n", why.c_str());
        // The driver's threads are still inside a call: no exit handlers, no destructors,
        // none of a checking runtime's exit reports either. The kernel frees the device
        // lock with the process.
        ::syscall(SYS_exit_group, InterruptExitCode());
    }
    ::_exit(InterruptExitCode());
}

// Standard output is a pipe or a socket, whose reader may go away.
bool OutputMayClose() {
    struct stat st;
    return ::fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// Ends the program on a second signal, and takes a standard output whose reader went away
// for SIGPIPE at once, rather than at the next line written.
void Watch() {
    pollfd fds[2] = {{g_wake[0], POLLIN, 0}, {OutputMayClose() ? STDOUT_FILENO : -1, 0, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents & POLLIN) EndNow(std::string(InterruptText()) + ", then signalled again: ending at once, keeping only whole pages");
        if (fds[1].revents & (POLLERR | POLLHUP)) {
            RecordSignal(SIGPIPE);
            fds[1].fd = -1;
        }
    }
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
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    // The driver's threads get the signals too: their system calls go on.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals) sigaddset(&sa.sa_mask, s);
    for (int s : kSignals) sigaction(s, &sa, nullptr);
    if (g_wake[0] >= 0) std::thread(Watch).detach();
}

bool Interrupted() { return g_signal.load() != 0; }

int InterruptExitCode() { return 128 + g_signal.load(); }

const char* InterruptText() {
    switch (g_signal.load()) {
    case SIGTERM: return "terminated";
    case SIGHUP: return "hung up";
    case SIGPIPE: return "standard output closed";
    default: return "interrupted";
    }
}

void SetInterruptCleanup(std::function<void()> cleanup) {
    std::lock_guard<std::recursive_mutex> g(g_cleanupLock);
    g_cleanup = std::move(cleanup);
}

void WithCleanupHeld(const std::function<void()>& step) {
    std::lock_guard<std::recursive_mutex> g(g_cleanupLock);
    step();
}

int32_t DriverCall(const std::function<int32_t()>& call, CallKind kind, const std::string& waitingFor) {
    auto state = std::make_shared<CallState>();
    const bool startedAfterSignal = Interrupted();
    std::thread worker([state, call] {
        const int32_t r = call();
        std::lock_guard<std::mutex> g(state->m);
        state->result = r;
        state->done = true;
        state->cv.notify_all();
    });
    std::unique_lock<std::mutex> g(state->m);
    const auto grace = kind == CallKind::InJob ? Clock::duration(kGraceLong) : Clock::duration(kGraceLockWait);
    Clock::time_point deadline = Clock::time_point::max(), noticed = Clock::time_point::max();
    if (startedAfterSignal) {
        noticed = Clock::now();
        deadline = noticed + kGraceLong;
    }
    bool said = false;
    while (!state->done) {
        const Clock::time_point now = Clock::now();
        if (deadline == Clock::time_point::max() && Interrupted()) {
            noticed = now;
            deadline = now + grace;
        }
        if (now >= deadline) {
            g.unlock();
            worker.detach();
            EndNow(std::string(InterruptText()) + " while the driver was still busy: ending without waiting");
        }
        if (!said && now - noticed >= kSayWaiting) {
            said = true;
            const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - now).count() + 1;
            std::fprintf(stderr,
                         "rzscan: %s: waiting up to %lld s for %s; Ctrl-C again ends rzscan at once, "
                         "keeping only whole pages\n",
                         InterruptText(), static_cast<long long>(left), waitingFor.c_str());
        }
        state->cv.wait_for(g, std::chrono::milliseconds(20));
    }
    g.unlock();
    worker.join();
    return state->result;
}
