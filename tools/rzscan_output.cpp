#include "rzscan_output.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
// errno of the first line that could not be written; 0 while all were. Lines come from the
// main thread and, when the program ends at once, from the thread that ends it.
std::atomic<int> g_firstError{0};

void Remember(int error) {
    int none = 0;
    g_firstError.compare_exchange_strong(none, error != 0 ? error : EIO);
}
}  // namespace

void Say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    errno = 0;
    const int n = std::vprintf(format, args);
    va_end(args);
    // A stream whose buffer failed drops the bytes: the failure shows here or never.
    if (n < 0 || std::ferror(stdout)) Remember(errno);
}

bool OutputWritten(std::string* reason) {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) Remember(errno);
    const int error = g_firstError.load();
    if (error == 0) return true;
    *reason = std::strerror(error);
    return false;
}
