// What driver code throws to stop an export or a thread with a status; the
// boundaries also take a thrown int, a bool flag, a message text and std::bad_alloc.
#pragma once
#include <cstdint>

struct DriverFailure {
    int32_t code;   // 0: the reason is in the device context
};
