// Network values (READ 0xA7, 0xA8), network tags (SEND 0xE3-0xE9, kept as received) and
// the job-information block (READ and SEND 0xD4) of the virtual scanner.
#pragma once
#include "sim/sim_export.h"
#include <array>
#include <cstdint>
#include <vector>

#include "sim/service_reply.h"

namespace sim {
struct RZ_SIM_EXPORT NetworkBlocks {
    NetworkBlocks();
    std::array<std::vector<uint8_t>, 2> values;   // the bytes after the 5-byte head
    int32_t lengthOverride = -1;                  // >= 0: the length field states this instead
    std::vector<uint8_t> jobInformation;          // the whole block as sent (big-endian)
    uint32_t jobInformationWrites = 0;

    // Fills `in` (sized, bytes 0-1 the control ID) for a type it answers.
    bool Read(uint16_t type, std::vector<uint8_t>& in, ServiceReply* reply) const;
    // Takes a SEND block of a type it answers.
    bool Take(uint16_t type, const std::vector<uint8_t>& block, ServiceReply* reply);

    // A job-information block of the given rows {id, kind, number, value} whose values
    // follow the rows in order (4 bytes each).
    struct Row {
        uint16_t id, kind;
        uint32_t number;
        uint32_t value;
    };
    static std::vector<uint8_t> JobInformationBlock(const std::vector<Row>& rows);
};
}  // namespace sim
