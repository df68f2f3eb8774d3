// Bits of the application's CtrlMode and of the ADF status byte (media-check reply byte 4,
// packets' bADFStatus).
#pragma once
#include <cstdint>

// CtrlMode
constexpr uint16_t kCtrlPageMode = 0x1;        // 1 page: wait for the next RZStartScan per sheet; 0 batch
constexpr uint16_t kCtrlFixedPageSize = 0x2;   // 1 fixed page size; 0 the page ends at the device's end
constexpr uint16_t kCtrlContinuous = 0x4;      // continuous scan, in force only without page mode

// ADF status
constexpr uint8_t kAdfPaperPresent = 0x01;     // paper in the ADF
