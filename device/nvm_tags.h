// One NVM field at a time: tags 1 to 12 (READ and SEND data type 0x100 + tag - 1).
#pragma once
#include <cstdint>

struct DeviceContext;

constexpr uint32_t kNvmTagMax = 12;
constexpr uint32_t kNvmTagDataMax = 24;   // the largest data a tag read hands on or a write sends

// Reads tag 1..12; out (kNvmTagDataMax bytes) gets the tag's data in host order and
// *dataSize its size. 0, RZ_ERR_PARAMETER (tag 11 or 12 of a version-1 NVM, or no such tag), or the
// device's failure (also the context's last status).
int32_t InternalReadNVMData_Tag(DeviceContext* ctx, uint32_t tag, uint8_t* out, uint16_t* dataSize);

// Writes tag 1..12 with as many bytes of data as Type gives (1->1, 2->2, 3->4, 4->16,
// 5->24, 6->6). 0, RZ_ERR_PARAMETER, or the device's failure.
int32_t InternalWriteNVMData_Tag(DeviceContext* ctx, uint32_t tag, uint32_t type, const uint8_t* data);

// Bytes a tag write of this Type sends (0 for an unknown Type).
uint32_t NvmTagWriteLength(uint32_t type);
