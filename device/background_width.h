// Width in pixels of the background lines the scanner delivers for a device-side record:
// the one derivation both the background plan and the background read use.
#pragma once
#include <cstdint>

class CScanner;
struct ScanParameter;

// With capability 19 the record's PixelNum, else the full scan width at the record's XRes
// over the base resolution (big-endian); rounded down to the inquiry pixel alignment.
uint32_t BackgroundDeviceWidth(const CScanner& scanner, const ScanParameter& io);
