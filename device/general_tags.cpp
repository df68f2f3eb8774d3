/*
 * Serves the general tags from two tables. GeneralRead turns the count into bytes, clears the
 * caller's buffer, finds the tag's row in kReadRows, tests its inquiry gate and runs its reader.
 * The reader either leaves a result, which is copied cut to the caller's size, or writes the
 * buffer itself. GeneralSend finds the row in kSendRows, tests the gate and the buffer, lets the
 * builder check the count and fill a device block, sets the block's byte 2 and sends it. Unknown
 * tags succeed and do nothing. Bad requests throw instead of returning false, so false only comes
 * from a failed device READ or SEND.
 */
#include "device/general_tags.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/debug_print.h"
#include "core/driver_failure.h"
#include "core/status.h"
#include "device/data_type.h"
#include "device/device_context.h"
#include "device/field_order.h"
#include "device/locked_block_io.h"
#include "device/scanner.h"

namespace {

// A Huffman table holds 16 count bytes first, then its values; kHuffmanValuesMax is the room left
// for the values.
constexpr uint32_t kHuffmanCounts = 16;
constexpr uint32_t kHuffmanValuesMax = kHuffmanTableSize - kHuffmanCounts;
constexpr uint32_t kTableEntrySize = 6;
// A tag record has a 6-byte head, so at most (260 - 6) / 2 = 127 16-bit values fit after it.
constexpr uint32_t kTagRecordValuesMax = (kTagRecordSize - 6) / 2;

// Thrown, not kept in the context: a job's threads may be writing its last status.
bool Refuse(DeviceContext*) { throw DriverFailure{RZ_ERR_PARAMETER}; }

// A row's inquiry-bit condition: Open is true only when each set byte (not -1) has its bit set, so
// with both at -1 the gate is always open. Example: {97, 3, 120, 2} needs bit 3 of byte 97 and bit
// 2 of byte 120.
struct Gate {
    int16_t byte = -1;   // -1: none
    uint8_t bit = 0;
    int16_t byte2 = -1;  // a second bit that must be set too
    uint8_t bit2 = 0;
    bool Open(const CScanner& s) const {
        return (byte < 0 || s.InquiryBit(size_t(byte), bit)) && (byte2 < 0 || s.InquiryBit(size_t(byte2), bit2));
    }
};

// ---- Read tags ---------------------------------------------------------------------------

struct ReadCall {
    DeviceContext* ctx;
    const CScanner& scanner;
    uint32_t tag;
    // dataCount times the element size, so it is larger than dataCount for wider types.
    uint64_t c;              // the caller's byte count
    // The raw element count, used by tag 30 as its data length.
    uint32_t dataCount;
    uint8_t* buffer;         // holds c bytes, cleared
    // Readers that fill this leave the copy to GeneralRead; readers that write buffer themselves
    // leave it empty.
    std::vector<uint8_t> result;
};

// What a closed gate gives.
enum class Closed { Zero, Succeed, Refuse };

// Length tags 1-8: bytes 80-87 hold a 2-bit kind and a 14-bit length in base units.
bool ReadScaledLength(ReadCall& k) {
    // Tags pair up on one inquiry word: 1 and 2 read byte 80, 3 and 4 read byte 82, and so on up
    // to 7 and 8 at byte 86.
    const size_t at = 80 + 2 * ((k.tag - 1) / 2);
    const uint16_t v = k.scanner.InquiryBE16(at);
    const uint32_t kind = v >> 14, length = v & 0x3FFF;
    const bool odd = (k.tag & 1) != 0;
    uint16_t out = 0;
    // Odd tags give a value for kind 0 or 1, even tags only for kind 1, and any other kind leaves
    // 0. Example: word 0x4064 is kind 1 with length 100; with 600 at byte 58 and a base resolution
    // of 300, the result is 100 * 600 / 300 = 200.
    if (kind == 1 || (odd && kind == 0)) {
        // The helper never gives 0, so the division is always defined.
        out = uint16_t(uint64_t(length) * k.scanner.InquiryBE16(58) / k.scanner.GetBaseResolution());
    }
    k.result.resize(2);
    std::memcpy(k.result.data(), &out, 2);
    return true;
}

bool ReadQuantTable(ReadCall& k) {
    // A JPEG page's read path takes the device's tables under the same guard.
    OsCritSecEnter(k.ctx->pJobCritSec);
    // Tags 9 and 10 pick tables 0 and 1, and all kQuantTableSize bytes are copied while the guard
    // is held.
    const uint8_t* t = k.ctx->abyQuantTables[k.tag - 9];
    k.result.assign(t, t + kQuantTableSize);
    OsCritSecLeave(k.ctx->pJobCritSec);
    return true;
}

// Tags 11 and 12 share table 0, 13 and 14 table 1, up to 17 and 18 on table 3; odd tags read the
// counts, even tags the values.
uint32_t HuffmanIndex(uint32_t tag) { return (tag - 11) / 2; }

bool ReadHuffmanCounts(ReadCall& k) {
    const uint8_t* t = k.ctx->abyHuffmanTables[HuffmanIndex(k.tag)];
    k.result.assign(t, t + kHuffmanCounts);
    return true;
}

// The values: as many as the counts add up to, never more than the table keeps.
bool ReadHuffmanValues(ReadCall& k) {
    const uint8_t* t = k.ctx->abyHuffmanTables[HuffmanIndex(k.tag)];
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kHuffmanCounts; ++i) sum += t[i];
    // The cap keeps a large count sum from reading past the table.
    sum = std::min(sum, kHuffmanValuesMax);
    k.result.assign(t + kHuffmanCounts, t + kHuffmanCounts + sum);
    return true;
}

