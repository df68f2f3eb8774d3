/*
 * Models the imprinter: Status and Information build READ replies from its flags and counter
 * block, and Take checks each SEND block with LayoutValid, logs it and applies its effect on the
 * head, the motor or the counters. Counters answers only at the length Information announces plus
 * 7. Take replaces the counter block only with one of the same length, so that length never
 * changes after construction.
 */
#include "sim/imprinter_unit.h"

#include <cstddef>

#include "sim/big_endian.h"
#include "sim/recent_history.h"

namespace sim {
namespace {
// Bytes past the end of b count as zero, so a block shorter than to still passes.
bool ZeroFrom(const std::vector<uint8_t>& b, size_t from, size_t to) {
    for (size_t i = from; i < to && i < b.size(); ++i)
        if (b[i]) return false;
    return true;
}

// byte 2 = 1 and the total size at 3-6.
bool SizedHead(const std::vector<uint8_t>& b, size_t minimum) {
    return b.size() >= minimum && b[2] == 1 && Be32(&b[3]) == b.size();
}

// Head, direction, 0, `pairs` {symbol, length} pairs, then 2 bytes per character.
bool TextBlock(const std::vector<uint8_t>& b, size_t pairs) {
    // Each pair's second byte is a character count: for 6 pairs the head is 21 bytes, and counts
    // summing to 5 demand exactly 31 bytes.
    const size_t head = 9 + 2 * pairs;
    if (!SizedHead(b, head) || b[8] != 0) return false;
    size_t chars = 0;
    for (size_t i = 0; i < pairs; ++i) chars += b[10 + 2 * i];
    return b.size() - head == 2 * chars;
}

// The 8-byte head and motor blocks: 1, 0, 0, 0, 8, value.
bool Switch8(const std::vector<uint8_t>& b) {
    return b.size() == 8 && b[2] == 1 && ZeroFrom(b, 3, 6) && b[6] == 8;
}
}  // namespace

// Bytes 0-6 stay zero and each later byte holds the low 8 bits of its own index, 127 bytes in all.
ImprinterUnit::ImprinterUnit() : counters(kImprinterCounterData + 7u, 0) {
    for (size_t i = 7; i < counters.size(); ++i) counters[i] = uint8_t(i);
}

bool ImprinterUnit::TakesSend(uint16_t t) {
    return (t >= 0x202 && t <= 0x207) || t == 0x20B || t == 0x20C || t == 0x20D || t == 0xB2;
}

std::vector<uint8_t> ImprinterUnit::Status(uint32_t length) const {
    std::vector<uint8_t> b(length, 0);
    if (length > 7) b[7] = uint8_t((present ? 1 : 0) | (headPresent ? 2 : 0));
    for (size_t i = 14; i < 34 && i < b.size(); ++i) b[i] = uint8_t(0x40 + i);
    return b;
}

std::vector<uint8_t> ImprinterUnit::Information(uint32_t length) const {
    std::vector<uint8_t> b(length, 0);
    if (length < 74) return b;
    for (int i = 0; i < 4; ++i) PutBe32(&b[7 + 4 * i], kImprinterInfoValues[i]);
    PutBe32(&b[3], 3);
    PutBe16(&b[23], 23);
    PutBe32(&b[26], 26);
    // Announces the counter block's length less its 7 leading bytes, 120 by default; Counters
    // expects this figure plus 7.
    PutBe16(&b[42], uint32_t(counters.size() >= 7 ? counters.size() - 7 : 0));
    PutBe16(&b[44], 44);
    return b;
}

bool ImprinterUnit::Counters(uint32_t length, std::vector<uint8_t>* out) const {
    if (length != counters.size()) return false;
    *out = counters;
    return true;
}

bool ImprinterUnit::LayoutValid(uint16_t t, const std::vector<uint8_t>& b) {
    switch (t) {
    case 0x202: return SizedHead(b, 39) && b.size() == 39 && ZeroFrom(b, 27, 39);
    case 0x203:
        // The 8-byte format block carries 1 where the others carry their size.
        if (b.size() == 8 && b[2] == 1 && ZeroFrom(b, 3, 6) && b[6] == 1) return true;
        return SizedHead(b, 7);
    case 0x204: return TextBlock(b, 6);
    case 0x205: return TextBlock(b, 10);
    case 0x206: return SizedHead(b, 7);
    case 0x207:
        // Bytes 9 to 13 are range-checked: byte 9 in 1-12, byte 10 in 1-31, byte 11 below 24,
        // bytes 12 and 13 below 60.
        return SizedHead(b, 14) && b.size() == 14 && b[9] >= 1 && b[9] <= 12 && b[10] >= 1 && b[10] <= 31 &&
               b[11] < 24 && b[12] < 60 && b[13] < 60;
    case 0x20C: return Switch8(b) && b[7] <= 1;
    case 0x20D: return Switch8(b) && (b[7] == 0 || b[7] == 1 || b[7] == 2 || b[7] == 5);
    case 0xB2: return b.size() == 9 && b[2] == 1 && b[3] == 0 && b[4] == 9 && ZeroFrom(b, 5, 9);
    case 0x20B: return b.size() >= 7;
    default: return false;
    }
}

bool ImprinterUnit::Take(uint16_t t, const std::vector<uint8_t>& b) {
    const bool ok = present && LayoutValid(t, b);
    // Every block is logged, refused ones too, with accepted telling which; while present is false
    // every block is refused.
    AppendRecent(received, ImprinterBlock{t, b, ok}, kReceivedHistory);
    if (!ok) return false;
    if (t == 0x20C) headEnabled = b[7] == 1;
    // Values 1 and 5 run the motor; 0 and 2 stop it.
    if (t == 0x20D) motorRunning = b[7] == 1 || b[7] == 5;
    if (t == 0x20B) {
        // A counter block of another length is refused here even though its layout passed, which
        // keeps the length Information reports.
        if (b.size() != counters.size()) return false;
        counters = b;
    }
    return true;
}
}  // namespace sim
