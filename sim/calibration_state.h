// The scanner's own calibration run: READ 0x6F tells the passes still needed, SEND 0x60
// (the 8-byte start block) starts a run, READ 0x6D answers busy for `busyPolls` polls of
// the run and then finished.
#pragma once
#include "sim/sim_export.h"
#include <cstdint>
#include <vector>

#include "sim/service_reply.h"

namespace sim {
struct RZ_SIM_EXPORT CalibrationState {
    uint32_t passesNeeded = 3;
    uint32_t busyPolls = 2;
    uint32_t starts = 0;       // start blocks received
    uint32_t polls = 0;        // status reads
    bool running = false;
    uint32_t busyLeft = 0;

    bool Read(uint16_t type, std::vector<uint8_t>& in, ServiceReply* reply);
    bool Take(uint16_t type, const std::vector<uint8_t>& block, ServiceReply* reply);
};
}  // namespace sim
