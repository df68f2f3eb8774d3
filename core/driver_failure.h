// What device code throws to stop an export with a status; the export frame turns it
// into the export's result (the frame also takes std::bad_alloc).
#pragma once
#include <cstdint>

struct DriverFailure {
    int32_t code;   // 0: the reason is in the device context
};
