// Network settings and job information of scanners with a network interface (inquiry byte
// 92 bit 6 or 7): two readable values, seven writable tags and the job-information block.
// Each call holds the device lock for all its commands and returns a driver status.
#pragma once
#include <cstdint>

#include "rzdrv.h"

struct DeviceContext;
class CScanner;

constexpr uint32_t kNetworkReplyMax = 1024;   // the value reply, head included
constexpr uint32_t kNetworkBlockMax = 512;    // a tag block, head included

bool HasNetworkAbility(const CScanner& scanner);

// which 0 or 1; a null *value gets a pool block of the value's size (L - 3 bytes).
int32_t ReadNetworkValue(DeviceContext* ctx, int32_t which, void** value);
// tag 1 to 7; data holds size bytes.
int32_t WriteNetworkValue(DeviceContext* ctx, uint32_t tag, uint32_t size, const uint8_t* data);
// A null *record gets a pool block of the scanner's size.
int32_t ReadJobInformation(DeviceContext* ctx, JobInformation** record);
int32_t WriteJobInformation(DeviceContext* ctx, JobInformation* record);
