/*
 * Reads the monotonic and real-time clocks. Atomically swappable function pointers let tests
 * replace the wall clock and the local time.
 */
#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace platform {
namespace {
std::atomic<WallClockSource> g_wallSource{nullptr};
std::atomic<LocalTimeSource> g_localSource{nullptr};
}

double MonotonicMs() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds and nanoseconds become one millisecond value; for example, 2 s plus 500000 ns gives
    // 2000.5.
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

int64_t WallClockSeconds() {
    if (WallClockSource s = g_wallSource.load()) return s();
    return static_cast<int64_t>(::time(nullptr));
}

void SetWallClockForTest(WallClockSource source) { g_wallSource.store(source); }

void SetLocalTimeForTest(LocalTimeSource source) { g_localSource.store(source); }

LocalTime GetLocalTime() {
    if (LocalTimeSource s = g_localSource.load()) return s();
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    ::localtime_r(&ts.tv_sec, &t);
    // tm counts years from 1900 and months from 0, so both are shifted. Milliseconds come from the
    // nanosecond part of the same reading.
    return LocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                     static_cast<int>(ts.tv_nsec / 1000000), t.tm_wday};
}
}  // namespace platform
