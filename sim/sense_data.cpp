/*
 * Packs the sense fields into the 44-byte REQUEST SENSE reply, big-endian at fixed offsets; bytes
 * never written, such as 2-3, stay zero.
 */
#include "sim/sense_data.h"

#include "sim/big_endian.h"

namespace sim {

std::array<uint8_t, kSenseLength> SenseData::Encode(uint16_t controlId) const {
    std::array<uint8_t, kSenseLength> b{};
    PutBe16(&b[0], controlId);
    b[4] = responseCode;
    // Only the key's low four bits go out.
    b[5] = uint8_t(key & 0x0F);
    PutBe16(&b[7], ascq);
    PutBe32(&b[9], info);
    PutBe32(&b[19], width);
    PutBe32(&b[23], height);
    PutBe32(&b[27], size);
    PutBe16(&b[31], jpegDri);
    PutBe32(&b[33], bytesPerLine);
    PutBe32(&b[37], scanMode);
    return b;
}
}  // namespace sim
