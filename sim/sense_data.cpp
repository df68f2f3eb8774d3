#include "sim/sense_data.h"

namespace sim {
namespace {
void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
}  // namespace

std::array<uint8_t, kSenseLength> SenseData::Encode(uint16_t controlId) const {
    std::array<uint8_t, kSenseLength> b{};
    b[0] = uint8_t(controlId >> 8);
    b[1] = uint8_t(controlId);
    b[4] = responseCode;
    b[5] = uint8_t(key & 0x0F);
    b[7] = uint8_t(ascq >> 8);
    b[8] = uint8_t(ascq);
    Put32(&b[9], info);
    Put32(&b[19], width);
    Put32(&b[23], height);
    Put32(&b[27], size);
    b[31] = uint8_t(jpegDri >> 8);
    b[32] = uint8_t(jpegDri);
    Put32(&b[33], bytesPerLine);
    Put32(&b[37], scanMode);
    return b;
}
}  // namespace sim
