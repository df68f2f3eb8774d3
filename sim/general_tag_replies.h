// The blocks the virtual scanner answers for the general tags' READs. Numbers are kept as
// the scanner sends them (big-endian); tests change them before the host reads.
#pragma once
#include "sim/sim_export.h"
#include <array>
#include <cstdint>
#include <vector>

#include "sim/service_reply.h"

namespace sim {
struct RZ_SIM_EXPORT GeneralTagReplies {
    GeneralTagReplies();
    std::array<uint8_t, 3> bytes9D{};        // READ 0x9D bytes 4-6
    std::array<uint8_t, 16> bytesE0{};       // READ 0xE0 bytes 4-19
    std::vector<uint8_t> recordE1;           // READ 0xE1: the 260-byte record at 5
    std::vector<uint8_t> recordsE2;          // READ 0xE2: records of 260 bytes from byte 7
    std::vector<uint8_t> dataF0;             // READ 0xF0: the data from byte 7
    std::array<uint8_t, 28> bytesD5{};       // READ 0xD5 bytes 4-31

    // Fills `in` (already sized, head bytes 0-3 set) for a type it answers.
    bool Read(uint16_t type, std::vector<uint8_t>& in, ServiceReply* reply) const;
};
}  // namespace sim
