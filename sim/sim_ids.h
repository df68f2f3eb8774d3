// Identity of the virtual scanner model. The driver's model table carries the same
// numbers in its own row; the two sides share these values, never code.
#pragma once
#include <cstdint>

namespace sim {
constexpr uint16_t kVendorId = 0x2F1A;
constexpr uint16_t kProductId = 0x0640;
constexpr uint16_t kDefaultBcdDevice = 0x0100;   // 0x00C8 would turn the host's busy check on
constexpr const char* kModelClass = "CWN640_DPI200with300X200";
constexpr const char* kVendorText = "RZ Virtual";
constexpr const char* kProductText = "Virtual Sheet Scanner";
constexpr const char* kFirmwareText = "SIM 1.00";
// Device-interface class of imaging devices, as it appears in interface paths.
constexpr const char* kImagingClassGuid = "{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
}  // namespace sim
