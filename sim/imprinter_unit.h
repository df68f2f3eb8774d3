// The imprinter of a virtual scanner: its status and information blocks, its counter
// block, a motor and head, and a strict check of every parameter block it receives.
#pragma once
#include "sim/sim_export.h"
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {
// Values the unit reports in its information block (big-endian on the wire).
constexpr uint32_t kImprinterInfoValues[4] = {0x01020304, 5000, 0x0A0B0C0D, 77};  // bytes 7, 11, 15, 19
constexpr uint16_t kImprinterCounterData = 120;   // default counter block length - 7 (information byte 42)

struct ImprinterBlock {
    uint16_t dataType = 0;
    std::vector<uint8_t> bytes;
    bool accepted = false;
};

class RZ_SIM_EXPORT ImprinterUnit {
public:
    ImprinterUnit();
    bool present = true;
    bool headPresent = true;

    // SEND data types this unit takes (0x202-0x207, 0x20B, 0x20C, 0x20D, 0xB2).
    static bool TakesSend(uint16_t dataType);
    // READ replies after the control ID (the whole block of `length` bytes).
    std::vector<uint8_t> Status(uint32_t length) const;       // 0x200
    std::vector<uint8_t> Information(uint32_t length) const;  // 0x201
    // 0x20B: false when the length is not the one the information announces.
    bool Counters(uint32_t length, std::vector<uint8_t>* out) const;
    // Checks the block's layout; records it; false (refused) on any mismatch.
    bool Take(uint16_t dataType, const std::vector<uint8_t>& block);

    // 0x203 format or multi-page block, the layout checks of one block (no record).
    static bool LayoutValid(uint16_t dataType, const std::vector<uint8_t>& block);

    bool headEnabled = false;
    bool motorRunning = false;
    static constexpr size_t kReceivedHistory = 1024;
    std::vector<ImprinterBlock> received;   // the most recent blocks
    // The counter block as last written (or its default); the information announces its length.
    std::vector<uint8_t> counters;
};
}  // namespace sim
