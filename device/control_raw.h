// Control-raw exchanges (a 20-byte request SEND 0x93 answered by a 36-byte READ 0x99), the
// raw-data read (READ 0x9A) and the records derived from the kept raw-data settings.
#pragma once
#include <cstdint>

#include "rzdrv.h"

struct DeviceContext;

constexpr uint32_t kControlRawBlockSize = 20;
constexpr uint32_t kControlRawReplySize = 36;

void BuildControlRawBlock(const ControlRawRequest& request, uint8_t block[kControlRawBlockSize]);
void BuildControlRawResult(const uint8_t reply[kControlRawReplySize], ControlRawResult* result);
// The shading request made from the kept raw-data control record.
ControlRawRequest BuildShadingRequest(const uint8_t rawDataControl[36], uint8_t value);
// Flash facts from the kept raw-data control record and shading result; no device command.
FlashRAMInfo BuildFlashRamInfo(const uint8_t rawDataControl[36], const uint8_t shadingResult[36]);

// One exchange under the device lock; the result is kept in the context and copied out.
int32_t SendControlRawData(DeviceContext* ctx, const ControlRawRequest& request, ControlRawResult* result);
// size bytes of raw data into buffer (its end arrives as an end-of-page status, RZ_EVENT_END_OF_PAGE).
int32_t ReadRawData(DeviceContext* ctx, uint8_t* buffer, uint32_t size);
