// The device-driven calibration run: RZResetCalibrationData takes the device lock and keeps
// it; RZDoCalibrationData starts the calibration once per run and polls it, and the run
// ends (the lock is released) when the scanner reports it finished or any step fails.
#pragma once
#include <cstdint>

struct DeviceContext;

// Reads the number of passes still needed and begins the run.
int32_t ResetCalibrationData(DeviceContext* ctx, uint32_t* passes);
// One poll of the run; 0 while busy and when finished.
int32_t DoCalibrationData(DeviceContext* ctx);
// Ends the run of this context: clears its flags and releases the lock it holds.
void EndCalibrationRun(DeviceContext* ctx);
