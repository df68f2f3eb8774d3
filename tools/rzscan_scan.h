// rzscan: scanning pages into files through the driver's job and scan API.
#pragma once
#include <cstdint>
#include <string>

struct ScanOptions {
    bool help = false;
    bool list = false;
    std::string device;          // address text; empty: the first scanner
    std::string mode = "gray";   // color, gray or lineart
    uint32_t resolution = 300;
    bool duplex = false;
    uint32_t pages = 0;          // 0: until the feeder is empty
    std::string output = "rzscan-pages";
};

// False with a message for a bad command line.
bool ParseScanOptions(int argc, char** argv, ScanOptions* options, std::string* error);
void PrintUsage(const char* program);

// Scans with the driver already started: opens the scanner, writes one file per page into
// options.output and prints a progress line per page. 0 on success, else the driver
// status that stopped it (a message has been printed).
int32_t ScanPages(const ScanOptions& options);

// A short text for a driver status.
const char* StatusText(int32_t status);