// Tag 19 has no source, so it succeeds with the cleared buffer.
bool ReadNothing(ReadCall&) { return true; }

bool ReadInquiryFlag(ReadCall& k) {
    // Index 2 is never used, because tag 22 has its own row. Tags 21 and 23 report the same
    // byte-96 bits (6 and 5) that gate the READs of tags 22 and 24.
    static const uint8_t kBit[] = {7, 6, 0, 5};  // tags 20, 21, (22), 23
    k.result.assign(1, k.scanner.InquiryBit(96, kBit[k.tag - 20]) ? 1 : 0);
    return true;
}

// Reads exactly reply.size() bytes of the given data type.
bool ReadDevice(ReadCall& k, std::vector<uint8_t>& reply, uint16_t type) {
    return ReadDataLocked(k.ctx, reply.data(), uint32_t(reply.size()), type);
}

// Tags 22 and 24: READ 0x9D when the device has the ability, else 0.
bool ReadTag9D(ReadCall& k) {
    const bool word = k.tag == 22;
    // Zeros of the answer's size stand when the device lacks the ability. Tag 22 answers the
    // 16-bit number in reply bytes 4-5, tag 24 the single byte 6.
    k.result.assign(word ? 2 : 1, 0);
    if (!k.scanner.InquiryBit(96, word ? 6 : 5)) return true;
    std::vector<uint8_t> reply(7);
    if (!ReadDevice(k, reply, kDtGeneralTag9D)) return false;
    if (word) {
        const uint16_t v = LoadBE16(&reply[4]);
        std::memcpy(k.result.data(), &v, 2);
    } else {
        k.result[0] = reply[6];
    }
    return true;
}

bool ReadTagE0(ReadCall& k) {
    std::vector<uint8_t> reply(20);
    if (!ReadDevice(k, reply, kDtGeneralTagE0)) return false;
    // Bytes 4-7 hold a 32-bit number and bytes 8-9 a 16-bit one; the 16 bytes from offset 4 on are
    // the answer, the rest passed as they come.
    BeToHost32(&reply[4]);
    BeToHost16(&reply[8]);
    k.result.assign(reply.begin() + 4, reply.end());
    return true;
}

