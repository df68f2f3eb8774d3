// Shading calibration of a job: the scanner says whether it needs one and delivers a white
// reference; one gain per column and colour goes back (SEND 0x82).
#pragma once
#include <cstdint>

struct DeviceContext;

// 1 when none is needed or every send succeeded; 0 on a failed command, a malformed
// information block (RZ_ERR_OTHER) or an allocation failure (RZ_ERR_NO_MEMORY).
bool DoCalibration(DeviceContext* ctx);

// Gain of a column mean for a target: 0x4000 x (target << 8) / mean, held in 0x4000 .. 0xFFFF.
uint16_t CalibrationGain(uint16_t target, uint16_t mean);
