// rzscan: scanning pages into files through the driver's job and scan API.
#pragma once
#include <cstdint>

#include "rzscan_options.h"

// From here on SIGINT cancels the job instead of ending the program.
void CatchInterrupt();

// Scans with the driver already started and the output folder checked: opens the scanner,
// writes one file per page into options.output (complete files only) and prints a line per
// page. Returns the exit code; a message has been printed for every failure.
int ScanPages(const ScanOptions& options);

// A short text for a driver status.
const char* StatusText(int32_t status);
