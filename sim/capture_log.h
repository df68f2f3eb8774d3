// What a virtual scanner received (and the status it answered), in order, for tests to
// assert what the host sent.
#pragma once
#include <cstdint>
#include <vector>

namespace sim {
struct CaptureEntry {
    enum class Kind {
        Command,   // the 12 command bytes
        DataOut,   // a complete block of an out data phase (window, SEND, media check out)
        Control,   // any other control request (busy check, device test, raw control out)
        Status,    // the 3-byte status the scanner queued
        Timeouts,  // the host set its transfer time-outs
    };
    Kind kind = Kind::Command;
    std::vector<uint8_t> bytes;
    uint8_t opcode = 0;       // operation of the command the entry belongs to
    uint16_t dataType = 0;    // READ/SEND data type of that command
    uint8_t requestType = 0, request = 0;  // Control
    uint16_t value = 0, index = 0, length = 0;
    uint32_t timeouts[3] = {0, 0, 0};      // read, write, event seconds
};
}  // namespace sim
