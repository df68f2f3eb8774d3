// The inquiry block the virtual scanner answers (version 2, big-endian numbers). Every
// offset the host reads lies inside the first 265 bytes; texts and tables live at 160-230.
#pragma once
#include "sim/sim_export.h"
#include <cstdint>
#include <string>
#include <vector>

namespace sim {
enum InquiryVariant : uint32_t {
    kInquiryFull = 0,
    kInquiryMinimal = 1u << 0,          // no texts or tables, 121 bytes announced
    kInquiryImprinter = 1u << 1,        // byte 97 bit 2
    kInquiryImageProcessing = 1u << 2,  // bytes 98-101: the scanner processes images itself
    kInquiryGamma16 = 1u << 3,          // byte 120 high nibble 1: 16-bit gamma, 2048-byte banks
    kInquiryNvm = 1u << 4,              // byte 89 bits 1-4: NVM readable and writable
    kInquiryVersion1 = 1u << 5,         // byte 2 = 1: an inquiry version the host refuses
    kInquiryCatchPaper = 1u << 6,       // byte 92 bit 4: holds the paper after an eject
    kInquiryGeneralTags = 1u << 12,     // bytes 80-87, 91, 96, 97, 120: every general tag
    kInquiryNetwork = 1u << 13,         // byte 92 bit 6: network values and job information
    kInquiryIrUv = 1u << 14,            // byte 56 bits 4-5: infrared and ultraviolet pages
    kInquiryLineMultiples = 1u << 15,   // bytes 112-117 = 16: raw pages in multiples of 16 lines
};

// Offsets of the parts the scanner places in its block.
constexpr uint32_t kInquiryFullLength = 265;
constexpr uint32_t kInquiryMinimalLength = 121;
constexpr uint32_t kInquiryVendorTextAt = 160;
constexpr uint32_t kInquiryProductTextAt = 176;
constexpr uint32_t kInquiryFirmwareTextAt = 200;
constexpr uint32_t kInquiryEntryTableAt = 220;      // count 0
constexpr uint32_t kInquiryHalftoneTableAt = 224;   // count 5, indexes 0-4
constexpr uint32_t kInquiryFullWidth = 2550;        // 1/300 inch, bytes 24-26

RZ_SIM_EXPORT std::vector<uint8_t> BuildInquiry(uint32_t variants);
// "full", "minimal", "imprinter", "image-processing", "gamma16", "nvm", "version1", "catch-paper", "general-tags", "network", "ir-uv", "line-multiples", or a comma list of
// them ("imprinter,nvm"). False with the offending word in *error.
RZ_SIM_EXPORT bool ParseInquiryVariants(const std::string& text, uint32_t* out, std::string* error);
}  // namespace sim
