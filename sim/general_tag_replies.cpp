/*
 * Holds fixed sample replies for several READ data types and copies the one asked for into the
 * host's buffer after its head. The constructor fills the fields once and tests may overwrite them
 * before a READ. Read only copies, clipping each copy to the buffer, so a short buffer receives
 * just a prefix.
 */
#include "sim/general_tag_replies.h"

#include <algorithm>

#include "sim/big_endian.h"

namespace sim {
namespace {
constexpr size_t kRecord = 260;

// A record of kind 1 with three 16-bit values, numbered by n.
std::vector<uint8_t> SampleRecord(uint8_t n) {
    std::vector<uint8_t> r(kRecord, 0);
    PutBe16(&r[0], 0x0100u + n);
    r[2] = 1;
    r[3] = 6;
    r[4] = 0xAA;
    r[5] = n;
    for (int i = 0; i < 3; ++i) PutBe16(&r[6 + 2 * i], 0x1000u * (i + 1) + n);
    // Bytes 12 to 259 hold the low byte of their index plus n, so records with different n differ
    // past the head too; for n = 1, byte 12 holds 13.
    for (size_t i = 12; i < kRecord; ++i) r[i] = uint8_t(i + n);
    return r;
}

void CopyInto(std::vector<uint8_t>& in, size_t at, const uint8_t* from, size_t n) {
    // Nothing is copied when at lies past the end, and otherwise at most size minus at bytes are
    // copied: a 10-byte buffer with at = 7 receives only 3 bytes.
    if (at < in.size()) std::copy(from, from + std::min(n, in.size() - at), in.begin() + at);
}
}  // namespace

GeneralTagReplies::GeneralTagReplies() {
    bytes9D = {0x12, 0x34, 0x56};
    for (size_t i = 0; i < bytesE0.size(); ++i) bytesE0[i] = uint8_t(0x10 + i);
    recordE1 = SampleRecord(1);
    for (uint8_t n = 1; n <= 2; ++n) {
        // The two records use n = 0x11 and 0x12 and sit back to back, 520 bytes in all.
        const auto r = SampleRecord(uint8_t(0x10 + n));
        recordsE2.insert(recordsE2.end(), r.begin(), r.end());
    }
    dataF0 = {0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xA1, 0xA2, 0x00, 0xB1, 0xB2, 0x00};
    for (size_t i = 0; i < bytesD5.size(); ++i) bytesD5[i] = uint8_t(0x40 + i);
}

bool GeneralTagReplies::Read(uint16_t type, std::vector<uint8_t>& in, ServiceReply*) const {
    switch (type) {
    case 0x9D: CopyInto(in, 4, bytes9D.data(), bytes9D.size()); return true;
    case 0xE0: CopyInto(in, 4, bytesE0.data(), bytesE0.size()); return true;
    case 0xE1:
        PutBe16(&in[3], uint32_t(in.size()));
        CopyInto(in, 5, recordE1.data(), std::min(recordE1.size(), kRecord));
        return true;
    case 0xE2:
        if (in.size() >= 7) PutBe32(&in[3], uint32_t(in.size()));
        CopyInto(in, 7, recordsE2.data(), recordsE2.size());
        return true;
    case 0xF0:
        // The length written is the data's own plus the 7-byte head, 22 for the 15 bytes above,
        // whatever the buffer's size.
        if (in.size() >= 7) PutBe32(&in[3], uint32_t(dataF0.size() + 7));
        CopyInto(in, 7, dataF0.data(), dataF0.size());
        return true;
    case 0xD5: CopyInto(in, 4, bytesD5.data(), bytesD5.size()); return true;
    default: return false;
    }
}
}  // namespace sim
