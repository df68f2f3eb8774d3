// rzscan: the scanners the driver found, and an open / identity / close check of each.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "rzdrv.h"
#include "rzscan_options.h"

// Prints one line per scanner (address, vendor, model, serial, interface); returns the count,
// or -1 when the list could not be had.
int ListScanners();
// Opens the scanner at this address, prints what it says it is, closes it. 0 on success.
int CheckScanner(const char* address);
// CheckScanner for every listed scanner; the number that failed.
int CheckAllScanners();

// What rzscan offers of an open scanner, from its ability record.
struct ScannerRanges {
    uint32_t minResolution = 0, maxResolution = 0;   // feeder scans, both directions
    uint32_t maxFlatbedResolution = 0;               // flatbed scans, both directions
    uint32_t formatAbility = 0;                      // DeviceAbility.dwFormatAbility
    uint32_t methodAbility = 0;                      // DeviceAbility.dwScanMethodAbility
    uint8_t pixelAlignment[6] = {1, 1, 1, 1, 1, 1};  // per mode (ModeRow::alignmentIndex), at least 1
    // Largest scan area in millimetres, 0 when the scanner does not say.
    double flatbedWidth = 0, flatbedLength = 0, feederWidth = 0, feederLength = 0;
};
// Whether the scanner has the source (its scan-method bits).
bool HasSource(const ScannerRanges& r, Source s);
// RZ status of RZGetDeviceAbility.
int32_t ReadScannerRanges(HDevice* handle, ScannerRanges* out);
// The addresses of the listed scanners.
std::vector<std::string> ScannerAddresses();
// The listed address equal to `wanted` (compared without case); empty when none is.
std::string FindAddress(const std::string& wanted);
// Opens the scanner (the first when address is empty) and prints its resolution, mode,
// source and area ranges. Empty when printed; else why not.
std::string PrintScannerRanges(const std::string& address);
// The pixel multiple of a mode on this scanner.
uint32_t PixelMultiple(const ScannerRanges& r, const ModeRow& mode);
