// Clocks: a monotonic one for trace times, the wall clock (with a test seam) and local time.
#pragma once
#include <cstdint>

namespace platform {
// Milliseconds since boot, monotonic (the trace line clock).
double MonotonicMs();
// Seconds since 1970 in universal time; tests may replace the source.
int64_t WallClockSeconds();
using WallClockSource = int64_t (*)();
void SetWallClockForTest(WallClockSource source);   // nullptr restores the real clock

struct LocalTime {
    int year, month, day, hour, minute, second, milliseconds, dayOfWeek;
};
LocalTime GetLocalTime();
using LocalTimeSource = LocalTime (*)();
void SetLocalTimeForTest(LocalTimeSource source);   // nullptr restores the real clock
}  // namespace platform
