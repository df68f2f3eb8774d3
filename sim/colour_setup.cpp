/*
 * Records the colour set-up the host sends and applies it to samples. Take checks and stores the
 * 5-byte unit reply (0xA0), the 20-byte matrix (0x83) and per-channel gamma tables (0x81),
 * refusing blocks of the wrong shape. Apply runs a pixel through the matrix and then Gamma.
 * Rendering and SameRendering copy and compare just the parts these two read, so a snapshot can be
 * reused while they stay the same.
 */
#include "sim/colour_setup.h"

#include <algorithm>
#include <cmath>

#include "sim/big_endian.h"
#include "sim/recent_history.h"

namespace sim {

double ColourSetup::DecodeCoefficient(uint16_t v) {
    // Example: 0x1432 has bit 12 set, integer (0x1432 >> 10) & 3 = 1 and thousandths 0x032 = 50,
    // so it decodes to -1.050.
    const double magnitude = double((v >> 10) & 3) + double(v & 0x3FF) / 1000.0;
    return (v & 0x1000) ? -magnitude : magnitude;
}

uint8_t ColourSetup::Apply(const uint8_t rgb[3], uint32_t c) const {
    double v = rgb[c];
    // Row c of the matrix mixes all three input samples; the sum is clamped to 0-255 and rounded
    // before the gamma lookup.
    if (haveMatrix) v = matrix[3 * c] * rgb[0] + matrix[3 * c + 1] * rgb[1] + matrix[3 * c + 2] * rgb[2];
    return Gamma(c, uint32_t(std::lround(std::min(255.0, std::max(0.0, v)))));
}

uint8_t ColourSetup::Gamma(uint32_t c, uint32_t s) const {
    const std::vector<uint8_t>& t = current[c];
    // A 256-byte table maps directly, a 512-byte table holds 16-bit entries capped at 255, and any
    // other size passes the sample through unchanged.
    if (t.size() == 256) return t[s];
    if (t.size() == 512) return uint8_t(std::min(255u, uint32_t(t[2 * s] << 8 | t[2 * s + 1])));  // big-endian entries
    return uint8_t(s);
}

ColourSetup ColourSetup::Rendering() const {
    ColourSetup r;
    r.haveMatrix = haveMatrix;
    std::copy(matrix, matrix + 9, r.matrix);
    std::copy(matrixRaw, matrixRaw + 9, r.matrixRaw);
    r.tableBytes = tableBytes;
    for (int c = 0; c < 3; ++c) r.current[c] = current[c];
    return r;
}

bool ColourSetup::SameRendering(const ColourSetup& o) const {
    return haveMatrix == o.haveMatrix && std::equal(matrix, matrix + 9, o.matrix) && current[0] == o.current[0] &&
           current[1] == o.current[1] && current[2] == o.current[2];
}

bool ColourSetup::Read(uint16_t type, std::vector<uint8_t>& in, ServiceReply*) {
    if (type != 0xA0 || in.size() < 5) return false;
    in[4] = unitState;
    return true;
}

bool ColourSetup::Take(uint16_t type, const std::vector<uint8_t>& block, ServiceReply* reply) {
    switch (type) {
    case 0xA0:
        if (block.size() != 5 || block[2] != 1 || block[3] != 5 || block[4] != 1) reply->Refuse();
        else ++unitReplies;
        return true;
    case 0x83:
        if (block.size() != 20) {
            reply->Refuse();
            return true;
        }
        for (int i = 0; i < 9; ++i) {
            matrixRaw[i] = Be16(&block[2 + 2 * i]);
            // Bits 13-15 must be clear and the thousandths at most 999; coefficients decoded
            // earlier in the same block keep their new values, while haveMatrix stays as it was.
            if (matrixRaw[i] & 0xE000 || (matrixRaw[i] & 0x3FF) > 999) {
                reply->Refuse();
                return true;
            }
            matrix[i] = DecodeCoefficient(matrixRaw[i]);
        }
        haveMatrix = true;
        return true;
    case 0x81: {
        // Header: byte 2 is 1, bytes 3-4 the whole length, byte 5 zero, byte 6 the channel 0-2,
        // byte 7 the header length 8; with tableBytes 256 the block is 264 bytes.
        if (block.size() != tableBytes + 8 || block[2] != 1 || Be16(&block[3]) != tableBytes + 8 || block[5] != 0 ||
            block[6] > 2 || block[7] != 8) {
            reply->Refuse();
            return true;
        }
        GammaTable t;
        t.channel = block[6];
        t.table.assign(block.begin() + 8, block.end());
        // The table in use changes at once; the history keeps at most kGammaHistory tables.
        current[t.channel] = t.table;
        AppendRecent(gamma, std::move(t), kGammaHistory);
        return true;
    }
    default:
        return false;
    }
}
}  // namespace sim