bool ReadTagE1(ReadCall& k) {
    std::vector<uint8_t> reply(5 + kTagRecordSize);
    if (!ReadDevice(k, reply, kDtGeneralTagE1)) return false;
    // The record goes straight into the buffer, cut to c, so the result stays empty and
    // GeneralRead copies nothing more.
    TagRecordToHost(&reply[5]);
    std::memcpy(k.buffer, &reply[5], size_t(std::min<uint64_t>(k.c, kTagRecordSize)));
    return true;
}

// Whole records only: another count succeeds with the cleared buffer.
bool ReadTagE2(ReadCall& k) {
    // Example: c = 520 reads a 527-byte reply and converts two records, at offsets 7 and 267.
    if (k.c == 0 || k.c % kTagRecordSize != 0) return true;
    std::vector<uint8_t> reply(size_t(k.c) + 7);
    if (!ReadDevice(k, reply, kDtGeneralTagE2)) return false;
    for (uint64_t r = 0; r < k.c / kTagRecordSize; ++r) TagRecordToHost(&reply[7 + size_t(r) * kTagRecordSize]);
    std::memcpy(k.buffer, &reply[7], size_t(k.c));
    return true;
}

// Tag 28: count n, then n entries of 6 bytes; only entries wholly inside the kept inquiry.
bool ReadInquiryTable(ReadCall& k) {
    const size_t at = k.scanner.InquiryTableOffset(48, 1);
    // The code takes an offset of 0 as no table, and the buffer stays cleared.
    if (at == 0) return true;
    // fit counts the whole 6-byte entries between the count byte and the end of the kept inquiry,
    // so a large count byte cannot read past it.
    const size_t fit = (kInquiryKeptSize - (at + 1)) / kTableEntrySize;
    const size_t n = std::min<size_t>(k.scanner.InquiryByte(at), fit);
    const uint8_t* inq = k.scanner.Inquiry();
    k.result.assign(inq + at + 1, inq + at + 1 + n * kTableEntrySize);
    // Bytes 2-5 of each entry are a 32-bit number; bytes 0-1 pass unchanged.
    for (size_t e = 0; e < n; ++e) BeToHost32(&k.result[e * kTableEntrySize + 2]);
    return true;
}

// Tag 29: the length of the tag-30 data (the block's total less its 7-byte head).
bool ReadTagF0Length(ReadCall& k) {
    std::vector<uint8_t> reply(7);
    if (!ReadDevice(k, reply, kDtGeneralTagF0)) return false;
    const uint32_t total = LoadBE32(&reply[3]);
    // A total of 7 or less gives 0, so the subtraction never wraps.
    const uint32_t v = total > 7 ? total - 7 : 0;
    k.result.resize(4);
    std::memcpy(k.result.data(), &v, 4);
    return true;
}

bool ReadTagF0Data(ReadCall& k) {
    // The size test comes before the allocation and throws RZ_ERR_PARAMETER.
    if (uint64_t(k.dataCount) + 7 > kGeneralTagMaxBytes) return Refuse(k.ctx);
    std::vector<uint8_t> reply(size_t(k.dataCount) + 7);
    if (!ReadDevice(k, reply, kDtGeneralTagF0)) return false;
    // Only numbers that lie wholly inside the reply are converted.
    const size_t size = reply.size();
    if (size >= 12) BeToHost32(&reply[8]);
    if (size >= 16) BeToHost32(&reply[12]);
    // After the two 32-bit numbers come 3-byte steps whose first two bytes are converted, at
    // offsets 16, 19, 22 and so on.
    for (size_t at = 16; at + 3 <= size; at += 3) BeToHost16(&reply[at]);
    // The data starts after the 7-byte head; at most dataCount bytes are copied, and fewer when c
    // is smaller.
    std::memcpy(k.buffer, &reply[7], size_t(std::min<uint64_t>(k.c, k.dataCount)));
    return true;
}

bool ReadTagD5(ReadCall& k) {
    std::vector<uint8_t> reply(32);
    if (!ReadDevice(k, reply, kDtGeneralTagD5)) return false;
    // Fourteen 16-bit numbers sit at offsets 4 to 30, and the 28 bytes after the 4-byte head are
    // the answer.
    for (size_t at = 4; at < 32; at += 2) BeToHost16(&reply[at]);
    k.result.assign(reply.begin() + 4, reply.end());
    return true;
}

