#include "job/calibration.h"

#include "core/debug_print.h"

bool DoCalibration(DeviceContext*) {
    DebugPrint(2, "DoCalibration: device calibration kept");
    return true;
}
