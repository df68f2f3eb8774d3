#include "JPGCommon.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {
constexpr char kQxUnit[] = "JPGCommon";
constexpr char kDefaultLogName[] = "QXJPGDebugLog.Log";
constexpr size_t kMaxLogNames = 50;
constexpr size_t kMaxLogNameLength = 49;
constexpr size_t kMaxLogPath = 599;
constexpr off_t kLogSizeLimit = 0x10000000;  // 256 MiB
constexpr int kLogOpenTries = 1024;

std::atomic<uint32_t> gLogLevel{0};

// The log is shared by every thread: one mutex keeps the name table, the folder and each
// message's write together.
struct LogState {
    std::mutex mutex;
    std::string folder;
    std::vector<std::string> names;  // names already started in this process
};
LogState& logState() {
    static LogState state;
    return state;
}

uint32_t tickCountMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000);
}

void appendFormat(std::string& out, const char* format, va_list args) {
    char small[512];
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(&big[0], big.size(), format, args);
    big.resize(static_cast<size_t>(n));
    out += big;
}

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    appendFormat(out, format, args);
    va_end(args);
}

bool writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// The log's folder, open for openat: a real folder (the last part never a link) of this user or
// of root, that no one else may write to unless it is sticky; -1 for any other.
int openLogFolder(const std::string& folder) {
    std::string dir = folder.empty() ? std::string(".") : folder;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    const bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_uid == geteuid() || st.st_uid == 0) &&
                    ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
    if (ok) return fd;
    close(fd);
    return -1;
}

std::atomic<QxAllocFailHook> gAllocFailHook{nullptr};
std::atomic<unsigned long> gAllocCalls{0};
std::atomic<QxSleepHook> gSleepHook{nullptr};

void qxSleep(unsigned ms) {
    if (QxSleepHook hook = gSleepHook.load()) {
        hook(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void* allocateWithRetry(size_t size) {
    const bool large = size >= kQxLargeAllocation;
    const int attempts = large ? 10 : 50;
    const unsigned pause = large ? 200 : 50;
    for (int i = 0; i < attempts; ++i) {
        if (void* p = qxAlloc(size)) return p;
        QXLOG(1, "Sleep waiting for memory allocation, MemorySize = %zu.\n", size);
        qxSleep(pause);
    }
    return qxAlloc(size);
}
}  // namespace

void jpgSetLogLevel(uint32_t level) { gLogLevel.store(level); }
uint32_t jpgGetLogLevel() { return gLogLevel.load(); }

void jpgSetLogFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(logState().mutex);
    logState().folder = folder;
}

std::string jpgGetLogFolder() {
    std::lock_guard<std::mutex> lock(logState().mutex);
    return logState().folder;
}

bool jpgLogWanted(uint32_t level) {
    const uint32_t logLevel = gLogLevel.load(std::memory_order_relaxed);
    if (logLevel == 0) return false;
    if ((level & 0x0FFFFFFFu) <= (logLevel & 0x0FFFFFFFu)) return true;
    return (level & 0x80000000u) && (logLevel & 0x80000000u);
}

void jpgDebugLog(uint32_t level, const char* fileName, const char* prefix, const char* format, ...) {
    if (!jpgLogWanted(level)) return;
    const char* name = (fileName && fileName[0]) ? fileName : kDefaultLogName;
    if (strlen(name) > kMaxLogNameLength) return;

    // Format first, outside the lock; the file gets the whole message in one write.
    std::string message;
    if (format && (level & 0x80000000u)) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        struct tm local {};
        localtime_r(&now.tv_sec, &local);
        appendf(message, "%04d-%02d-%02d, %02d:%02d:%02d:%04d, %lu => ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(now.tv_nsec / 1000000), static_cast<unsigned long>(tickCountMs()));
    }
    if (prefix) message += prefix;
    if (format) {
        va_list args;
        va_start(args, format);
        appendFormat(message, format, args);
        va_end(args);
    }

    LogState& state = logState();
    std::lock_guard<std::mutex> lock(state.mutex);
    bool known = false;
    for (const std::string& n : state.names) {
        if (n == name) {
            known = true;
            break;
        }
    }
    if (!known && state.names.size() >= kMaxLogNames) return;

    std::string path = state.folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    if (path.size() > kMaxLogPath) return;

    // The folder is checked at every message, and the file opened inside the folder that was
    // checked: never through a symlink, private to the user; a regular file of this user with
    // one link only.
    const int dirFd = openLogFolder(state.folder);
    if (dirFd < 0) return;
    int fd = -1;
    for (int i = 0; i < kLogOpenTries && fd < 0; ++i) {
        fd = openat(dirFd, name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EINTR && errno != EAGAIN) break;
    }
    close(dirFd);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        close(fd);
        return;
    }

    std::string head;
    if (!known) {
        state.names.push_back(name);
        if (st.st_size > kLogSizeLimit) {
            // Emptied through the same descriptor, never by reopening the name.
            if (ftruncate(fd, 0) != 0) {
                close(fd);
                return;
            }
            head += "Delete the previous log data.\n";
        }
        time_t t = time(nullptr);
        struct tm local {};
        localtime_r(&t, &local);
        char when[64] = "";
        asctime_r(&local, when);
        appendf(head, "\n%lu=> Start time:\t%s\n", static_cast<unsigned long>(tickCountMs()), when);
    }
    writeAll(fd, head + message);
    close(fd);
}