// first and last are inclusive. For a shut gate, Zero and Succeed both return true with the
// cleared buffer, while Refuse throws RZ_ERR_PARAMETER.
struct ReadRow {
    uint8_t first, last;
    Gate gate;
    Closed closed;
    bool (*read)(ReadCall&);
};

// The scan keeps the last row whose range holds the tag. The ranges do not overlap, so each tag
// from 1 to 31 has exactly one row and every other tag none.
const ReadRow kReadRows[] = {
    {1, 4, {91, 0}, Closed::Zero, ReadScaledLength},
    {5, 8, {91, 1}, Closed::Zero, ReadScaledLength},
    {9, 10, {}, Closed::Zero, ReadQuantTable},
    {11, 11, {}, Closed::Zero, ReadHuffmanCounts},
    {12, 12, {}, Closed::Zero, ReadHuffmanValues},
    {13, 13, {}, Closed::Zero, ReadHuffmanCounts},
    {14, 14, {}, Closed::Zero, ReadHuffmanValues},
    {15, 15, {}, Closed::Zero, ReadHuffmanCounts},
    {16, 16, {}, Closed::Zero, ReadHuffmanValues},
    {17, 17, {}, Closed::Zero, ReadHuffmanCounts},
    {18, 18, {}, Closed::Zero, ReadHuffmanValues},
    {19, 19, {}, Closed::Zero, ReadNothing},
    {20, 21, {}, Closed::Zero, ReadInquiryFlag},
    {22, 22, {}, Closed::Zero, ReadTag9D},
    {23, 23, {}, Closed::Zero, ReadInquiryFlag},
    {24, 24, {}, Closed::Zero, ReadTag9D},
    {25, 25, {96, 4}, Closed::Succeed, ReadTagE0},
    {26, 26, {96, 4}, Closed::Succeed, ReadTagE1},
    {27, 27, {96, 4}, Closed::Succeed, ReadTagE2},
    {28, 28, {}, Closed::Zero, ReadInquiryTable},
    {29, 29, {97, 3, 120, 2}, Closed::Refuse, ReadTagF0Length},
    {30, 30, {97, 3, 120, 2}, Closed::Refuse, ReadTagF0Data},
    {31, 31, {120, 3}, Closed::Refuse, ReadTagD5},
};

// ---- Write tags --------------------------------------------------------------------------

struct SendCall {
    uint64_t c;
    uint32_t dataCount;
    const uint8_t* data;
    std::vector<uint8_t> block;   // bytes 0-1 (control ID) and 2 (1) are set by the caller
};

// Each builder checks the caller's count, then fills the block from byte 3 on.
bool BuildE0(SendCall& k) {
    // The count must be 16: a 32-bit number turned to big-endian at offset 4, then 12 bytes copied
    // unchanged; byte 3 holds the block length 20.
    if (k.c != 16) return false;
    k.block.assign(20, 0);
    k.block[3] = 20;
    StoreBE32(&k.block[4], LoadHost32(k.data));
    std::memcpy(&k.block[8], k.data + 4, 12);
    return true;
}

bool BuildWord(SendCall& k) {
    // A 6-byte block whose byte 3 is its length and whose bytes 4-5 hold the caller's first 16-bit
    // number in big-endian.
    k.block.assign(6, 0);
    k.block[3] = 6;
    StoreBE16(&k.block[4], LoadHost16(k.data));
    return true;
}

// Exactly 2 bytes; any other count is refused.
bool BuildE1(SendCall& k) { return k.c == 2 && BuildWord(k); }

// The 16-bit number must be in the caller's bytes.
bool BuildD5(SendCall& k) { return k.c >= 2 && BuildWord(k); }

bool BuildE2(SendCall& k) {
    if (k.c != kTagRecordSize) return false;
    k.block.assign(5 + kTagRecordSize, 0);
    // The 265-byte block states its length in 16 bits at bytes 3-4, not in one byte.
    StoreBE16(&k.block[3], uint32_t(k.block.size()));
    std::memcpy(&k.block[5], k.data, kTagRecordSize);
    TagRecordToDevice(&k.block[5]);
    return true;
}

