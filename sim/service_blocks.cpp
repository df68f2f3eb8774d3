/*
 * Routes a service READ or SEND to the blocks in a fixed order, stopping at the first one that
 * claims the type.
 */
#include "sim/service_blocks.h"

namespace sim {

bool ServiceBlocks::Read(uint16_t type, std::vector<uint8_t>& in, ServiceReply* reply) {
    // If two blocks claimed one type, the earlier one would win.
    return tags.Read(type, in, reply) || network.Read(type, in, reply) || calibration.Read(type, in, reply) ||
           controlRaw.Read(type, in, reply) || rawData.Read(type, in, reply) || colour.Read(type, in, reply) ||
           shading.Read(type, in, reply) || background.Read(type, in, reply);
}

// Only five blocks are asked on SEND; false means none took the type.
bool ServiceBlocks::Take(uint16_t type, const std::vector<uint8_t>& block, ServiceReply* reply) {
    return network.Take(type, block, reply) || calibration.Take(type, block, reply) ||
           controlRaw.Take(type, block, reply) || colour.Take(type, block, reply) || shading.Take(type, block, reply);
}
}  // namespace sim
