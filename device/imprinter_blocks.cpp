/*
 * Builds the imprinter's SEND blocks as byte vectors and checks multi-page setting bytes against
 * the enabled items. Every block sets byte 2 to 1, and the sized ones write their total length
 * big-endian at bytes 3-6, with the payload from byte 7. The builders fed with application data
 * return an empty vector when the total would pass kImprinterBlockMax, or when a nonzero size
 * comes without data, so callers test for emptiness. The fixed 8-byte blocks share one shape and
 * differ only in bytes 6 and 7.
 */
#include "device/imprinter_blocks.h"

#include <cstring>

#include "core/byte_order.h"

namespace {

// byte 2 = 1, bytes 3-6 = the total size.
std::vector<uint8_t> Sized(uint64_t total) {
    std::vector<uint8_t> b(total, 0);
    b[2] = 1;
    // Every caller keeps total at or below kImprinterBlockMax (16 MiB), so the 32-bit store loses
    // nothing.
    StoreBE32(&b[3], uint32_t(total));
    return b;
}

std::vector<uint8_t> TextBlock(uint32_t pairs, uint8_t direction, const uint8_t* symbols, const uint8_t* lengths,
                               const uint8_t* text, uint64_t n) {
    // Byte 7 is the direction, byte 8 stays zero, and the pairs start at byte 9. With ten pairs,
    // head is 29, so 40 text bytes make a 69-byte block.
    const uint64_t head = 9 + 2ull * pairs;
    // Comparing n against the bound minus head keeps a huge n from wrapping the sum. A null text
    // pointer is refused only when text is wanted; n of 0 gives the head alone.
    if (n > kImprinterBlockMax - head || (n && !text)) return {};
    std::vector<uint8_t> b = Sized(head + n);
    b[7] = direction;
    for (uint32_t i = 0; i < pairs; ++i) {
        b[9 + 2 * i] = symbols[i];
        b[10 + 2 * i] = lengths[i];
    }
    if (n) std::memcpy(&b[head], text, n);
    return b;
}

// The 8-byte blocks: 1, three zero bytes, a fixed byte, the value.
std::vector<uint8_t> Short8(uint8_t fixed, uint8_t value) {
    std::vector<uint8_t> b(8, 0);
    b[2] = 1;
    b[6] = fixed;
    b[7] = value;
    return b;
}

// DateTimeType values (1-6) that carry each date-time kind; kinds 6 and 7 fit any.
bool KindFits(uint8_t kind, uint8_t type) {
    // Row k lists the types accepted for kind k, padded with 6. Type 6 appears in every row, so it
    // fits every kind. For example, kind 1 with type 4 is not in {2, 3, 5, 6} and is refused.
    static const uint8_t kFits[6][4] = {{1, 3, 4, 6}, {2, 3, 5, 6}, {3, 6, 6, 6},
                                        {4, 6, 6, 6}, {5, 6, 6, 6}, {6, 6, 6, 6}};
    // Kind values 6 and 7 have no row and so accept any type.
    if (kind >= 6) return true;
    for (uint8_t t : kFits[kind])
        if (t == type) return true;
    return false;
}
}  // namespace

std::vector<uint8_t> BuildImprinterPositions(const ImprinterPositions& p) {
    // The five values fill bytes 7-26; bytes 27-38 stay zero.
    std::vector<uint8_t> b = Sized(39);
    StoreBE32(&b[7], p.counterStart);
    StoreBE32(&b[11], p.counterLength);
    StoreBE32(&b[15], p.counterY);
    StoreBE32(&b[19], p.imageY);
    StoreBE32(&b[23], p.dateTimeY);
    return b;
}

std::vector<uint8_t> BuildImprinterFormat(uint8_t items) { return Short8(1, items); }

std::vector<uint8_t> BuildImprinterDataBlock(const uint8_t* data, uint64_t size) {
    // Same overflow-safe bound as the text blocks. A size of 0 gives the 7-byte head with no data.
    if (size > kImprinterBlockMax - 7 || (size && !data)) return {};
    std::vector<uint8_t> b = Sized(size + 7);
    if (size) std::memcpy(&b[7], data, size);
    return b;
}

std::vector<uint8_t> BuildImprinterDateTimeText(uint8_t direction, const uint8_t symbols[6], const uint8_t lengths[6],
                                                const uint8_t* text, uint64_t n) {
    return TextBlock(6, direction, symbols, lengths, text, n);
}

std::vector<uint8_t> BuildImprinterCounterText(uint8_t direction, const uint8_t symbols[10],
                                               const uint8_t lengths[10], const uint8_t* text, uint64_t n) {
    return TextBlock(10, direction, symbols, lengths, text, n);
}

std::vector<uint8_t> BuildImprinterDateTime(const platform::LocalTime& t) {
    std::vector<uint8_t> b = Sized(14);
    // The year takes two bytes, high byte first. Each other field is cut to its low byte.
    b[7] = uint8_t(t.year >> 8);
    b[8] = uint8_t(t.year);
    b[9] = uint8_t(t.month);
    b[10] = uint8_t(t.day);
    b[11] = uint8_t(t.hour);
    b[12] = uint8_t(t.minute);
    b[13] = uint8_t(t.second);
    return b;
}

std::vector<uint8_t> BuildImprinterHead(bool enable) { return Short8(8, enable ? 1 : 0); }

std::vector<uint8_t> BuildImprinterMotor(uint8_t code) { return Short8(8, code); }

std::vector<uint8_t> BuildImprinterSwitch() {
    // Not built through Sized, so bytes 3-6 hold no 32-bit total; byte 4 alone carries 9.
    std::vector<uint8_t> b(9, 0);
    b[2] = 1;
    b[4] = 9;
    return b;
}

bool ImprinterMultiPageValid(const uint8_t* settings, uint64_t count, bool image, bool counter, bool dateTime,
                             uint8_t dateTimeType) {
    // used collects the date-time kinds named by the settings; bits 0, 1 and 3 need image, counter
    // and date-time enabled. For example, 0x38 asks for date-time with kind 3, which then passes
    // only with type 4 or 6. A count of 0 passes.
    bool used[8] = {};
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t s = settings[i];
        if ((s & 0x01) && !image) return false;
        if ((s & 0x02) && !counter) return false;
        if (s & 0x08) {
            if (!dateTime) return false;
            const uint8_t kind = s >> 4;
            if (kind > 7) return false;   // only eight kinds exist
            used[kind] = true;
        }
    }
    // The kinds are checked only after the whole loop, so a setting refused for a missing item is
    // reported before any kind mismatch.
    for (uint8_t k = 0; k < 8; ++k)
        if (used[k] && !KindFits(k, dateTimeType)) return false;
    return true;
}
