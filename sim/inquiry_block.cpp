/*
 * Builds the inquiry reply the virtual scanner sends and parses the variant words that shape it.
 * BuildInquiry starts from a fixed base block, then each variant bit sets or overrides particular
 * bytes. ParseInquiryVariants turns a comma list of words into those bits.
 */
#include "sim/inquiry_block.h"

#include <cstring>
#include <sstream>

#include "sim/scan_window.h"
#include "sim/sim_ids.h"

namespace sim {
namespace {
// Put16 and Put24 write big-endian, keeping only the low 16 or 24 bits of v.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
void Put24(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 16);
    b[at + 1] = uint8_t(v >> 8);
    b[at + 2] = uint8_t(v);
}
void PutText(std::vector<uint8_t>& b, size_t at, const char* text) {
    // The terminating zero is copied too, so each text ends in the block with a 0 byte.
    std::memcpy(&b[at], text, std::strlen(text) + 1);
}
std::string Trim(const std::string& s) {
    // Strips spaces and tabs at both ends; an all-blank word becomes empty.
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}
}  // namespace

std::vector<uint8_t> BuildInquiry(uint32_t variants) {
    const bool minimal = variants & kInquiryMinimal;
    // The chosen length, 265 or 121, sizes the vector and is also written big-endian at bytes 3-4.
    const uint32_t length = minimal ? kInquiryMinimalLength : kInquiryFullLength;
    std::vector<uint8_t> b(length, 0);
    b[2] = 2;  // version
    Put16(b, 3, length);
    Put16(b, 16, 300);  // base resolution of the lengths below
    Put24(b, 18, kInquiryFullWidth);
    Put24(b, 21, 4200);
    Put24(b, 24, kInquiryFullWidth);
    Put24(b, 27, 4200);
    b[51] = 0x01;  // JPEG gray
    b[52] = 0x1B;  // colour, dynamic-threshold line art, JPEG colour
    b[53] = 0x8F;  // line art, halftone, error diffusion, gray, colour
    Put16(b, 54, 0x0014);  // ADF and duplex
    Put16(b, 58, 600);
    Put16(b, 60, 600);
    Put16(b, 62, 600);
    const uint8_t pixelMultiples[6] = {8, 8, 8, 8, 8, 2};
    std::memcpy(&b[70], pixelMultiples, 6);
    b[88] = 0x04;  // X and Y resolutions may differ
    b[92] = 0x01;
    Put16(b, 94, 75);
    std::memset(&b[103], 0xDC, 9);  // background colours per side
    const uint8_t lineMultiples[8] = {1, 1, 1, 1, 1, 1, 8, 16};
    std::memcpy(&b[112], lineMultiples, 8);
    // Texts and tables sit at offsets 160 to 229, past the end of the 121-byte minimal block, so
    // they are written only into the full one; writing them into the short vector would run past
    // its end.
    if (!minimal) {
        Put16(b, 8, kInquiryVendorTextAt);
        Put16(b, 10, kInquiryProductTextAt);
        Put16(b, 12, kInquiryFirmwareTextAt);
        PutText(b, kInquiryVendorTextAt, kVendorText);
        PutText(b, kInquiryProductTextAt, kProductText);
        PutText(b, kInquiryFirmwareTextAt, kFirmwareText);
        Put16(b, 48, kInquiryEntryTableAt);
        b[kInquiryEntryTableAt] = 0;
        Put16(b, 66, kInquiryHalftoneTableAt);
        // The scanner's patterns (sim/one_bit_view.h): the count, then an entry for each.
        b[kInquiryHalftoneTableAt] = kHalftonePatterns;
        for (uint8_t i = 0; i < kHalftonePatterns; ++i) b[kInquiryHalftoneTableAt + 1 + i] = i;
    }
    if (variants & kInquiryImprinter) b[97] |= 0x04;
    if (variants & kInquiryImageProcessing) {
        b[98] = 0x50;  // deskew and crop style abilities
        b[99] = 0x80;
        b[101] = 0x04;
    }
    // Keeps the low nibble and sets the high nibble to 1; general tags later OR 0x0C into the same
    // low nibble, so the two variants combine.
    if (variants & kInquiryGamma16) b[120] = uint8_t((b[120] & 0x0F) | 0x10);
    if (variants & kInquiryNvm) b[89] |= 0x1E;
    // Applied after byte 2 was set to 2, so it overrides that value.
    if (variants & kInquiryVersion1) b[2] = 1;
    if (variants & kInquiryCatchPaper) b[92] |= 0x10;
    if (variants & kInquiryGeneralTags) {
        // Each entry holds a kind in its top two bits and a value in the low 14: 0x412C is kind 1
        // with 0x12C = 300, and 0x8064 is kind 2 with 0x64 = 100.
        Put16(b, 80, 0x412C);  // kind 1, 300 base units
        Put16(b, 82, 0x00C8);  // kind 0, 200
        Put16(b, 84, 0x8064);  // kind 2, 100
        Put16(b, 86, 0x4096);  // kind 1, 150
        b[91] |= 0x03;
        b[96] |= 0xF0;
        b[97] |= 0x89;
        b[120] |= 0x0C;
    }
    if (variants & kInquiryNetwork) b[92] |= 0x40;
    if (variants & kInquiryIrUv) b[56] |= 0x30;
    // Overwrites only bytes 112-117; bytes 118 and 119 keep 8 and 16.
    if (variants & kInquiryLineMultiples) std::memset(&b[112], 16, 6);
    return b;
}

bool ParseInquiryVariants(const std::string& text, uint32_t* out, std::string* error) {
    uint32_t v = 0;
    std::stringstream ss(text);
    std::string word;
    bool any = false;
    // Each word is trimmed and ORed in; repeats change nothing and full adds no bit, so
    // "full,imprinter" gives just the imprinter bit and "imprinter, nvm" gives 0x12.
    while (std::getline(ss, word, ',')) {
        word = Trim(word);
        any = true;
        if (word == "full") continue;
        if (word == "minimal") v |= kInquiryMinimal;
        else if (word == "imprinter") v |= kInquiryImprinter;
        else if (word == "image-processing") v |= kInquiryImageProcessing;
        else if (word == "gamma16") v |= kInquiryGamma16;
        else if (word == "nvm") v |= kInquiryNvm;
        else if (word == "version1") v |= kInquiryVersion1;
        else if (word == "catch-paper") v |= kInquiryCatchPaper;
        else if (word == "general-tags") v |= kInquiryGeneralTags;
        else if (word == "network") v |= kInquiryNetwork;
        else if (word == "ir-uv") v |= kInquiryIrUv;
        else if (word == "line-multiples") v |= kInquiryLineMultiples;
        else {
            *error = "unknown inquiry variant '" + word + "'";
            return false;
        }
    }
    // Only an empty text produces no word and lands here; an empty word between commas or a blank
    // one is reported above as an unknown variant. *out is written only on success.
    if (!any) {
        *error = "empty inquiry variant";
        return false;
    }
    *out = v;
    return true;
}
}  // namespace sim
