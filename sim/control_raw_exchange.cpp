/*
 * Take keeps a 20-byte request of SEND 0x93 that starts 1, 20, and counts it; Read copies its
 * bytes 4-13 into the same bytes of a READ 0x99 answer, or refuses as out of sequence until a
 * request has arrived.
 */
#include "sim/control_raw_exchange.h"

#include <algorithm>

namespace sim {

bool ControlRawExchange::Read(uint16_t type, std::vector<uint8_t>& in, ServiceReply* reply) const {
    if (type != 0x99) return false;
    // Take stores only 20-byte blocks, so any other size means no request has been taken yet.
    if (lastRequest.size() != 20) {
        reply->Refuse(kAscSequence);
        return true;
    }
    std::copy(lastRequest.begin() + 4, lastRequest.begin() + 14, in.begin() + 4);
    return true;
}

bool ControlRawExchange::Take(uint16_t type, const std::vector<uint8_t>& block, ServiceReply* reply) {
    if (type != 0x93) return false;
    if (block.size() != 20 || block[2] != 1 || block[3] != 20) {
        reply->Refuse();
        return true;
    }
    // Each accepted request replaces the previous one.
    lastRequest = block;
    ++requests;
    return true;
}
}  // namespace sim
