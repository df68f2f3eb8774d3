// rzscan: scanning pages into files through the driver's job and scan API.
#pragma once
#include <cstdint>
#include <string>

#include "rzscan_options.h"

// Checked before the driver starts, so nothing is fed when the pages could not be kept:
// the folder can take files (or can be made), and holds no pages of the batch pattern (an
// earlier run's) unless --overwrite. Nothing is created. Returns the exit code; the
// message is in *error.
int CheckOutput(const ScanOptions& options, std::string* error);

// Scans with the driver already started and the output folder checked: opens the scanner,
// checks the settings against it, makes the output folder, writes one file per page into
// it (complete files only) and prints a line per page. Returns the exit code; a message
// has been printed for every failure.
int ScanPages(const ScanOptions& options);

// A short text for a driver status.
const char* StatusText(int32_t status);
