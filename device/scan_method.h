// The scan method of a ScanParameter (ScanMethod): where the sheets come from and which of
// their sides are read. Sites ask the predicate or the named method they mean, never
// compare numbers.
#pragma once
#include <cstdint>

enum : uint32_t {
    kMethodFlatbed = 0,
    kMethodAdfFront = 1,       // ADF, the sheets' front sides
    kMethodDeviceOwn2 = 2,     // further methods a device announces with an inquiry bit of their own
    kMethodDeviceOwn3 = 3,
    kMethodAdfDuplex = 4,      // ADF, both sides of each sheet
    kMethodAdfRear = 5,        // ADF, the sheets' rear sides
    // A device-side method that reads the rear sides as method 5 does. An application cannot
    // ask for it (the check stops at method 5) and no model's adjustment sets it.
    kMethodDeviceRear = 12,
};

// The highest method an application may ask for.
constexpr uint32_t kMethodHighestAsked = kMethodAdfRear;

constexpr bool IsFlatbedMethod(uint32_t method) { return method == kMethodFlatbed; }
// Sheets from the ADF: media check, imprinter, background, ADF-empty padding.
constexpr bool IsAdfMethod(uint32_t method) {
    return method == kMethodAdfFront || method == kMethodAdfDuplex || method == kMethodAdfRear;
}
// Both sides of each sheet (the device's duplex transfer mode tells how they come).
constexpr bool IsDuplexMethod(uint32_t method) { return method == kMethodAdfDuplex; }
// The application's rear-side method.
constexpr bool IsRearSideMethod(uint32_t method) { return method == kMethodAdfRear; }
// The device reads only the sheets' rear sides.
constexpr bool ReadsRearSideOnly(uint32_t method) {
    return method == kMethodAdfRear || method == kMethodDeviceRear;
}