namespace {
// Freed blocks of at least kKeepFrom bytes are kept for the next allocations up to their size:
// fresh memory costs a page fault per page on its first touch, and the codec's strips and
// segments come and go in the same sizes. At most kKept blocks and kKeptBytes in all; a block
// serves a request of at least half its size. The library's termination frees them.
constexpr size_t kKeepFrom = size_t(1) << 20, kKeptBytes = size_t(32) << 20;
constexpr int kKept = 2;
struct KeptBlocks {
    std::mutex mutex;
    void* block[kKept] = {};
    size_t size[kKept] = {};
};
KeptBlocks& kept() {
    static KeptBlocks k;
    return k;
}
}  // namespace

void* qxAlloc(size_t size) {
    if (QxAllocFailHook hook = gAllocFailHook.load()) {
        if (hook(size, gAllocCalls.fetch_add(1))) return nullptr;
    }
    if (size >= kKeepFrom) {
        KeptBlocks& k = kept();
        std::lock_guard<std::mutex> lock(k.mutex);
        int best = -1;
        for (int i = 0; i < kKept; ++i)
            if (k.block[i] && k.size[i] >= size && k.size[i] / 2 <= size && (best < 0 || k.size[i] < k.size[best])) best = i;
        if (best >= 0) {
            void* p = k.block[best];
            k.block[best] = nullptr;
            k.size[best] = 0;
            return p;
        }
    }
    return malloc(size == 0 ? 1 : size);
}

void qxFree(void* p) {
    if (!p) return;
    const size_t size = malloc_usable_size(p);
    if (size >= kKeepFrom && size <= kKeptBytes) {
        KeptBlocks& k = kept();
        std::unique_lock<std::mutex> lock(k.mutex);
        size_t total = 0;
        int slot = -1;
        for (int i = 0; i < kKept; ++i) {
            total += k.size[i];
            if (!k.block[i]) slot = i;
        }
        if (slot >= 0 && total + size <= kKeptBytes) {
            k.block[slot] = p;
            k.size[slot] = size;
            return;
        }
    }
    free(p);
}

void qxReleaseKeptBlocks() {
    KeptBlocks& k = kept();
    std::lock_guard<std::mutex> lock(k.mutex);
    for (int i = 0; i < kKept; ++i) {
        free(k.block[i]);
        k.block[i] = nullptr;
        k.size[i] = 0;
    }
}

void qxSetAllocFailHook(QxAllocFailHook hook) {
    gAllocCalls.store(0);
    gAllocFailHook.store(hook);
}

void qxSetSleepHook(QxSleepHook hook) { gSleepHook.store(hook); }

void* jpgAllocateRetry(size_t size) { return allocateWithRetry(size); }
void* jpgAllocateRetryExt(size_t size) { return allocateWithRetry(size); }

int32_t jpgGetRGBChannelSequence(int32_t channels, int32_t code, int32_t positions[4]) {
    static const int32_t kPositions[6][4] = {
        {0, 1, 2, 0}, {0, 1, 2, 0}, {0, 1, 2, 3}, {2, 1, 0, 0}, {2, 1, 0, 3}, {1, 2, 3, 0}};
    QXLOG(6, "In\n");
    if ((channels != 1 && channels != 3 && channels != 4) || code < 0 || code > 5 || !positions) {
        QXLOG(1, "Error!! Wrong parameters.\n");
        return -2;
    }
    for (int32_t i = 0; i < channels; ++i) positions[i] = i;
    if (channels >= 3) {
        for (int i = 0; i < 4; ++i) positions[i] = kPositions[code][i];
    }
    QXLOG(6, "Out\n");
    return 1;
}

namespace {
std::atomic<bool> gWithoutSsse3{false};
}  // namespace

bool jpgUseSsse3() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return have && !gWithoutSsse3.load(std::memory_order_relaxed);
}

void jpgForceWithoutSsse3(bool off) { gWithoutSsse3.store(off); }
