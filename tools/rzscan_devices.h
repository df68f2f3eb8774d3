// rzscan: the scanners the driver found, and an open / identity / close check of each.
#pragma once
#include <cstdint>
#include <string>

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
    // Largest scan area in millimetres, 0 when the scanner does not say.
    double flatbedWidth = 0, flatbedLength = 0, feederWidth = 0, feederLength = 0;
};
// Whether the scanner has the source (its scan-method bits).
bool HasSource(const ScannerRanges& r, Source s);
// RZ status of RZGetDeviceAbility.
int32_t ReadScannerRanges(HDevice* handle, ScannerRanges* out);
// Opens the scanner (the first when address is empty) and prints its resolution and mode
// ranges; nothing when it cannot be opened.
void PrintScannerRanges(const std::string& address);
