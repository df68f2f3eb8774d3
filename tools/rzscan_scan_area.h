// rzscan: the settings of the command line (the scan area -l -t -x -y in millimetres,
// resolution, mode, source) as the driver's scan record, checked against what the open
// scanner offers.
#pragma once
#include <string>

#include "rzdrv.h"
#include "rzscan_devices.h"
#include "rzscan_options.h"

// The record of a job: area, resolution, mode, source, page mode and the mode's settings.
// False with a message when the scanner lacks the resolution, mode or source, or the area
// does not fit the scanner or holds no whole pixel or line.
bool MakeScanParameter(const ScanOptions& o, const ModeRow& mode, const ScannerRanges& ranges, ScanParameter* sp,
                       std::string* error);
