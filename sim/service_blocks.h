// The service blocks of the virtual scanner beside scanning: general-tag replies, network
// values and job information, the calibration run, control-raw exchanges, raw data, and
// the set-up a job runs (unit state, colour, shading calibration, background lines).
#pragma once
#include "sim/sim_export.h"
#include <cstdint>
#include <vector>

#include "sim/background_lines.h"
#include "sim/calibration_block.h"
#include "sim/calibration_state.h"
#include "sim/colour_setup.h"
#include "sim/control_raw_exchange.h"
#include "sim/general_tag_replies.h"
#include "sim/network_blocks.h"
#include "sim/raw_data_stream.h"
#include "sim/service_reply.h"

namespace sim {
struct RZ_SIM_EXPORT ServiceBlocks {
    GeneralTagReplies tags;
    NetworkBlocks network;
    CalibrationState calibration;
    ControlRawExchange controlRaw;
    RawDataStream rawData;
    ColourSetup colour;
    CalibrationBlock shading;
    BackgroundLines background;

    // READ of a type these blocks answer: fills `in` (sized; for headed types bytes 0-3
    // already hold the control ID, 1 and the length's low byte).
    bool Read(uint16_t type, std::vector<uint8_t>& in, ServiceReply* reply);
    // SEND of a type these blocks take; a refused block sets the reply's check condition.
    bool Take(uint16_t type, const std::vector<uint8_t>& block, ServiceReply* reply);
};
}  // namespace sim