bool Build8C(SendCall& k) {
    if (k.c < 2) return false;
    const uint32_t m = k.data[1];
    // data[1] counts 8-byte entries after a 2-byte head. Example: m = 3 needs c of at least 26 and
    // builds a 33-byte block, with data[0] at byte 7, 3 at byte 8 and the entries from byte 9;
    // bytes 3-6 stay 0.
    if (k.c < 2 + 8ull * m) return false;
    k.block.assign(9 + 8 * size_t(m), 0);
    k.block[7] = k.data[0];
    k.block[8] = uint8_t(m);
    std::memcpy(&k.block[9], k.data + 2, 8 * size_t(m));
    return true;
}

bool Build9C(SendCall& k) {
    // Exactly nine bytes, copied unchanged after the 3-byte head.
    if (k.c != 9) return false;
    k.block.assign(12, 0);
    std::memcpy(&k.block[3], k.data, 9);
    return true;
}

bool Build9D(SendCall& k) {
    if (k.c != 1) return false;
    k.block.assign(4, 0);
    k.block[3] = k.data[0];
    return true;
}

// The data begins with a 16-bit number; the block states its length in 32 bits.
// DataCount bytes are sent, and the caller holds c of them.
bool BuildF0(SendCall& k) {
    // An unknown data type makes c 0, so any dataCount above 0 fails the dataCount > c test.
    // Example: dataCount 10 builds a 17-byte block stating 17 at bytes 3-6.
    if (k.dataCount < 2 || k.dataCount > k.c || uint64_t(k.dataCount) + 7 > kGeneralTagMaxBytes) return false;
    k.block.assign(size_t(k.dataCount) + 7, 0);
    StoreBE32(&k.block[3], k.dataCount + 7);
    std::memcpy(&k.block[7], k.data, k.dataCount);
    // Only the first 16-bit number is turned to big-endian; the rest go as given.
    HostToBe16(&k.block[7]);
    return true;
}

// The block's length byte must be able to state its length; the caller holds c bytes.
bool Build8E(SendCall& k) {
    // dataCount + 4 must fit the length byte, so at most 251 data bytes. A count of 0 is allowed
    // and sends a 4-byte block.
    if (k.dataCount > k.c || uint64_t(k.dataCount) + 4 > 0xFF) return false;
    k.block.assign(size_t(k.dataCount) + 4, 0);
    k.block[3] = uint8_t(k.dataCount + 4);
    if (k.dataCount) std::memcpy(&k.block[4], k.data, k.dataCount);
    return true;
}

// GeneralSend uses minData only in its null-buffer test: a row with 0 lets a call with dataCount 0
// pass no buffer.
struct SendRow {
    uint16_t tag;
    Gate gate;
    uint16_t dataType;
    uint32_t minData;   // bytes the builder reads from the caller at least
    bool (*build)(SendCall&);
};

// Each tag appears once. Send rows have no choice for a shut gate: it always throws.
const SendRow kSendRows[] = {
    {0x400B, {96, 4}, kDtGeneralTagE0, 16, BuildE0},
    {0x400C, {96, 4}, kDtGeneralTagE1, 2, BuildE1},
    {0x400D, {96, 4}, kDtGeneralTagE2, kTagRecordSize, BuildE2},
    {0x400E, {97, 7}, kDtGeneralTag8C, 2, Build8C},
    {0x400F, {96, 6}, kDtGeneralTag9C, 9, Build9C},
    {0x4010, {96, 5}, kDtGeneralTag9D, 1, Build9D},
    {0x4011, {97, 3}, kDtGeneralTagF0, 2, BuildF0},
    {0x4012, {97, 0}, kDtGeneralTag8E, 0, Build8E},
    {0x4013, {120, 3}, kDtGeneralTagD5, 2, BuildD5},
};

