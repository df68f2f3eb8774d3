#include "job/background.h"

#include "core/debug_print.h"

bool ScanBackground(DeviceContext*) { return true; }

bool ReadBackground(DeviceContext*) {
    DebugPrint(2, "ReadBackground: default padding kept");
    return true;
}

bool CountPaddingValues(DeviceContext*) { return true; }
