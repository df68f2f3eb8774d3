// Processor time for the benchmarks that weigh the driver's processor time against a reference's.
#pragma once
#include <time.h>

namespace benchref {
inline double CpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}
// Every thread of the process, those already ended too.
inline double ProcessCpuSeconds() { return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }
// The calling thread alone.
inline double ThreadCpuSeconds() { return CpuSeconds(CLOCK_THREAD_CPUTIME_ID); }
}  // namespace benchref
