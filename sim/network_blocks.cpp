/*
 * Builds and checks the network blocks the scanner answers. Read copies a block into the caller's
 * buffer from byte 2 on, leaving bytes 0-1 (the control ID) as the caller set them. Take checks a
 * block's head: version byte 1 at offset 2, then a length. For tag types it only checks; for the
 * job-information block it also stores the block and counts the write.
 */
#include "sim/network_blocks.h"

#include <algorithm>

#include "sim/big_endian.h"

namespace sim {

NetworkBlocks::NetworkBlocks() {
    values[0] = {'1', '9', '2', '.', '1', '6', '8', '.', '0', '.', '9'};
    values[1] = {'s', 'c', 'a', 'n', 'n', 'e', 'r', '-', 'n', 'e', 't'};
    jobInformation = JobInformationBlock({{1, 1, 0x11, 0x01020304}, {2, 2, 0x22, 0xA1A2A3A4}, {3, 1, 0x33, 600}});
}

std::vector<uint8_t> NetworkBlocks::JobInformationBlock(const std::vector<Row>& rows) {
    // Layout: 9-byte head (bytes 0-1 zero, version 1 at byte 2, whole size BE32 at 3, row count
    // BE16 at 7), then 12-byte rows, then 4-byte values. For three rows, values start at 45, the
    // block is 57 bytes, and row 1's value sits at 49.
    const uint32_t valuesAt = 9 + 12 * uint32_t(rows.size());
    std::vector<uint8_t> b(valuesAt + 4 * rows.size(), 0);
    b[2] = 1;
    PutBe32(&b[3], uint32_t(b.size()));
    PutBe16(&b[7], uint32_t(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        uint8_t* r = &b[9 + 12 * i];
        PutBe16(r, rows[i].id);
        PutBe16(r + 2, rows[i].kind);
        PutBe32(r + 4, rows[i].number);
        PutBe32(r + 8, valuesAt + 4 * uint32_t(i));
        PutBe32(&b[valuesAt + 4 * i], rows[i].value);
    }
    return b;
}

bool NetworkBlocks::Read(uint16_t type, std::vector<uint8_t>& in, ServiceReply*) const {
    if (type == 0xA7 || type == 0xA8) {
        const std::vector<uint8_t>& v = values[type - 0xA7];
        std::vector<uint8_t> block(5 + v.size(), 0);
        block[2] = 1;
        // The length counts the 5-byte head too: 11 value bytes give 16. A negative lengthOverride
        // means no override.
        PutBe16(&block[3], lengthOverride >= 0 ? uint32_t(lengthOverride) : uint32_t(block.size()));
        std::copy(v.begin(), v.end(), block.begin() + 5);
        std::copy(block.begin() + 2, block.begin() + std::min(block.size(), in.size()), in.begin() + 2);
        return true;
    }
    if (type == 0xD4) {
        const size_t n = std::min(jobInformation.size(), in.size());
        if (n > 2) std::copy(jobInformation.begin() + 2, jobInformation.begin() + n, in.begin() + 2);
        return true;
    }
    return false;
}

bool NetworkBlocks::Take(uint16_t type, const std::vector<uint8_t>& block, ServiceReply* reply) {
    if (type >= 0xE3 && type <= 0xE9) {
        // The length field must state the data that follows it.
        const bool wide = type == 0xE6 || type == 0xE7;
        const size_t head = wide ? 5 : 4;
        // Types 0xE6 and 0xE7 carry a two-byte length at 3-4; the others one byte at 3. SIZE_MAX
        // makes a too-short block fail the check.
        const size_t stated = block.size() >= head ? (wide ? Be16(&block[3]) : block[3]) : SIZE_MAX;
        if (block.size() < head || block[2] != 1 || stated != block.size() - head) reply->Refuse();
        // True means the type was answered, whether or not it was refused.
        return true;
    }
    if (type == 0xD4) {
        // The BE32 at byte 3 must equal the whole block's size, head included.
        if (block.size() < 9 || block[2] != 1 || Be32(&block[3]) != block.size()) {
            reply->Refuse();
            return true;
        }
        jobInformation = block;
        ++jobInformationWrites;
        return true;
    }
    return false;
}
}  // namespace sim
