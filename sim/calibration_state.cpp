/*
 * Plays the scanner's own calibration run: a valid SEND 0x60 starts a run and arms busyLeft from
 * busyPolls, and each READ 0x6D poll spends one busy answer before reporting finished and clearing
 * running.
 */
#include "sim/calibration_state.h"

#include "sim/big_endian.h"

namespace sim {

bool CalibrationState::Read(uint16_t type, std::vector<uint8_t>& in, ServiceReply*) {
    if (type == 0x6F) {
        PutBe32(&in[4], passesNeeded);
        return true;
    }
    if (type == 0x6D) {
        ++polls;
        // With busyPolls 2 the polls answer 1, 1, then 0, and 0 from then on until the next start.
        const bool busy = running && busyLeft > 0;
        if (busy) --busyLeft;
        else running = false;
        in[4] = busy ? 1 : 0;
        return true;
    }
    return false;
}

bool CalibrationState::Take(uint16_t type, const std::vector<uint8_t>& block, ServiceReply* reply) {
    if (type != 0x60) return false;
    // The start block: byte 2 is 0 and byte 3 its length, the rest 0.
    if (block.size() != 8 || block[2] != 0 || block[3] != 8 || Be32(&block[4]) != 0) {
        reply->Refuse();
        return true;
    }
    ++starts;
    running = true;
    busyLeft = busyPolls;
    return true;
}
}  // namespace sim
