// Control-raw exchange of the virtual scanner: SEND 0x93 (20 bytes: 1, 20, the request)
// keeps the request; READ 0x99 answers 36 bytes whose five numbers at 4-13 echo the
// request's bytes 4-13. A READ without a request is out of sequence.
#pragma once
#include "sim/sim_export.h"
#include <cstdint>
#include <vector>

#include "sim/service_reply.h"

namespace sim {
struct RZ_SIM_EXPORT ControlRawExchange {
    std::vector<uint8_t> lastRequest;   // the last 20-byte block taken
    uint32_t requests = 0;

    bool Read(uint16_t type, std::vector<uint8_t>& in, ServiceReply* reply) const;
    bool Take(uint16_t type, const std::vector<uint8_t>& block, ServiceReply* reply);
};
}  // namespace sim
