/*
 * Serves type 0x9A reads from a byte stream that restarts after each end of page, whose sense
 * reports how many bytes the last read carried.
 */
#include "sim/raw_data_stream.h"

#include <algorithm>

namespace sim {

bool RawDataStream::Read(uint16_t type, std::vector<uint8_t>& in, ServiceReply* reply) {
    if (type != 0x9A) return false;
    // Clamping position means a position past total leaves 0 bytes instead of wrapping the
    // unsigned difference.
    const uint32_t left = total - std::min(position, total);
    const uint32_t valid = uint32_t(std::min<size_t>(left, in.size()));
    std::fill(in.begin(), in.end(), 0);
    for (uint32_t i = 0; i < valid; ++i) in[i] = RawDataByte(uint64_t(position) + i);
    position += valid;
    if (position >= total) {
        reply->check = true;
        reply->sense = MakeSense(kKeyNoSense, kAscEndOfPage, valid);
        position = 0;
    }
    return true;
}
}  // namespace sim
