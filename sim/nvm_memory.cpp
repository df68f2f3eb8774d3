/*
 * Keeps the scanner's non-volatile record and its per-tag stores. A version-2 record has a
 * two-byte size field where version 1 has one byte, so every later offset is one higher. Read
 * answers with the record, optionally announcing a different size. Write and WriteTag check the
 * block's head before storing anything, and still accept the block when ignoreWrites is set.
 */
#include "sim/nvm_memory.h"

#include <algorithm>
#include <cstring>

#include "sim/big_endian.h"

namespace sim {
namespace {
constexpr uint32_t kSerialAt1 = 50, kNameAt1 = 106;   // version-1 offsets; version 2 one later
constexpr uint32_t kBlockSize1 = 134, kBlockSize2 = 263;
constexpr uint16_t kWriteWord = 20;
}  // namespace

NvmMemory::NvmMemory(uint8_t version, const std::string& serial) {
    const uint32_t v2 = version == 2 ? 1 : 0;
    record.assign(v2 ? kNvmRecordSize2 : kNvmRecordSize1, 0);
    record[2] = uint8_t(1 + v2);
    if (v2)
        PutBe16(&record[3], kNvmRecordSize2);
    else
        record[3] = uint8_t(kNvmRecordSize1);
    // At most 23 serial bytes are written; the rest of the field stays zero.
    std::memcpy(&record[kSerialAt1 + v2], serial.data(), std::min<size_t>(serial.size(), 23));
    std::memcpy(&record[kNameAt1 + v2], "WN640 Virtual", 13);
}

void NvmMemory::Read(uint8_t* out, uint32_t length) const {
    std::vector<uint8_t> r = record;
    if (announcedSize) {
        if (r[2] == 2)
            PutBe16(&r[3], announcedSize);
        else
            r[3] = uint8_t(announcedSize);
    }
    // Bytes 0-1 of out are never written; a length of 2 or less copies nothing.
    const size_t n = std::min<size_t>(r.size(), length);
    if (n > 2) std::memcpy(out + 2, r.data() + 2, n - 2);
}

bool NvmMemory::Write(const std::vector<uint8_t>& b) {
    const bool v2 = record[2] == 2;
    const size_t size = v2 ? kBlockSize2 : kBlockSize1, word = v2 ? 5 : 4;
    if (b.size() != size || b[2] != record[2]) return false;
    // The fixed word sits right after the size field, at 4 in version 1 and at 5 in version 2.
    if ((v2 ? Be16(&b[3]) : b[3]) != size || Be16(&b[word]) != kWriteWord) return false;
    if (ignoreWrites) return true;
    // The record sits two bytes later in the block than in READ's answer.
    const size_t from = v2 ? 7 : 6, at = from - 2;
    // In version 1 this copies block bytes 6 to 134 into record bytes 4 to 132. An unknown tag, or
    // a length of 4 or less, leaves out untouched.
    std::copy(b.begin() + from, b.begin() + std::min(b.size(), from + record.size() - at), record.begin() + at);
    return true;
}

void NvmMemory::ReadTag(uint32_t tag, uint8_t* out, uint32_t length) const {
    auto it = tags.find(tag);
    if (it == tags.end() || length <= 4) return;
    std::copy(it->second.begin(), it->second.begin() + std::min<size_t>(it->second.size(), length - 4), out + 4);
}

bool NvmMemory::WriteTag(uint32_t tag, const std::vector<uint8_t>& b) {
    if (b.size() < 4 || b[2] != 1 || b[3] != b.size() - 4) return false;
    if (!ignoreWrites) tags[tag].assign(b.begin() + 4, b.end());
    return true;
}
}  // namespace sim
