// rzscan: the scan area of the command line (-l -t -x -y in millimetres) as the driver's
// scan record, checked against the scanner's whole area.
#pragma once
#include <string>

#include "rzdrv.h"
#include "rzscan_devices.h"
#include "rzscan_options.h"

// The record of a job: area, resolution, mode, source, page mode. False with a message
// when the area does not fit the scanner or holds no whole pixel or line.
bool MakeScanParameter(const ScanOptions& o, const ModeRow& mode, const ScannerRanges& ranges, ScanParameter* sp,
                       std::string* error);
