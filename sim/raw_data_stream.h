// Raw data of the virtual scanner (READ 0x9A, no head): a stream of `total` bytes whose
// byte i is RawDataByte(i). A READ that reaches the end delivers the rest, zero-filled to
// its length, and ends with a check condition "end of page" whose information field holds
// the valid bytes; the next READ starts the stream again.
#pragma once
#include "sim/sim_export.h"
#include <cstdint>
#include <vector>

#include "sim/service_reply.h"

namespace sim {
inline uint8_t RawDataByte(uint64_t i) { return uint8_t(i * 7 + 3); }

struct RZ_SIM_EXPORT RawDataStream {
    uint32_t total = 1000;
    uint32_t position = 0;

    bool Read(uint16_t type, std::vector<uint8_t>& in, ServiceReply* reply);
};
}  // namespace sim
