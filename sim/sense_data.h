// Sense data of the last check condition, as the scanner sends it on REQUEST SENSE
// (44 bytes, big-endian numbers; response code 0x70).
#pragma once
#include "sim/sim_export.h"
#include <array>
#include <cstdint>

namespace sim {
constexpr uint32_t kSenseLength = 44;

// Sense keys and ASC/ASCQ pairs the scanner reports.
enum SenseKey : uint8_t {
    kKeyNoSense = 0,
    kKeyNotReady = 2,
    kKeyMedium = 3,
    kKeyHardware = 4,
    kKeyIllegalRequest = 5,
    kKeyAborted = 11,
};
constexpr uint16_t kAscInvalidOpcode = 0x2000;
constexpr uint16_t kAscInvalidField = 0x2600;   // bad block, length or data type
constexpr uint16_t kAscSequence = 0x2C02;       // command out of order (no window)
constexpr uint16_t kAscHardware = 0x4400;
constexpr uint16_t kAscJam = 0x8001;
constexpr uint16_t kAscNoPaper = 0x8003;
constexpr uint16_t kAscEndOfPage = 0x8004;
constexpr uint16_t kAscMultiFeed = 0x8005;
constexpr uint16_t kAscEndOfPageMultiFeed = 0x8016;
constexpr uint16_t kAscBlankPage = 0x8021;
constexpr uint16_t kAscEndOfFile = 0x8022;
constexpr uint16_t kAscEndOfScan = 0x8026;
constexpr uint16_t kAscBusy = 0x9000;

struct RZ_SIM_EXPORT SenseData {
    uint8_t responseCode = 0x70;
    uint8_t key = 0;
    uint16_t ascq = 0;      // ASC in the high byte
    uint32_t info = 0;      // valid bytes of the READ that ended a page, file or scan
    uint32_t width = 0, height = 0, size = 0;
    uint16_t jpegDri = 0;
    uint32_t bytesPerLine = 0, scanMode = 0;

    // controlId goes to bytes 0-1 (not read by the host, handy in captures).
    std::array<uint8_t, kSenseLength> Encode(uint16_t controlId) const;
};

inline SenseData MakeSense(uint8_t key, uint16_t ascq, uint32_t info = 0) {
    SenseData s;
    s.key = key;
    s.ascq = ascq;
    s.info = info;
    return s;
}
}  // namespace sim