void ConvertTagRecord(uint8_t* record, void (*convert16)(uint8_t*)) {
    // The first 16-bit number is always converted. Bytes 2 and 3 are single bytes, so reading them
    // after the conversion gives the same result in both directions.
    convert16(record);
    const uint8_t kind = record[2], length = record[3];
    if (kind != 1 || length < 2) return;
    // Only kind 1 carries values: length / 2 of them from byte 6, capped at 127. Example: length 9
    // converts 4 values, at 6, 8, 10 and 12.
    const uint32_t n = std::min<uint32_t>(length / 2, kTagRecordValuesMax);
    for (uint32_t i = 0; i < n; ++i) convert16(record + 6 + 2 * i);
}

}  // namespace

// Unknown types give 0, which makes the byte count 0. A read then succeeds with nothing written;
// on a send, every builder refuses except Build8E with dataCount 0.
uint32_t GeneralElementSize(uint32_t dataType) {
    switch (dataType) {
    case 2: case 6: case 9: case 10: return 1;
    case 3: case 7: case 11: return 2;
    case 4: case 8: case 12: case 14: return 4;
    case 5: case 13: case 15: return 8;
    default: return 0;
    }
}

void TagRecordToHost(uint8_t* record) { ConvertTagRecord(record, BeToHost16); }
void TagRecordToDevice(uint8_t* record) { ConvertTagRecord(record, HostToBe16); }

bool GeneralRead(DeviceContext* ctx, uint32_t tag, uint32_t dataType, uint32_t dataCount, uint8_t* buffer) {
    DebugPrint(1, "GeneralRead:Tag %d,DataType %d, Count%d", int(tag), int(dataType), int(dataCount));
    // Counted in 64 bits so that dataCount times 8 cannot wrap. Example: dataCount 3 of a 4-byte
    // type gives 12.
    const uint64_t c = uint64_t(dataCount) * GeneralElementSize(dataType);
    // Both refusals throw before the buffer is touched.
    if (c > kGeneralTagMaxBytes || (c && !buffer)) return Refuse(ctx);
    if (c) std::memset(buffer, 0, size_t(c));
    const ReadRow* row = nullptr;
    for (const ReadRow& r : kReadRows)
        if (tag >= r.first && tag <= r.last) row = &r;
    // An unknown tag succeeds with the buffer cleared.
    if (!row) return true;
    const CScanner& scanner = *ctx->pScanner;
    if (!row->gate.Open(scanner)) return row->closed == Closed::Refuse ? Refuse(ctx) : true;
    ReadCall k{ctx, scanner, tag, c, dataCount, buffer, {}};
    if (!row->read(k)) return false;
    // The answer is cut to c, and a shorter answer leaves the rest zero. Example: tag 1 gives 2
    // bytes, so with c = 4 bytes 2-3 stay 0.
    if (!k.result.empty() && c) std::memcpy(buffer, k.result.data(), size_t(std::min<uint64_t>(c, k.result.size())));
    return true;
}

bool GeneralSend(DeviceContext* ctx, uint32_t tag, uint32_t dataType, uint32_t dataCount, const uint8_t* buffer) {
    DebugPrint(1, "GeneralSend:Tag %d,DataType %d, Count%d", int(tag), int(dataType), int(dataCount));
    const SendRow* row = nullptr;
    for (const SendRow& r : kSendRows)
        if (r.tag == tag) row = &r;
    // An unknown tag succeeds without sending and without any buffer test.
    if (!row) return true;
    const uint64_t c = uint64_t(dataCount) * GeneralElementSize(dataType);
    if (!row->gate.Open(*ctx->pScanner)) return Refuse(ctx);
    const bool needsData = row->minData > 0 || dataCount > 0;
    // A null buffer passes only when the row needs no data and dataCount is 0, which only tag
    // 0x4012 allows.
    if (needsData && !buffer) return Refuse(ctx);
    SendCall k{c, dataCount, buffer, {}};
    if (!row->build(k)) return Refuse(ctx);
    // Set after the builder, because each builder assigns the whole block.
    k.block[2] = 1;
    return SendDataLocked(ctx, k.block.data(), uint32_t(k.block.size()), row->dataType);
}
