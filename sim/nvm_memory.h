// The non-volatile memory of a virtual scanner: the whole record (version 1 or 2, as
// READ 0x69 answers and SEND 0x85 writes it) and one store per tag (0x100 to 0x10B). It
// lives as long as its scanner, so its contents outlast each opening of the device.
#pragma once
#include "sim/sim_export.h"
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {
constexpr uint32_t kNvmRecordSize1 = 132, kNvmRecordSize2 = 153;

class RZ_SIM_EXPORT NvmMemory {
public:
    NvmMemory(uint8_t version, const std::string& serial);

    // READ 0x69 of `length` bytes from byte 2 on (bytes 0-1 are the control ID).
    void Read(uint8_t* out, uint32_t length) const;
    // SEND 0x85: false for a block whose version, size or fixed word is wrong.
    bool Write(const std::vector<uint8_t>& block);
    // Tag n (1..12): the data after the 4-byte head.
    void ReadTag(uint32_t tag, uint8_t* out, uint32_t length) const;
    bool WriteTag(uint32_t tag, const std::vector<uint8_t>& block);

    std::vector<uint8_t> record;          // as READ sends it (bytes 0-1 left 0)
    std::map<uint32_t, std::vector<uint8_t>> tags;
    bool ignoreWrites = false;            // writes are accepted but change nothing
    uint16_t announcedSize = 0;           // not 0: the size the head announces instead
};
}  // namespace sim
