// rzscan: the scanners the driver found, and an open / identity / close check of each.
#pragma once

// Prints one line per scanner (address, vendor, model, serial, interface); returns the count,
// or -1 when the list could not be had.
int ListScanners();
// Opens the scanner at this address, prints what it says it is, closes it. 0 on success.
int CheckScanner(const char* address);
// CheckScanner for every listed scanner; the number that failed.
int CheckAllScanners();
