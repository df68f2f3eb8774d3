// Shading calibration of a job. Interim: the scanner's own stored calibration is used and
// nothing is sent; the calibration run replaces this unit.
#pragma once
struct DeviceContext;

bool DoCalibration(DeviceContext* ctx);
