// Reading the scanner's whole NVM record (READ 0x69: the 5-byte head, then the size it gives).
#pragma once
#include <cstdint>

struct DeviceContext;

constexpr uint16_t kDataNvm = 0x69;
constexpr uint32_t kNvmRecordMax = 512;

// Reads into record (kNvmRecordMax bytes); *version gets device version x 100, *size the
// record size. 0, RZ_ERR_PARAMETER for an unknown device version, or the device's failure (also
// stored as the context's last status).
int32_t InternalReadNVMData_Full(DeviceContext* ctx, uint8_t* record, uint8_t* version, uint16_t* size);
