// The shading calibration a job runs: the information block (READ 0x60), the white
// reference (READ 0x61 gray, 0x62 colour) with planted outliers, and the gain blocks the
// host sends back (SEND 0x82), decoded for tests to compare with ExpectedGains.
#pragma once
#include "sim/sim_export.h"
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/service_reply.h"

namespace sim {
struct RZ_SIM_EXPORT CalibrationBlock {
    // Information block knobs.
    uint16_t width = 64;          // W
    uint8_t bytesPerSample = 1;   // Q
    uint8_t lines = 7;            // L
    uint8_t state = 3;            // 3: no calibration needed (0: needed)
    uint8_t flags = 0;
    uint16_t targets[3] = {200, 210, 220};

    uint32_t infoReads = 0, dataReads = 0;
    uint16_t lastDataType = 0;
    static constexpr size_t kGainHistory = 64;
    std::vector<std::vector<uint16_t>> gainBlocks;  // the most recent gain blocks received, decoded

    bool Read(uint16_t type, std::vector<uint8_t>& in, ServiceReply* reply);
    bool Take(uint16_t type, const std::vector<uint8_t>& block, ServiceReply* reply);

    // Sample k of line j of the white reference, as a 16-bit value (Q = 1: the byte << 8).
    uint16_t Sample(uint32_t line, uint32_t column) const;
    // The gains the scanner expects for its own data: colour plane by plane (3W values),
    // else W values for the target `target`.
    std::vector<uint16_t> ExpectedGains(bool colour, uint16_t grayTarget) const;
};
}  // namespace sim
