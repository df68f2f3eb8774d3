// The process's resident set, for tests that bound what is kept in memory.
#pragma once
#include <unistd.h>

#include <fstream>

namespace rztest {
// Resident set of this process in KiB.
inline long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The sanitizers keep freed memory in quarantine and records of their own for the memory
// touched: the resident set measures nothing there.
inline bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}
}  // namespace rztest
