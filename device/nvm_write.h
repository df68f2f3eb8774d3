// Writing the whole NVM record back to the scanner (SEND 0x85) and checking an
// application's record before it is sent.
#pragma once
#include <cstdint>

struct DeviceContext;

// The record's Version must be 100 or 200 and equal kind x 100; logs its fields.
bool CheckSendUserNVMData(const uint8_t* record, uint32_t kind);

// Builds and sends the block of this kind (1: 134 bytes, 2: 263 bytes) from the first
// recordSize bytes of a host-order record. Record bytes the caller does not have are
// taken from the NVM copy the model keeps. Another kind sends nothing and returns 0.
int32_t WriteNVMDataInternal(DeviceContext* ctx, const uint8_t* record, uint32_t recordSize, uint32_t kind);
