// The background lines behind the sheet (READ 0x9B, no head): each side in its own colour,
// laid out by the duplex transfer kind, with a read counter and failure injection.
#pragma once
#include "sim/sim_export.h"
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/service_reply.h"

namespace sim {
struct RZ_SIM_EXPORT BackgroundLines {
    uint8_t front[3] = {0xDC, 0xDC, 0xDC};
    uint8_t rear[3] = {0xDC, 0xDC, 0xDC};
    // Bytes of one line; a colour line holds three planes (red, green, blue) of a third
    // each. 0 or not a multiple of 3: every byte has the side's first colour.
    uint32_t lineBytes = 0;
    bool duplex = false;        // a duplex job: the reads carry both sides
    uint8_t duplexMode = 0;     // as reported in the duplex-kind block
    uint32_t demuxUnit = 0;     // bytes per unit of kind 1
    uint32_t failReads = 0;     // the next reads answer a check condition
    uint32_t reads = 0;

    bool Read(uint16_t type, std::vector<uint8_t>& in, ServiceReply* reply);
    // `size` bytes of one side as the scanner sends them.
    std::vector<uint8_t> Side(bool isRear, size_t size) const;

private:
    bool rearNext_ = false;     // kinds with one read per side: the next read is the rear
};
}  // namespace sim
