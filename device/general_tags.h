// General tags: numbered device values the application reads (tags 1-31) or writes (tags
// 0x400B-0x4013) through RZGeneralOperation, each gated by an inquiry bit. Reads come from
// the inquiry, the context's JPEG tables (the tables the job uses) or one device READ;
// writes are one SEND each.
#pragma once
#include <cstdint>

struct DeviceContext;

// Largest byte count a tag moves; larger counts are refused before any allocation.
constexpr uint64_t kGeneralTagMaxBytes = 16u << 20;
constexpr uint32_t kTagRecordSize = 260;

// Bytes per element of an application DataType (0 for unknown types).
uint32_t GeneralElementSize(uint32_t dataType);
// Converts the numbers of a 260-byte tag record between device and host order.
void TagRecordToHost(uint8_t* record);
void TagRecordToDevice(uint8_t* record);

// True on success; a failed device command leaves its reason in the context's last status,
// a refused request throws DriverFailure (RZ_ERR_PARAMETER, or RZ_ERR_BUSY while a job holds the device).
bool GeneralRead(DeviceContext* ctx, uint32_t tag, uint32_t dataType, uint32_t dataCount, uint8_t* buffer);
bool GeneralSend(DeviceContext* ctx, uint32_t tag, uint32_t dataType, uint32_t dataCount, const uint8_t* buffer);
