// What the host set up for the scanner's colour data: unit-state reads and replies, the
// decoded colour matrix and every gamma table received, in order.
#pragma once
#include "sim/sim_export.h"
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/service_reply.h"

namespace sim {
struct RZ_SIM_EXPORT ColourSetup {
    enum UnitState : uint8_t { kNotReady = 0, kReady = 1, kWarming = 2 };
    UnitState unitState = kReady;
    uint32_t unitReplies = 0;    // the host's 5-byte not-ready replies

    bool haveMatrix = false;
    double matrix[9] = {};       // decoded coefficients, row order
    uint16_t matrixRaw[9] = {};  // as received

    struct GammaTable {
        uint8_t channel = 0;
        std::vector<uint8_t> table;
    };
    uint32_t tableBytes = 256;   // T the scanner expects (its gamma bank size / 4)
    static constexpr size_t kGammaHistory = 256;
    std::vector<GammaTable> gamma;   // the most recent tables received
    std::vector<uint8_t> current[3];  // the table in use per channel (empty: none received)

    bool Read(uint16_t type, std::vector<uint8_t>& in, ServiceReply* reply);
    bool Take(uint16_t type, const std::vector<uint8_t>& block, ServiceReply* reply);
    // The value of a 16-bit sign-magnitude coefficient (bit 12 sign, bits 10-11 integer,
    // bits 0-9 thousandths).
    static double DecodeCoefficient(uint16_t v);
    // Sample c (0-2) of a pixel as the scanner delivers it: through the matrix when one
    // was received, then through the channel's gamma table.
    uint8_t Apply(const uint8_t rgb[3], uint32_t c) const;
    // Sample s of channel c through that channel's gamma table alone.
    uint8_t Gamma(uint32_t c, uint32_t s) const;
    // A copy of what Apply and Gamma read, without the replies and the history.
    ColourSetup Rendering() const;
    bool SameRendering(const ColourSetup& o) const;
};
}  // namespace sim
